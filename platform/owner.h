// One owner for every kind of OS resource: it closes what it holds when it goes, moves, and is never copied.
// A kind is a traits record (what no resource looks like, how one is closed); each backend names its own kinds,
// and the platform headers name the ones the portable modules keep.
#pragma once

namespace platform {

// TRAITS gives:
//   VALUE                 the resource as the OS or the platform layer hands it out
//   static VALUE invalid()       the value that holds nothing
//   static bool valid(VALUE)     whether a value holds a resource
//   static void close(VALUE)     releases one; never called for an invalid value
template <typename TRAITS> class OWNER {
public:
    using VALUE = typename TRAITS::VALUE;

    OWNER() noexcept : value_(TRAITS::invalid()) {}
    explicit OWNER(VALUE value) noexcept : value_(value) {}
    ~OWNER() { reset(); }
    OWNER(const OWNER&) = delete;
    OWNER& operator=(const OWNER&) = delete;
    OWNER(OWNER&& other) noexcept : value_(other.release()) {}
    OWNER& operator=(OWNER&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }

    VALUE get() const noexcept { return value_; }
    bool valid() const noexcept { return TRAITS::valid(value_); }
    explicit operator bool() const noexcept { return valid(); }
    // Hands the resource to the caller, who closes it from now on.
    [[nodiscard]] VALUE release() noexcept
    {
        VALUE value = value_;
        value_ = TRAITS::invalid();
        return value;
    }
    // Closes the resource held, if any, and holds `value` instead.
    void reset(VALUE value = TRAITS::invalid()) noexcept
    {
        VALUE old = value_;
        value_ = value;
        if (TRAITS::valid(old)) TRAITS::close(old);
    }

private:
    VALUE value_;
};

}  // namespace platform
