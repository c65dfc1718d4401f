// The clocks on Windows.
#include "platform/clock.h"

#include "platform/win32/win32.h"

namespace platform {

long long monotonic_milliseconds() { return static_cast<long long>(GetTickCount64()); }

UNIX_TIME wall_clock_now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t since_1601 = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // The system counts 100 ns ticks since 1601-01-01; 11644473600 seconds lie between that and 1970-01-01.
    constexpr int64_t ticks_per_second = 10000000;
    constexpr int64_t epoch_ticks = 11644473600LL * ticks_per_second;
    const int64_t ticks = static_cast<int64_t>(since_1601) - epoch_ticks;
    int64_t seconds = ticks / ticks_per_second;
    int64_t rest = ticks % ticks_per_second;
    // A clock set before 1970 still gives nanoseconds from 0 up, after the second below it.
    if (rest < 0) {
        rest += ticks_per_second;
        --seconds;
    }
    return UNIX_TIME{seconds, static_cast<int32_t>(rest * 100)};
}

bool local_time(int64_t t, std::tm& out)
{
    __time64_t system = t;
    return _localtime64_s(&out, &system) == 0;
}

}  // namespace platform
