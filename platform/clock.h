// The clocks: the wall clock and local time, as the time helpers and log lines need them, and a monotonic clock
// for deadlines.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds of a monotonic clock with an arbitrary start (Windows: GetTickCount64; POSIX: CLOCK_MONOTONIC).
long long monotonic_milliseconds();

// A moment of the wall clock: whole seconds since 1970-01-01 00:00:00 UTC and the nanoseconds after them.
struct UNIX_TIME {
    int64_t seconds;
    int32_t nanoseconds;  // 0 to 999,999,999
};
// The wall clock now (Windows: GetSystemTimeAsFileTime, in steps of 100 ns, moved from its 1601 epoch; POSIX:
// CLOCK_REALTIME).
UNIX_TIME wall_clock_now();

// `t` (seconds since 1970) broken down in the local time zone; false when the system cannot. 64-bit on both
// targets, also where the C library's time_t is 32 bits wide (32-bit Windows), so that 2038 is no limit.
bool local_time(int64_t t, std::tm& out);

}  // namespace platform
