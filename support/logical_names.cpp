// Logical file names: a soft-link file in the slot tells where the physical file behind a name lies.
#include <cstdio>

#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"
#include "support/xml.h"

namespace {

// The first line of the file behind `logical` (at most 511 characters), or false when there is no such file or line.
bool read_first_line(const char* logical, char* line, int len)
{
    FILE* f = kalto_open_file(logical, "r");
    if (!f) return false;
    bool got = std::fgets(line, len, f) != nullptr;
    std::fclose(f);
    return got;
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
