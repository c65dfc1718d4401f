#include "platform/utf8.h"

#include <cstring>

namespace platform {

size_t utf8_decode(const char* text, size_t length, char32_t& code_point)
{
    if (length == 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = s[0];
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    size_t need;
    char32_t value;
    char32_t least;  // the smallest value of this length: anything below is an overlong form
    if ((lead & 0xE0) == 0xC0) {
        need = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (length < need) return 0;
    for (size_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code_point = value;
    return need;
}

bool utf8_valid(const char* text, size_t length)
{
    size_t at = 0;
    while (at < length) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        char32_t code_point;
        const size_t n = utf8_decode(text + at, length - at, code_point);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

bool utf8_valid(const char* text) { return text == nullptr || utf8_valid(text, std::strlen(text)); }

bool ascii_only(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

}  // namespace platform
