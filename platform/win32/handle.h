// The Windows backend's holder of one kernel handle, so that no error path leaks it.
#pragma once
#include "platform/win32/win32.h"

namespace platform::win32 {

class HANDLE_HOLDER {
public:
    HANDLE_HOLDER() = default;
    explicit HANDLE_HOLDER(HANDLE h) : h_(h) {}
    ~HANDLE_HOLDER() { reset(); }
    HANDLE_HOLDER(const HANDLE_HOLDER&) = delete;
    HANDLE_HOLDER& operator=(const HANDLE_HOLDER&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release()
    {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr)
    {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace platform::win32
