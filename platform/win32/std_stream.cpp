// Windows half of reopening a standard stream: the C library's stream is reopened, and the process's standard handle
// follows it. A windowless program started without standard handles has streams that no descriptor backs; some C
// libraries then refuse to reopen them, so the stream is first put on the null device and reopened from there.
#include "platform/std_stream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "platform/win32/win32.h"

namespace platform {

namespace {

// Gives `stream` the descriptor `fd` on the null device, so that it counts as open.
bool attach_to_null_device(FILE* stream, int fd)
{
    int null_fd = _sopen("NUL", _O_WRONLY | _O_TEXT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (null_fd < 0) return false;
    bool ok = _dup2(null_fd, fd) == 0;
    _close(null_fd);
    if (!ok) return false;
    stream->_file = fd;
    stream->_flag = _IOWRT;
    stream->_ptr = nullptr;
    stream->_base = nullptr;
    stream->_cnt = 0;
    return true;
}

}  // namespace

int reopen_std_stream(STD_STREAM which, const char* path, bool append)
{
    FILE* stream = which == STD_ERROR ? stderr : stdout;
    const char* mode = append ? "a" : "w";
    int fd = which == STD_ERROR ? 2 : 1;
    errno = 0;
    FILE* reopened = freopen(path, mode, stream);
    if (reopened == nullptr && _fileno(stream) < 0 && attach_to_null_device(stream, fd)) {
        errno = 0;
        reopened = freopen(path, mode, stream);
    }
    if (reopened == nullptr) return errno != 0 ? errno : EIO;
    intptr_t os_handle = _get_osfhandle(_fileno(stream));
    if (os_handle != -1) {
        SetStdHandle(which == STD_ERROR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(os_handle));
    }
    return 0;
}

bool std_stream_appends_atomically()
{
    return false;
}

}  // namespace platform
