// The futex system call on an atomic word: the wait and wake that signal handlers and the crash path use, where no
// lock of the C library may be taken.
#pragma once
#include <atomic>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::posix {

// The futex operation `op` (FUTEX_WAIT_PRIVATE, FUTEX_WAKE_PRIVATE) on `word` with `value`; `timeout` is relative
// and bounds a wait, null for none.
inline long futex(std::atomic<int>* word, int op, int value, const struct timespec* timeout = nullptr)
{
    return ::syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace platform::posix
