// Windows half of the stack room: a thread's stack is one reservation that grows down towards its start.
#include "platform/stack.h"

#include "platform/win32/win32.h"

#include <cstdint>

namespace platform {

namespace {

// The start of the calling thread's stack reservation, asked once per thread: the reservation never moves.
thread_local uintptr_t own_stack_start = 0;

}  // namespace

size_t stack_room_below(const void* frame)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(frame);
    uintptr_t start = own_stack_start;
    if (start == 0 || at <= start) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(frame, &region, sizeof region) == 0 || region.AllocationBase == nullptr) return 0;
        start = reinterpret_cast<uintptr_t>(region.AllocationBase);
        own_stack_start = start;
    }
    return at > start ? at - start : 0;
}

}  // namespace platform
