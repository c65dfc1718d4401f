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
