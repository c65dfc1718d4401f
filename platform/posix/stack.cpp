// POSIX half of the stack room: the thread's stack bounds as the C library knows them.
#include "platform/stack.h"

#include <pthread.h>

#include <cstdint>

namespace platform {

size_t stack_room_below(const void* frame)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    size_t guard = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    if (pthread_attr_getguardsize(&attr, &guard) != 0) guard = 0;
    pthread_attr_destroy(&attr);
    const uintptr_t at = reinterpret_cast<uintptr_t>(frame);
    const uintptr_t bottom = reinterpret_cast<uintptr_t>(low) + guard;
    if (!known || at <= bottom || at - reinterpret_cast<uintptr_t>(low) > size) return 0;
    return at - bottom;
}

}  // namespace platform
