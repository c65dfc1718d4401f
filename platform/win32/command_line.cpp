// The command-line text of the process on Windows.
#include "platform/command_line.h"

#include "platform/win32/win32.h"

namespace platform {

const char* command_line_text() { return GetCommandLineA(); }

}  // namespace platform
