// Windows half of reopening a standard stream. The C library's append mode moves to the end of the file and then
// writes, two steps between which another process (a task writing into the same file) can write too, and one of the
// two lines is then overwritten. So the stream is put on a handle that may only append: the system itself places
// every write at the end of the file, whoever else writes there. The library's descriptor gets no append flag of its
// own, which would seek before each write again. The process's standard handle follows the stream.
//
// Wine places an appending write by asking for the file's size and then writing there, so two processes can still
// meet between the two steps: the formatted output of this system's programs takes a byte-range lock of the file
// around each line (formatted_output.cpp).
#include "platform/std_stream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "platform/win32/wide.h"

namespace platform {

namespace {

// Gives `stream` the descriptor `fd` on the null device, so that it counts as open. A windowless program started
// without standard handles has streams that no descriptor backs.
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

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    default: return EIO;
    }
}

}  // namespace

int reopen_std_stream(STD_STREAM which, const char* path, bool append)
{
    if (path == nullptr) return EINVAL;
    FILE* stream = which == STD_ERROR ? stderr : stdout;
    int fd = which == STD_ERROR ? 2 : 1;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    win32::WIDE wide(path);
    if (!wide.ok()) return EILSEQ;
    if (!append) {
        HANDLE emptied =
            CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (emptied == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
        CloseHandle(emptied);
    }
    // Emptied or not, the stream only ever appends: a task started later writes into the same file.
    HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES, share, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    int new_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    if (new_fd < 0) {
        CloseHandle(h);
        return EMFILE;
    }
    fflush(stream);
    if (_fileno(stream) != fd && !attach_to_null_device(stream, fd)) {
        _close(new_fd);
        return EBADF;
    }
    int rc = _dup2(new_fd, fd);
    _close(new_fd);
    if (rc != 0) return errno != 0 ? errno : EBADF;
    clearerr(stream);
    intptr_t os_handle = _get_osfhandle(fd);
    if (os_handle != -1) {
        SetStdHandle(which == STD_ERROR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(os_handle));
    }
    return 0;
}

}  // namespace platform
