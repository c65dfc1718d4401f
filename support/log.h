// The log of the supervisor and of the runtime: every message goes to the standard error, which the diagnostics
// send to the slot's stderr.txt, each line in one write of the stream, so that a task writing into the same file
// meanwhile never lands in the middle of it.
#pragma once
#include <cstdarg>

#include "support/text.h"

// One line with the log line prefix (time and process id), a blank, then `format` filled as printf fills it (the
// format ends the line).
void log_line(const char* format, ...) PRINTF_FORMAT(1, 2);

// One line without the prefix, for the messages that the system has always written bare (those that name the call
// that failed, "can't run app: ...", "application ... missing"): `format` filled as printf fills it.
void log_bare_line(const char* format, ...) PRINTF_FORMAT(1, 2);
// The same with the arguments of a caller's own variadic list.
void log_bare_vline(const char* format, va_list args) PRINTF_FORMAT(1, 0);
