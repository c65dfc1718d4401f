// The system's own text for an error number.
#pragma once
#include <cstddef>

namespace platform {

// The system's message for `number` (Windows: a GetLastError() value, through FormatMessageW, in the narrow code
// page, with the line end the system gives it; POSIX: an errno value) into buf, cut to len - 1 bytes.
// False, with buf untouched, when the system has no message for the number.
[[nodiscard]] bool error_text(int number, char* buf, size_t len);

}  // namespace platform
