// The clocks: the wall clock and local time, as the time helpers and log lines need them, and a monotonic clock
// for deadlines.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds of a monotonic clock with an arbitrary start (Windows: GetTickCount64; POSIX: CLOCK_MONOTONIC).
long long monotonic_milliseconds();

// The system time in 100-nanosecond ticks since 1601-01-01 UTC (Windows: GetSystemTimeAsFileTime; POSIX: the
// real-time clock moved to the same epoch).
uint64_t system_time_ticks();

// `t` (seconds since 1970) broken down in the local time zone; false when the system cannot. 64-bit on both
// targets, also where the C library's time_t is 32 bits wide (32-bit Windows), so that 2038 is no limit.
bool local_time(int64_t t, std::tm& out);

}  // namespace platform
