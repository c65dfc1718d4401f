// Time helpers and the prefix of every log line.
#pragma once
#include <cstddef>

// Wall-clock seconds since 1970-01-01 UTC.
double now_seconds();
// Sleeps for s seconds, to the millisecond, truncated toward zero.
void sleep_seconds(double s);
// `t` (seconds since 1970) in local time as "%d-%b-%Y %H:%M:%S", in a static buffer that the next call overwrites.
const char* format_local_time(double t);
// "HH:MM:SS (pid):" into buf (callers pass 256 bytes), or the name of the step that failed; returns buf.
char* log_line_prefix(char* buf, size_t len);
