// The C library's formatted output to a stream (fprintf, vfprintf): the runtime's own version hands an unbuffered
// stream one character at a time, so that a line of the process and a line of another process writing into the same
// file are interleaved byte by byte. This version formats the whole text first and writes it in one piece; on a
// redirected standard stream under that file's line lock, so that the lines of the system's processes sharing one
// "stderr.txt" neither overwrite nor cut each other. It takes the place of the runtime's definition at link time.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/win32/std_stream_lock.h"

extern "C" int __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

namespace {

// The byte that is locked: far beyond any end of file, so that it never covers the data itself.
constexpr DWORD lock_offset_high = 0x7FFFFFFF;

int write_text(FILE* stream, const char* text, size_t length)
{
    int fd = _fileno(stream);
    HANDLE lock = fd == 1 || fd == 2 ? platform::win32::redirect_lock_handles[fd] : nullptr;
    OVERLAPPED at = {};
    at.OffsetHigh = lock_offset_high;
    bool locked = lock != nullptr && LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    size_t written = fwrite(text, 1, length, stream);
    if (locked) UnlockFileEx(lock, 0, 1, 0, &at);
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
