// The calling thread's own stack: how much of it deeper calls may still take, for code that recurses on input.
#pragma once
#include <cstddef>

namespace platform {

// The bytes of the calling thread's stack that lie below `frame`, an address within one of the thread's own frames
// (a function's frame address): what calls made from there may still take before the stack ends. POSIX: from the
// thread's stack bounds (pthread_getattr_np; for the main thread, the stack size limit); Windows: from the start of
// the stack's reservation. 0 when the system cannot tell.
size_t stack_room_below(const void* frame);

}  // namespace platform
