// Windows half of reopening a standard stream: the C library's stream is reopened, and the process's standard handle
// follows it, because a windowless program starts without one and children that inherit streams ask for it.
#include "platform/std_stream.h"

#include <cerrno>
#include <cstdio>
#include <io.h>

#include "platform/win32/win32.h"

namespace platform {

int reopen_std_stream(STD_STREAM which, const char* path, bool append)
{
    FILE* stream = which == STD_ERROR ? stderr : stdout;
    if (freopen(path, append ? "a" : "w", stream) == nullptr) return errno != 0 ? errno : EIO;
    intptr_t os_handle = _get_osfhandle(_fileno(stream));
    if (os_handle != -1) {
        SetStdHandle(which == STD_ERROR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(os_handle));
    }
    return 0;
}

}  // namespace platform
