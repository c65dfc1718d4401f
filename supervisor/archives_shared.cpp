// What the parts of the archives share: names as a file system compares them and as a message shows them, the
// list files and the working directory's listing.
#include "supervisor/archives_shared.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "support/file_helpers.h"

namespace {

// The most of a list file of the slot that is read: room for far more names than a slot holds, each as long as a
// name can be.
constexpr std::size_t LIST_FILE_BYTES = 64u << 20;

}  // namespace

std::string name_key(const std::string& name, bool fold)
{
    std::string key;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        start = end + 1;
        if (fold) {
            const std::size_t stream = part.find(':');
            if (stream != std::string::npos) part.erase(stream);
            while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
            for (char& c : part)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (part.empty() || part == ".") continue;
        if (!key.empty()) key += '/';
        key += part;
    }
    return key;
}

std::string printable(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> read_list_lines(const char* path)
{
    std::vector<std::string> lines;
    std::string text;
    if (read_regular_file(path, platform::LINKS::REFUSE, LIST_FILE_BYTES, text) != 0) return lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string list_text(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    return text;
}

std::string bytes_text(double bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", bytes);
    return text;
}

std::vector<std::string> list_working_directory()
{
    std::vector<std::string> names;
    DIR_CURSOR* cursor = dir_open(".");
    if (!cursor) return names;
    char name[NAME_BUFFER_SIZE];
    while (dir_next(name, cursor, sizeof name) == 0) names.emplace_back(name);
    dir_free(cursor);
    return names;
}
