// The clocks on POSIX.
#include "platform/clock.h"

#include <time.h>

#include "platform/posix/posix.h"

namespace platform {

// Reads the system's monotonic and real-time clocks, and breaks Unix seconds into local calendar
// fields.
long long monotonic_milliseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounds down: 2 s and 345678901 ns give 2345.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

UNIX_TIME wall_clock_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return UNIX_TIME{static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec)};
}

bool local_time(int64_t t, std::tm& out)
{
    time_t system = static_cast<time_t>(t);
    // With a 32-bit time_t, 2147483648 would not survive the cast, so it is refused.
    if (static_cast<int64_t>(system) != t) return false;
    return localtime_r(&system, &out) != nullptr;
}

}  // namespace platform
