// The wake-up on POSIX: a futex word that counts the raises. The reaper raises the wakes being waited on when a
// recorded child ends, so one futex wait covers both.
#include "platform/wake.h"

#include "platform/posix/child_reaper.h"
#include "platform/posix/futex.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

namespace platform {

namespace {

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// While it lives, every end of a recorded child raises the wake.
class CHILD_END_WATCH {
public:
    explicit CHILD_END_WATCH(WAKE_SIGNAL& wake) : wake_(wake) { posix::watch_child_ends(&wake_); }
    ~CHILD_END_WATCH() { posix::unwatch_child_ends(&wake_); }
    CHILD_END_WATCH(const CHILD_END_WATCH&) = delete;
    CHILD_END_WATCH& operator=(const CHILD_END_WATCH&) = delete;

private:
    WAKE_SIGNAL& wake_;
};

}  // namespace

WAKE_SIGNAL::WAKE_SIGNAL() = default;
WAKE_SIGNAL::~WAKE_SIGNAL() = default;

void WAKE_SIGNAL::raise()
{
    count_.fetch_add(1, std::memory_order_acq_rel);
    posix::futex(&count_, FUTEX_WAKE_PRIVATE, INT_MAX);
}

bool WAKE_SIGNAL::wait(unsigned seen, double seconds)
{
    const long long deadline = now_ns() + static_cast<long long>(seconds > 0 ? seconds * 1e9 : 0);
    for (;;) {
        int now_count = count_.load(std::memory_order_acquire);
        if (static_cast<unsigned>(now_count) != seen) return true;
        long long left = deadline - now_ns();
        if (left <= 0) return false;
        timespec pause{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        // A raise between the look and the wait changes the word, and the kernel then refuses to sleep.
        posix::futex(&count_, FUTEX_WAIT_PRIVATE, now_count, &pause);
    }
}

PROCESS_STATE wait_process_exit_or_wake(PROCESS_HANDLE process, WAKE_SIGNAL& wake, unsigned seen,
                                        double timeout_seconds, int& code)
{
    CHILD_END_WATCH watch(wake);
    const long long deadline = now_ns() + static_cast<long long>(timeout_seconds > 0 ? timeout_seconds * 1e9 : 0);
    for (;;) {
        // The count first: an end recorded after the look below raises it, so the wait cannot miss the end.
        unsigned before = wake.raised();
        PROCESS_STATE state = posix::child_exit_code(static_cast<pid_t>(process), 0, code);
        if (state == PROCESS_ENDED) return state;
        if (before != seen) return state;
        long long left = deadline - now_ns();
        if (left <= 0) return state;
        // Whatever raised it, the loop looks at the process once more: its own end comes before the wake.
        wake.wait(before, static_cast<double>(left) / 1e9);
    }
}

}  // namespace platform
