// Threads of the own process that the runtime needs beside process control: starting a detached thread, sleep,
// and ending the process at once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

typedef void (*THREAD_MAIN)(void* arg);

// Starts `fn(arg)` on a new thread at once, with the default stack; the thread is never joined. 0 with the new
// thread's id in *id (when given; the id that list_threads reports), or the C library's errno value of the failure.
[[nodiscard]] int thread_start(THREAD_MAIN fn, void* arg, unsigned long* id);

// The smallest stack the system gives a thread, in bytes: code that must hold on any thread of the process is
// tried on one of these.
size_t thread_smallest_stack();

// Runs `fn(arg)` on a new thread with a stack of `stack_bytes` (the smallest the system gives, if that is more)
// and waits until it has ended. 0, or the C library's errno value of the failure to start it.
[[nodiscard]] int thread_run_with_stack(THREAD_MAIN fn, void* arg, size_t stack_bytes);

// Blocks the calling thread for `ms` milliseconds; 0 or less gives up the rest of the time slice. A signal does
// not cut the sleep short (POSIX).
void sleep_milliseconds(int64_t ms);

// Ends the own process at once with `status` (POSIX: its low 8 bits): no exit handler, static destructor or
// stream flush runs, and the other threads stop where they are.
[[noreturn]] void terminate_self(int status);

// Ends the calling thread only; the process goes on with its other threads, also when the caller is the first.
[[noreturn]] void end_own_thread();

// Waits, up to `seconds`, until every other thread of the own process has begun to run: a thread that the process's
// end stops while it is still starting takes the whole process down with a fault under Wine, after a run that went
// well. True once they all run (at once where threads start without that risk), false at the deadline.
bool wait_threads_started(int seconds);

}  // namespace platform
