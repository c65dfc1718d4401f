// The clocks on Windows.
#include "platform/clock.h"

#include "platform/win32/win32.h"

namespace platform {

long long monotonic_milliseconds() { return static_cast<long long>(GetTickCount64()); }

uint64_t system_time_ticks()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

bool local_time(int64_t t, std::tm& out)
{
    __time64_t system = t;
    return _localtime64_s(&out, &system) == 0;
}

}  // namespace platform
