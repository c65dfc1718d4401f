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
