// The C library's formatted output to a stream (fprintf, vfprintf): the runtime's own version hands an unbuffered
// stream one character at a time, so that a line of the process and a line of another process writing into the same
// file are interleaved byte by byte. This version formats the whole text first and writes it in one piece; to a
// standard stream on a file, under a byte-range lock of that file, which every process of this system takes around
// its lines: Wine appends by asking for the file's size and then writing there, two steps between which another
// process's line could land and be overwritten. Windows itself appends atomically through an append-only handle;
// where it refuses the lock on such a handle, the line is written without. It takes the place of the runtime's
// definition at link time.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <io.h>

#include "platform/win32/win32.h"

extern "C" int __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

namespace {

// The byte that is locked: far beyond any end of file, so that it never covers the data itself.
constexpr DWORD lock_offset_high = 0x7FFFFFFF;

int write_text(FILE* stream, const char* text, size_t length)
{
    int fd = _fileno(stream);
    HANDLE file = nullptr;
    if (fd == 1 || fd == 2) {
        intptr_t os_handle = _get_osfhandle(fd);
        if (os_handle != -1 && GetFileType(reinterpret_cast<HANDLE>(os_handle)) == FILE_TYPE_DISK) {
            file = reinterpret_cast<HANDLE>(os_handle);
        }
    }
    OVERLAPPED at = {};
    at.OffsetHigh = lock_offset_high;
    bool locked = file != nullptr && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    size_t written = fwrite(text, 1, length, stream);
    if (locked) UnlockFileEx(file, 0, 1, 0, &at);
    return written == length ? static_cast<int>(length) : -1;
}

}  // namespace

extern "C" int __mingw_vfprintf(FILE* stream, const char* format, va_list args)
{
    char text[4096];
    va_list again;
    va_copy(again, args);
    int length = __mingw_vsnprintf(text, sizeof text, format, args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    int result;
    _lock_file(stream);
    if (static_cast<size_t>(length) < sizeof text) {
        result = write_text(stream, text, static_cast<size_t>(length));
    } else {
        char* longer = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (longer == nullptr) {
            result = -1;
        } else {
            __mingw_vsnprintf(longer, static_cast<size_t>(length) + 1, format, again);
            result = write_text(stream, longer, static_cast<size_t>(length));
            free(longer);
        }
    }
    _unlock_file(stream);
    va_end(again);
    return result;
}
