// Suspending and resuming the threads of a set of processes, thread ids, and thread priority.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"

namespace platform {

// A thread to suspend or resume. POSIX suspends other processes as a whole (SIGSTOP / SIGCONT): their entry has
// `whole_process` set and thread id 0; threads of the calling process are listed one by one.
struct THREAD_ENTRY {
    uint32_t thread_id;
    uint32_t process_id;
    bool whole_process;
};

enum {
    THREAD_SNAPSHOT_FAILED = -1,  // the system's thread list cannot be taken
    THREAD_FIRST_FAILED = -2,     // the thread list has no first entry
};

// The threads owned by the given processes, from one snapshot of the system's threads; ids without a living
// process give nothing. 0, THREAD_SNAPSHOT_FAILED or THREAD_FIRST_FAILED. Windows: the tool-help thread snapshot;
// POSIX: the calling process's own tasks (/proc/self/task, without the platform's own child reaper) and one
// whole-process entry for each other living process.
[[nodiscard]] int list_threads(const std::vector<uint32_t>& process_ids, std::vector<THREAD_ENTRY>& out);

// Suspends one thread (or process). The platform counts suspensions of a thread: two need two resumes. POSIX
// counts them for the calling process's own threads, which a signal handler parks until resumed; SIGSTOP does not
// count, so one SIGCONT resumes another process however often it was stopped. A thread that suspends itself returns
// only when another thread resumes it. 0, or the platform's error number (a thread that has ended is one).
[[nodiscard]] SYSTEM_ERROR suspend_thread(const THREAD_ENTRY& thread);
// Resumes one thread (or process). 0, or the platform's error number.
[[nodiscard]] SYSTEM_ERROR resume_thread(const THREAD_ENTRY& thread);

// The calling thread's id, as list_threads reports it (POSIX: the kernel thread id).
uint32_t current_thread_id();
// A handle of the calling thread that other threads may use, until close_thread.
THREAD_HANDLE duplicate_current_thread();
// Lowers a thread to the idle priority (Windows THREAD_PRIORITY_IDLE; POSIX SCHED_IDLE). 0 or the error number.
[[nodiscard]] SYSTEM_ERROR set_thread_idle_priority(THREAD_HANDLE thread);

}  // namespace platform
