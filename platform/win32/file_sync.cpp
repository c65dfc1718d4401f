// Flushing a stream to the disk on Windows: fflush, then FlushFileBuffers on the stream's own handle.
#include "platform/file_sync.h"
#include "platform/win32/win32.h"

#include <io.h>

namespace platform {

int flush_to_disk(FILE* file)
{
    if (std::fflush(file) != 0) {
        // The runtime library's write leaves the system's reason (a full disk, say) as the last error.
        return win32::last_error(ERROR_WRITE_FAULT);
    }
    intptr_t os_handle = _get_osfhandle(_fileno(file));
    if (os_handle == -1) return ERROR_INVALID_HANDLE;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(os_handle))) {
        return win32::last_error(ERROR_WRITE_FAULT);
    }
    return 0;
}

}  // namespace platform
