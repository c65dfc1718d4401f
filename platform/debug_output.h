// Capturing the process's own debug output (Windows: the "DBWIN_BUFFER" protocol of OutputDebugString) for the
// crash report. POSIX has no such output: capture is not supported there.
#pragma once

#include "platform/errors.h"

namespace platform {

// The Windows error number for "not supported", the result of a capture that cannot exist on the target.
constexpr SYSTEM_ERROR DEBUG_CAPTURE_NOT_SUPPORTED = 50;

// Called on the capture thread: once as it starts (so the diagnostics can mark it as their own), then with each
// message of this process, in order.
typedef void (*DEBUG_THREAD_START)();
typedef void (*DEBUG_MESSAGE_SINK)(const char* text);

// True when the process can ask whether a debugger is attached and one is.
bool debugger_attached();
// Creates the named objects and starts the capture thread. 0; DEBUG_CAPTURE_NOT_SUPPORTED where the system has no
// debug output (POSIX); each object that cannot be created is reported on standard error and the set-up goes on.
[[nodiscard]] SYSTEM_ERROR debug_capture_start(DEBUG_THREAD_START on_start, DEBUG_MESSAGE_SINK sink);
// Stops the capture thread and closes what the start made; nothing when none runs.
void debug_capture_stop();

// Sends `text` to the system's debug output, as any program of the process may (POSIX: nothing).
void send_debug_output(const char* text);
// True when any of the capture's named objects exists in the session, made by this process or another (POSIX:
// false).
bool debug_capture_objects_exist();

}  // namespace platform
