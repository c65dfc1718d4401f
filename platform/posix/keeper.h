// The keeper on POSIX: a small process between the caller and each process create_process starts. It is the
// started process's parent and a child subreaper, so that process and everything it starts, orphans included,
// stay below it; when the caller ends in any way, the keeper ends that whole subtree.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace platform::posix {

// Descriptors the caller's keepers hold on to for their whole life (the slot's lock among them), so that what
// they guard stays held until the last process of the caller's subtree has ended, also after a hard kill of the
// caller. Returns false when the small table is full.
bool keep_in_keepers(int fd);
// The descriptor is closed by the caller; keepers started from now on no longer take it.
void drop_from_keepers(int fd);

// What the keeper needs, all prepared by the caller before the fork.
struct KEEPER_LAUNCH {
    int life_fd;            // read end of the caller's life pipe: its end (EOF) means the caller has ended
    int status_fd;          // write end of the status pipe: one KEEPER_STATUS when the started process ends
    int report_fd;          // write end of the launch report: one KEEPER_STATUS (pid, exec errno) after the exec
    const int* stream_fds;  // the started process's stream descriptors, closed by the keeper after the fork
    int stream_count;
    // Runs in the started process after its fork: sets it up and execs it, writing the errno to `report_fd` and
    // ending when that fails. Never returns.
    void (*start)(const void* context, int report_fd);
    const void* context;
    // The caller's thread runs in the idle class: the started process starts in it too, as if forked from there.
    bool idle_class = false;
    // When the thread that forks the keeper lives as long as the caller: the signal that thread's end sends the
    // keeper (its parent-death signal), from the caller's id. It comes as soon as a kill reaches that thread,
    // while the life pipe closes only when the caller's last thread, which may be one of the idle class, is gone.
    int death_signal = 0;
    pid_t caller = 0;
};

// One message of a keeper: a process id and an exit code (the status pipe) or an errno (the launch report). On the
// status pipe also the keeper's account of what it has collected so far, the started process with everything it
// waited for and the orphans already ended (100 ns units); small enough to be written at once.
struct KEEPER_STATUS {
    int pid;
    int value;
    uint64_t user_time;
    uint64_t kernel_time;
    int signal;  // the status pipe: the signal the started process died of, 0 when it exited
};

// The keeper's whole life, in the freshly forked child of the caller: only async-signal-safe calls. Never returns.
[[noreturn]] void run_keeper(const KEEPER_LAUNCH& launch);

// SIGKILL for the process, helped to its end as the keeper helps its subtree: its threads leave the idle class where
// the system lets them, and its memory is released by the caller, so that a victim of the idle class on a busy
// machine is gone at once rather than when the machine has time to spare. Async-signal-safe.
void kill_helping_end(int pid);

// The exit code of a wait status: the code, or 128 + N after a death by signal N.
int decode_wait_status(int status);
// The signal of a wait status: N after a death by signal N, else 0.
int wait_status_signal(int status);

}  // namespace platform::posix
