// The crash report's own formatter and writer: printf-like formatting into a buffer prepared at start-up, written
// with the system's own write call. Nothing here allocates or takes a lock of the C library, so a report can be
// written after any thread crashed, even one holding the allocator's lock or the standard-error stream's lock.
#pragma once
#include <cstdarg>
#include <cstddef>

#include "support/text.h"

// The conversions understood, with the flags '-' and '0', a width, a precision and the length modifiers h, l, ll,
// z and j: %d %i %u %x %X %o %c %s %p %f %%. %p prints the pointer's hexadecimal digits, upper case, padded to its
// full width, with no "0x" (as the Windows C library does). %f prints a fixed-point number. Anything else is
// copied as it stands.

// Formats into `out` (`len` bytes), always terminated when len is not 0, cut at the last byte. The length of the
// whole result.
size_t report_format(char* out, size_t len, const char* format, ...) PRINTF_FORMAT(3, 4);
size_t report_vformat(char* out, size_t len, const char* format, va_list args);

// Where a writer's bytes go; the standard error (platform::crash_write) unless a test gives its own.
typedef void (*REPORT_OUTPUT)(const char* bytes, size_t len, void* context);

// Collects formatted text in the caller's buffer and hands it to the standard error whenever the buffer fills,
// and at flush().
class REPORT_WRITER {
public:
    REPORT_WRITER(char* buffer, size_t size, REPORT_OUTPUT output = nullptr, void* context = nullptr)
        : buffer_(buffer), size_(size), output_(output), context_(context)
    {}
    REPORT_WRITER(const REPORT_WRITER&) = delete;
    REPORT_WRITER& operator=(const REPORT_WRITER&) = delete;
    ~REPORT_WRITER() { flush(); }

    void printf(const char* format, ...) PRINTF_FORMAT(2, 3);
    void vprintf(const char* format, va_list args);
    // The text as it stands, no conversions.
    void text(const char* text);
    void put(char c);
    // Writes what the buffer holds.
    void flush();

private:
    void emit(const char* bytes, size_t len);

    char* buffer_;
    size_t size_;
    REPORT_OUTPUT output_;
    void* context_;
    size_t used_ = 0;
};
