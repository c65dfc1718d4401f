// Judging the names that an archive from outside brings, before any of its entries is written: a name must stay
// inside the destination directory on either target.
#include <cctype>

#include "zip/kit.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

const char* entry_name_problem(const std::string& name)
{
    if (name.empty()) return "empty entry name";
    if (is_separator(name[0])) return "absolute entry name";
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return "entry name with a drive letter";
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (name.compare(start, end - start, "..") == 0) return "entry name climbs out with \"..\"";
        start = end + 1;
    }
    return nullptr;
}

bool is_valid_utf8(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned lead = *p++;
        if (lead < 0x80) continue;
        int more = 0;
        unsigned code = 0;
        unsigned least = 0;
        if ((lead & 0xE0) == 0xC0) {
            more = 1, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        for (; more > 0; --more, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            code = (code << 6) | (*p & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}
