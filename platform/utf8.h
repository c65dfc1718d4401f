// UTF-8, the one encoding of every name, path, command line and environment value inside the program: the judge
// of whether bytes are UTF-8, shared by both backends and by the modules above them.
#pragma once
#include <cstddef>

namespace platform {

// Whether the `length` bytes at `text` are well-formed UTF-8: every sequence in its shortest form, no encoded
// surrogate (U+D800..U+DFFF), nothing above U+10FFFF. An empty text is valid.
bool utf8_valid(const char* text, size_t length);
// The same for a NUL-terminated text.
bool utf8_valid(const char* text);

// Whether every byte is below 0x80: such a text is the same in UTF-8 and in every code page.
bool ascii_only(const char* text, size_t length);

// Decodes one code point from `text` (at most `length` bytes) and gives the bytes it took; 0 when the bytes there
// are no well-formed sequence (or `length` is 0).
size_t utf8_decode(const char* text, size_t length, char32_t& code_point);

}  // namespace platform
