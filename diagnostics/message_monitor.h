// The process's captured debug messages, kept for the crash report (private to the module).
#pragma once
#include <cstddef>

#include "diagnostics/report_writer.h"

// The most messages kept; the next one pushes out the oldest.
constexpr int DIAG_MAX_MESSAGES = 50;
// Room of one message's text: the debug-output buffer less its process id.
constexpr size_t DIAG_MESSAGE_SIZE = 4092;

// Sets up the message list and, where the system has debug output and "CaptureMessages" is set, the capture.
// 0, or 50 (not supported) when no capture runs.
int diagnostics_init_message_monitor();
// Stops the capture and empties the list.
void diagnostics_stop_message_monitor();
// Appends one message with the time now, dropping the oldest beyond DIAG_MAX_MESSAGES.
void diagnostics_add_message(const char* text);
// The number of messages kept, and the newest one's text into `out` (empty when none), for tests.
int diagnostics_message_count();
void diagnostics_newest_message(char* out, size_t len);
// Writes each message as "[TIME] TEXT", oldest first, under the list's lock.
void diagnostics_write_messages(REPORT_WRITER& out);
