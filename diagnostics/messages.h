// The debug messages the process sent while the diagnostics ran, kept for the crash report's message dump.
#pragma once

// The list holds this many messages; the next one pushes out the oldest.
constexpr int DIAG_MESSAGE_LIMIT = 50;

// Sets up the list's lock, empties the list and, when the registry switch "CaptureMessages" is on, starts capturing
// the process's debug output. 0 when capture runs, else 50 (not supported: switched off, a debugger attached, or a
// system without the debug-output channel).
int diagnostics_init_message_monitor();
// Stops the capture and empties the list.
void diagnostics_stop_message_monitor();
// Calls `visit` for each captured message, oldest first, with the list's lock held: its time as "%d-%b-%Y %H:%M:%S"
// in local time (formatted when it arrived, so that a report formats nothing) and its text.
void diagnostics_visit_debug_messages(void (*visit)(const char* time_text, const char* text, void* context),
                                      void* context);
