// Windows backend of the terminal test: a console handle, not merely a character device such as NUL.
#include "platform/console.h"

#include "win32.h"

#include <io.h>

namespace platform {

bool is_terminal(FILE* stream)
{
    if (!stream) return false;
    intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1) return false;
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(os), &mode) != 0;
}

}  // namespace platform
