// Windows backend of the debug-output capture. Not written yet: until it is, the capture is refused as
// unsupported, as on POSIX.
#include "platform/debug_output.h"

#include "win32.h"

namespace platform {

bool debugger_attached()
{
    return IsDebuggerPresent() != FALSE;
}

int debug_capture_start(DEBUG_THREAD_START, DEBUG_MESSAGE_SINK)
{
    return DEBUG_CAPTURE_NOT_SUPPORTED;
}

void debug_capture_stop() {}

}  // namespace platform
