// The clocks on POSIX.
#include "platform/clock.h"

#include <time.h>

#include "platform/posix/posix.h"

namespace platform {

long long monotonic_milliseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t system_time_ticks()
{
    // Seconds from 1601-01-01 to 1970-01-01, so both targets count the same ticks.
    const uint64_t epoch_offset = 11644473600ULL;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) + epoch_offset) * 10000000ULL + static_cast<uint64_t>(now.tv_nsec) / 100;
}

bool local_time(int64_t t, std::tm& out)
{
    time_t system = static_cast<time_t>(t);
    if (static_cast<int64_t>(system) != t) return false;
    return localtime_r(&system, &out) != nullptr;
}

}  // namespace platform
