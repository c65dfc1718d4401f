// The one place the Windows backend includes <windows.h>, with the settings every win32/*.cpp shares.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: the oldest host the client still runs on
#endif
#include <windows.h>

#include "platform/errors.h"

namespace platform::win32 {

// The backend's one translation of a failed call's reason into the SYSTEM_ERROR its callers get: GetLastError()
// itself, or `unset` where the call left no last error, so that a failure never reads as success.
inline SYSTEM_ERROR last_error(SYSTEM_ERROR unset = ERROR_GEN_FAILURE)
{
    DWORD e = GetLastError();
    return e != 0 ? static_cast<SYSTEM_ERROR>(e) : unset;
}

}  // namespace platform::win32
