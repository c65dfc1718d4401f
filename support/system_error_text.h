// The texts of the system's own error numbers, for the log lines that report one. The error codes of the modules
// are platform/errors.h.
#pragma once
#include <cstddef>

// The system's message for a platform error number (GetLastError() on Windows, errno on POSIX) as "%s (0x%x)"
// with the number, on one line: line breaks and blanks at the end of the system's text are dropped, and each
// insert the text holds ("%1", "%2!s!") is filled with `insert` (the program or file the error is about), or left
// out with the blank before it when there is none. "(unknown error)" when the system has no message.
// Cut to fit buf (len bytes); returns buf.
char* system_error_text(int number, char* buf, size_t len, const char* insert = nullptr);

// Fills the inserts of a system text in place, as system_error_text does: "%N" (N from 1 to 99, with an optional
// "!format!" after it) becomes `insert`, or goes with the blank before it when `insert` is null or empty; "%%"
// becomes "%". The result is cut to len - 1 bytes.
void fill_text_inserts(char* text, size_t len, const char* insert);
