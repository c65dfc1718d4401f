// The alternate signal stack each thread of the process gets, so that a crash handler can run even when the
// thread crashed by overflowing its own stack.
#pragma once

namespace platform::posix {

// Gives the calling thread an alternate signal stack of its own while it lives in this scope; a thread that
// already has one keeps it.
class THREAD_ALT_STACK {
public:
    THREAD_ALT_STACK();
    ~THREAD_ALT_STACK();
    THREAD_ALT_STACK(const THREAD_ALT_STACK&) = delete;
    THREAD_ALT_STACK& operator=(const THREAD_ALT_STACK&) = delete;

private:
    void* memory_ = nullptr;  // mapped by the constructor, unmapped by the destructor
};

// Gives the calling thread an alternate signal stack for the rest of the process's life (the main thread).
void keep_alt_stack_for_this_thread();

}  // namespace platform::posix
