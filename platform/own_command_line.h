// The supervisor's own command line as the system hands it over.
#pragma once

namespace platform {

// Windows: the whole command-line text of the process (GetCommandLineA), which the program splits itself.
// POSIX: null, because the system passes the words already split (argv).
const char* command_line_text();

}  // namespace platform
