// POSIX has no command-line text: the words arrive as argv.
#include "platform/command_line.h"

namespace platform {

const char* command_line_text() { return nullptr; }

bool own_arguments(std::vector<std::string>& out)
{
    out.clear();
    return false;
}

}  // namespace platform
