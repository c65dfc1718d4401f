// Ways for the crash tests to break the process before they crash it: a thread that holds a C library lock for
// good, as a thread may when another one crashes. Never used by the system's own programs.
#pragma once

namespace platform {

// Starts a thread that takes the standard-error stream's lock (flockfile / _lock_file) and never gives it back;
// returns once the lock is held.
void hold_stderr_lock_forever();
// Leaves the allocator's lock held for good by another thread and returns once it is held. POSIX (glibc): a thread
// in malloc_stats(), which holds the main arena's lock while it prints, blocked on the standard-error stream whose
// lock a second thread holds (so it implies hold_stderr_lock_forever). Windows: the lock of the C library's heap,
// which malloc takes (HeapLock of _get_heap_handle()). False when the target has no way to arrange it.
bool hold_allocator_lock_forever();

// Makes another process crash as if one of its threads had met an access violation: POSIX sends it SIGSEGV;
// Windows starts a thread in it at address 0. False when that cannot be done.
bool crash_other_process(unsigned long pid);

}  // namespace platform
