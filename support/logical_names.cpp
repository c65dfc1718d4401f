// Logical file names: a soft-link file in the slot tells where the physical file behind a name lies.
#include <cstdio>
#include <string>

#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"
#include "support/xml.h"

namespace {

// The first line of the file behind `logical` (at most len - 1 characters), or false when there is no such file
// or line. Only that much of the file is read, and only from a plain file.
bool read_first_line(const char* logical, char* line, int len)
{
    std::string text;
    if (len <= 1 || read_regular_file(logical, platform::LINKS::FOLLOW, static_cast<size_t>(len - 1), text) != 0)
        return false;
    if (text.empty()) return false;
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end + 1);
    text_copy(line, text.c_str(), static_cast<size_t>(len));
    return true;
}

}  // namespace

int resolve_logical_name(const char* logical, char* physical, size_t len)
{
    if (!logical) return E_NULL_POINTER;
    text_copy(physical, logical, len);
    char line[512];
    if (read_first_line(logical, line, sizeof line)) {
        find_text_value(line, "<soft_link>", physical, static_cast<int>(len));
    }
    return 0;
}

int resolve_logical_name(const char* logical, std::string& physical)
{
    if (!logical) return E_NULL_POINTER;
    physical = logical;
    char line[512];
    if (read_first_line(logical, line, sizeof line)) find_string_value(line, "<soft_link>", physical);
    return 0;
}
