// The POSIX backend's record of the children it started, and the thread that reaps every child that ends.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include <mutex>

#include "platform/process.h"

namespace platform {
class WAKE_SIGNAL;
}

namespace platform::posix {

struct KEEPER_LAUNCH;

// Held while a child is forked and recorded, so the reaper cannot collect it before it is known. The first call
// also makes the process a child subreaper and starts the reaper.
std::unique_lock<std::mutex> lock_children_for_spawn();
// Starts the reaper and a thread that forks every keeper from then on, both in the calling thread's scheduling
// class for the rest of the process's life. Called before a thread of this process is lowered to the idle class:
// a keeper forked from a lowered thread would inherit that class, which an ordinary user cannot leave, and on a
// busy machine would end its subtree only when the machine has time to spare.
void prepare_children();
// Starts the reaper as prepare_children does; 0 when this process became a child subreaper, else the errno of the
// system's refusal.
int subreaper_error();
// Forks a keeper that runs `launch` (the lock of lock_children_for_spawn held): on the thread prepare_children
// started, or on the calling thread before it. The keeper's id, or -1 with errno set.
pid_t fork_keeper(const KEEPER_LAUNCH& launch);
// Records a new child (the lock of lock_children_for_spawn held); `keeper` is the keeper that is its parent, 0
// when the caller is the parent itself.
void record_child(pid_t pid, pid_t keeper = 0);
// Drops a child's record; its status, when it comes, is discarded.
void forget_child(pid_t pid);
// PROCESS_ENDED with `code` when the recorded child has ended, PROCESS_RUNNING while it runs, PROCESS_UNKNOWN
// when it is not recorded. Waits up to `timeout_seconds` (0: no wait).
PROCESS_STATE child_exit_code(pid_t pid, double timeout_seconds, int& code);
// PROCESS_ENDED with the signal the recorded child died of (0 when it exited); otherwise as child_exit_code.
PROCESS_STATE child_end_signal(pid_t pid, int& signal);
// PROCESS_ENDED with the user and kernel time (100 ns units) the recorded child used until its end, with
// everything it waited for; PROCESS_RUNNING while it runs; PROCESS_UNKNOWN when it is not recorded.
PROCESS_STATE child_cpu_times(pid_t pid, uint64_t& user_time, uint64_t& kernel_time);
// From watch_child_ends until unwatch_child_ends, every recorded child's end raises `wake`: a wait for a child's
// end beside other wakes sleeps on the wake alone.
void watch_child_ends(WAKE_SIGNAL* wake);
void unwatch_child_ends(WAKE_SIGNAL* wake);
// Whether the kernel thread is one of the reaper's or the keepers' forker (the thread suspension leaves them alone).
bool is_reaper_thread(pid_t tid);

// The pipes every keeper shares (valid once lock_children_for_spawn has been called): the read end of the life
// pipe, whose write end only this process holds, and the write end of the status pipe the reaper reads.
int keeper_life_fd();
int keeper_status_fd();
// The keeper of a recorded child, 0 when it has none or is unknown.
pid_t keeper_of(pid_t pid);
// Whether the process is a keeper of a child recorded here.
bool is_keeper(pid_t pid);

}  // namespace platform::posix
