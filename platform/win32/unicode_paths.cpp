// Windows half of the Unicode paths: every name is UTF-16, and files are opened by it.
#include "platform/unicode_paths.h"

#include <cerrno>
#include <cwchar>
#include <string>

#include "platform/win32/wide.h"

namespace platform {

bool names_are_unicode() { return true; }

FILE* fopen_path(const std::filesystem::path& path, const char* mode)
{
    std::wstring wide_mode;
    for (const char* m = mode; *m; ++m) wide_mode += static_cast<wchar_t>(static_cast<unsigned char>(*m));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

FILE* create_new_file(const std::filesystem::path&, int& error)
{
    error = 0;
    return nullptr;
}

int set_modification_time(FILE*, std::int64_t) { return EINVAL; }

FILE* open_unnamed_file(const std::filesystem::path&) { return nullptr; }

int name_unnamed_file(FILE*, const std::filesystem::path&) { return EINVAL; }

std::string name_from_list(const std::string& name) { return win32::from_code_page_unless_utf8(name); }

}  // namespace platform
