// Bounded copies and white-space trimming.
#include "support/text.h"

#include <cstring>

size_t text_copy(char* dst, const char* src, size_t size)
{
    size_t len = std::strlen(src);
    if (size != 0) {
        size_t n = len < size - 1 ? len : size - 1;
        std::memmove(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

size_t text_append(char* dst, const char* src, size_t size)
{
    // Like the BSD original, a dst without a terminator inside `size` counts as `size` long and gets nothing.
    size_t used = 0;
    while (used < size && dst[used] != '\0') ++used;
    if (used == size) return size + std::strlen(src);
    return used + text_copy(dst + used, src, size - used);
}

void trim_space(char* text)
{
    size_t start = 0;
    while (is_space_byte(static_cast<unsigned char>(text[start]))) ++start;
    size_t len = std::strlen(text + start);
    if (start != 0) std::memmove(text, text + start, len + 1);
    while (len > 0 && is_space_byte(static_cast<unsigned char>(text[len - 1]))) text[--len] = '\0';
}
