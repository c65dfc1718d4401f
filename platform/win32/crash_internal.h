// What the parts of the Windows crash backend share: the crash contexts the filter keeps for the stack walk.
#pragma once
#include <cstdint>

#include "platform/win32/win32.h"

namespace platform::win32 {

// The context of a thread's crash, copied by the filter on that thread; null when the thread did not crash.
const CONTEXT* crash_context_of(uint32_t thread_id);

}  // namespace platform::win32
