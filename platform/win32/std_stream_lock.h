// The line lock of the redirected standard streams, shared by their reopening and the formatted output.
#pragma once
#include "platform/win32/win32.h"

namespace platform::win32 {

// A read handle on the file of descriptor 1 or 2 while it is redirected, else null.
extern HANDLE redirect_lock_handles[3];

}  // namespace platform::win32
