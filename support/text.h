// Bounded string helpers used everywhere a fixed-size buffer is filled.
#pragma once
#include <cstddef>

// Lets the compiler check a printf-like function's arguments against its format: GCC's "gnu_printf" is the C99
// format, which the Windows build's C library gives too; clang knows it only as "printf".
#if defined(__clang__)
#define PRINTF_FORMAT(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))
#else
#define PRINTF_FORMAT(format_index, first_argument) __attribute__((format(gnu_printf, format_index, first_argument)))
#endif

// Copies src into dst of `size` bytes, always terminated when size is not 0, silently cut; returns strlen(src),
// the length the full copy would have had (a result >= size means it was cut).
size_t text_copy(char* dst, const char* src, size_t size);

// Appends src to the text in dst of `size` bytes, terminated and silently cut; returns the length the full result
// would have had.
size_t text_append(char* dst, const char* src, size_t size);

// Removes leading white space (moving the rest to the front) and overwrites trailing white space with NULs.
// White space is blank, tab, line feed, vertical tab, form feed and carriage return; bytes 0x80 and above never are.
void trim_space(char* text);

// True for the six white-space characters of the "C" locale, whatever locale the process runs in.
inline bool is_space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
