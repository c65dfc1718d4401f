// POSIX half of the Unicode paths: a name is its bytes.
#include "platform/unicode_paths.h"

#include <string>

namespace platform {

bool names_are_unicode() { return false; }

FILE* fopen_path(const std::filesystem::path& path, const char* mode)
{
    // Close-on-exec, so that no task the supervisor starts inherits the stream.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

std::string name_from_list(const std::string& name) { return name; }

}  // namespace platform
