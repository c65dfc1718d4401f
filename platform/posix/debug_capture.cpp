// POSIX has no debug-output channel to listen on.
#include "platform/debug_capture.h"

namespace platform {

int start_debug_capture(const DEBUG_CAPTURE_HOOKS&) { return DEBUG_CAPTURE_NOT_SUPPORTED; }

void stop_debug_capture() {}

void send_debug_output(const char*) {}

bool debug_capture_objects_exist() { return false; }

}  // namespace platform
