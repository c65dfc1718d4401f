// The system's own text for an error number.
#pragma once
#include <cstddef>

namespace platform {

// The system's message for `number` (Windows: a GetLastError() value, through FormatMessageW, in the narrow code
// page, with the line end the system gives it; POSIX: an errno value) into buf, cut to len - 1 bytes.
// False, with buf untouched, when the system has no message for the number.
[[nodiscard]] bool error_text(int number, char* buf, size_t len);

// True where the system's calls are the Windows ones that a few of the system's messages name
// ("startup_info.hStdInput", "CreateThread()"). False on POSIX, where no such call is made: there such a message
// is followed by a line that says in the system's own terms what failed.
bool messages_name_own_calls();

}  // namespace platform
