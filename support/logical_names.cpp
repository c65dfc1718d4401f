// Logical file names: a soft-link file in the slot tells where the physical file behind a name lies.
#include "support/logical_names.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/file_helpers.h"
#include "support/text.h"
#include "support/xml.h"

namespace {

// The first line of the file behind `logical` (at most len - 1 characters), or false when there is no such file
// or line. Only that much of a plain file is read, and without a word: a name that is no plain file simply holds
// no link, and whoever reads it as the job's file says so.
bool read_first_line(const char* logical, char* line, int len)
{
    if (len <= 1) return false;
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    FILE* f = platform::open_regular_file(logical, platform::READ_AS::BINARY, platform::LINKS::FOLLOW, kind, error);
    if (!f && kind == platform::FILE_KIND::UNREADABLE)
        f = kalto_open_regular(logical, platform::READ_AS::BINARY, platform::LINKS::FOLLOW);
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
