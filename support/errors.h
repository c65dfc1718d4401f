// Error codes shared by every module (defined at the bottom, in platform/errors.h) and the texts of the system's
// own error numbers.
#pragma once
#include <cstddef>

#include "platform/errors.h"

// The system's message for a platform error number (GetLastError() on Windows, errno on POSIX) as "%s (0x%x)"
// with the number, on one line: line breaks and blanks at the end of the system's text are dropped.
// "(unknown error)" when the system has no message.
// Cut to fit buf (len bytes); returns buf.
char* system_error_text(int number, char* buf, size_t len);
