// A wake-up between the threads of the own process that a waiter can combine with the end of a child process, so
// that a thread waiting for either sleeps until one of them comes instead of looking at the other now and then.
#pragma once
#include <atomic>

#include "platform/process.h"

namespace platform {

// Raised by any thread, awaited by one thread at a time. Lives as long as the process or the waits on it.
class WAKE_SIGNAL {
public:
    WAKE_SIGNAL();
    ~WAKE_SIGNAL();
    WAKE_SIGNAL(const WAKE_SIGNAL&) = delete;
    WAKE_SIGNAL& operator=(const WAKE_SIGNAL&) = delete;

    // How often it has been raised so far: the number a wait compares with. Read it before looking at whatever
    // the raisers change, so that no raise slips between the look and the wait.
    unsigned raised() const { return static_cast<unsigned>(count_.load(std::memory_order_acquire)); }
    // Counts one raise and wakes the waiter. Never blocks and takes no lock, so a thread that must not wait for
    // another (the other may be suspended anywhere) can raise it.
    void raise();
    // Waits until raised() differs from `seen`, or until `seconds` have passed. True when it was raised. The wait
    // may end a little late on a busy system, never before either.
    bool wait(unsigned seen, double seconds);

private:
    friend PROCESS_STATE wait_process_exit_or_wake(PROCESS_HANDLE, WAKE_SIGNAL&, unsigned, double, int&);
    std::atomic<int> count_{0};               // the raises; POSIX: the futex word the waiter sleeps on
    [[maybe_unused]] void* event_ = nullptr;  // Windows: an auto-reset event that each raise sets
};

// Waits up to `timeout_seconds` for whichever comes first: the end of `process` (a process of create_process) or a
// raise of `wake` after its count was `seen`. PROCESS_ENDED with `code` set, as process_exit_code gives it;
// PROCESS_RUNNING when it was raised or the time is up (wake.raised() tells the two apart); PROCESS_UNKNOWN when
// the handle names no process of create_process, after a wait for the wake alone. POSIX: the end of any child of
// create_process raises the wakes being waited on, so another child's end may also end the wait early. Windows: one
// wait on the process handle and the wake's event together.
PROCESS_STATE wait_process_exit_or_wake(PROCESS_HANDLE process, WAKE_SIGNAL& wake, unsigned seen,
                                        double timeout_seconds, int& code);

}  // namespace platform
