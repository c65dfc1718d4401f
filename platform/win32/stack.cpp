// Windows half of the stack room: a thread's stack is one reservation that grows down towards its start.
#include "platform/stack.h"

#include "platform/win32/win32.h"

#include <cstdint>

namespace platform {

size_t stack_room_below(const void* frame)
{
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(frame, &region, sizeof region) == 0 || region.AllocationBase == nullptr) return 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(frame);
    const uintptr_t start = reinterpret_cast<uintptr_t>(region.AllocationBase);
    return at > start ? at - start : 0;
}

}  // namespace platform
