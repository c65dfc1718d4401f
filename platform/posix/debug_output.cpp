// POSIX has no debug-output protocol to capture: the capture is refused as not supported.
#include "platform/debug_output.h"

namespace platform {

bool debugger_attached() { return false; }

int debug_capture_start(DEBUG_THREAD_START, DEBUG_MESSAGE_SINK) { return DEBUG_CAPTURE_NOT_SUPPORTED; }

void debug_capture_stop() {}

void send_debug_output(const char*) {}

bool debug_capture_objects_exist() { return false; }

}  // namespace platform
