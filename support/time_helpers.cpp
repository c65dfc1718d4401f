// Wall-clock seconds, sleeping, local time stamps and the prefix of every log line.
#include "support/time_helpers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/text.h"

double now_seconds()
{
    const platform::UNIX_TIME now = platform::wall_clock_now();
    return static_cast<double>(now.seconds) + static_cast<double>(now.nanoseconds) * 1e-9;
}

void sleep_seconds(double s)
{
    // A negative or NaN duration sleeps not at all instead of turning into an endless wait when converted.
    double ms = s * 1000;
    const double longest = 4294967294.0;  // one below the platform's "forever"
    uint32_t whole = 0;
    if (ms >= longest) {
        whole = static_cast<uint32_t>(longest);
    } else if (ms >= 1) {
        whole = static_cast<uint32_t>(ms);
    }
    platform::sleep_milliseconds(whole);
}

const char* format_local_time(double t)
{
    static char text[64];
    std::tm local{};
    // Outside 64 bits the conversion itself would be undefined.
    if (!(std::fabs(t) < 9.2e18) || !platform::local_time(static_cast<int64_t>(std::floor(t)), local)) {
        text_copy(text, "localtime() failed", sizeof text);
    } else if (std::strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S", &local) == 0) {
        text_copy(text, "strftime() failed", sizeof text);
    }
    return text;
}

char* log_line_prefix(char* buf, size_t len)
{
    if (!buf || len == 0) return buf;
    // The 64-bit clock rather than time(), whose 32-bit time_t on Windows ends in 2038; a clock before 1970 is
    // a clock that failed.
    double seconds = now_seconds();
    if (!(seconds > 0)) {
        text_copy(buf, "time() failed", len);
        return buf;
    }
    int64_t now = static_cast<int64_t>(seconds);
    std::tm local{};
    if (!platform::local_time(now, local)) {
        text_copy(buf, "localtime() failed", len);
        return buf;
    }
    char clock[64];
    if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0) {
        text_copy(buf, "strftime() failed", len);
        return buf;
    }
    int n = std::snprintf(buf, len, "%s (%d):", clock, static_cast<int>(platform::current_process_id()));
    if (n < 0 || static_cast<size_t>(n) >= len) text_copy(buf, "sprintf() failed", len);
    return buf;
}
