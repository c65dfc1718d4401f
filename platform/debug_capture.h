// Capture of the process's own debug output (the text a program hands the system's debugger channel), for the crash
// report's message dump. Windows only: its debug-output protocol is a named 4096-byte buffer and two named events
// shared by every process of the session; elsewhere capture is not supported.
#pragma once

namespace platform {

// Called on the capture thread: `started` once before the first message, `message` for each text the own process
// sent (at most 4092 bytes, NUL-terminated).
struct DEBUG_CAPTURE_HOOKS {
    void (*started)() = nullptr;
    void (*message)(const char* text) = nullptr;
};

// The system's code for "not supported": no capture on this system, or a debugger is attached and reads the output.
constexpr int DEBUG_CAPTURE_NOT_SUPPORTED = 50;

// Creates the protocol's objects and starts the capture thread. Each object that cannot be made is reported on
// standard error and the set-up goes on with the rest. 0, or DEBUG_CAPTURE_NOT_SUPPORTED, when nothing was created.
int start_debug_capture(const DEBUG_CAPTURE_HOOKS& hooks);
// Stops the capture thread, waiting until it has ended, and closes the objects; nothing when capture did not start.
void stop_debug_capture();

// Sends `text` to the system's debugger channel, as any program of the process does.
void send_debug_output(const char* text);
// True when any of the protocol's named objects exists in the session (made by this process or another).
bool debug_capture_objects_exist();

}  // namespace platform
