// POSIX half of the stack room: the thread's stack bounds as the C library knows them.
#include "platform/stack.h"

#include <pthread.h>

#include <cstdint>

namespace platform {

namespace {

// A thread's stack never moves, and asking for its bounds is costly (for the main thread the C library reads the
// process's memory map), so each thread asks once.
struct STACK_BOUNDS {
    bool asked = false;
    bool known = false;
    uintptr_t low = 0;  // the lowest address of the stack, its guard included
    size_t size = 0;
    size_t guard = 0;
};

thread_local STACK_BOUNDS own_bounds;

const STACK_BOUNDS& bounds()
{
    STACK_BOUNDS& b = own_bounds;
    if (b.asked) return b;
    b.asked = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* low = nullptr;
    b.known = pthread_attr_getstack(&attr, &low, &b.size) == 0;
    if (pthread_attr_getguardsize(&attr, &b.guard) != 0) b.guard = 0;
    pthread_attr_destroy(&attr);
    b.low = reinterpret_cast<uintptr_t>(low);
    return b;
}

}  // namespace

size_t stack_room_below(const void* frame)
{
    const STACK_BOUNDS& b = bounds();
    const uintptr_t at = reinterpret_cast<uintptr_t>(frame);
    const uintptr_t bottom = b.low + b.guard;
    if (!b.known || at <= bottom || at - b.low > b.size) return 0;
    return at - bottom;
}

}  // namespace platform
