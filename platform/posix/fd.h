// The POSIX backend's holder of one file descriptor, so that no error path leaks it.
#pragma once
#include "platform/posix/posix.h"

namespace platform::posix {

class FD {
public:
    FD() = default;
    explicit FD(int fd) : fd_(fd) {}
    ~FD() { reset(); }
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    FD(FD&& other) noexcept : fd_(other.release()) {}
    FD& operator=(FD&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace platform::posix
