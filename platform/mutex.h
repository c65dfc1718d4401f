// An unnamed mutex between the threads of the own process.
#pragma once

#include "platform/errors.h"

namespace platform {

// Created unowned on first use; never destroyed before the process ends.
class MUTEX {
public:
    MUTEX() = default;
    MUTEX(const MUTEX&) = delete;
    MUTEX& operator=(const MUTEX&) = delete;
    // Creates the OS object now (at start-up, so that creation failure is not met later). 0 or the error number.
    [[nodiscard]] SYSTEM_ERROR create();
    void lock();
    void unlock();

private:
    void* object_ = nullptr;  // the OS mutex, made by create()
};

// Holds a MUTEX for one scope.
class MUTEX_HOLD {
public:
    explicit MUTEX_HOLD(MUTEX& m) : m_(m) { m_.lock(); }
    ~MUTEX_HOLD() { m_.unlock(); }
    MUTEX_HOLD(const MUTEX_HOLD&) = delete;
    MUTEX_HOLD& operator=(const MUTEX_HOLD&) = delete;

private:
    MUTEX& m_;
};

}  // namespace platform
