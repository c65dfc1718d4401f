// Process control over process trees: a snapshot of every process with its parent and CPU times, the descendants
// of a process, suspending and resuming the threads of a set of processes, termination, and a tree's CPU time.
// No state is kept between calls; each call takes a fresh snapshot.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/process.h"
#include "platform/process_list.h"

// One process of a snapshot.
struct PROCESS_ENTRY {
    uint32_t id = 0;
    uint32_t parent_id = 0;          // may name a process that has ended, or one that reuses the id
    double user_time = 0;            // seconds
    double kernel_time = 0;          // seconds
    uint64_t create_time = 0;        // when it started, in the platform's unit; 0: unknown
    bool visited = false;            // set by a tree walk when it has taken this process
    std::vector<uint32_t> children;  // processes whose parent_id is this id, in ascending id order
};

// Every process of the system by id.
using PROCESS_TABLE = std::map<uint32_t, PROCESS_ENTRY>;

// Fills an empty table with these processes and their children: a process counts as a child of the one its
// parent_id names only when that one did not start after it (an ended parent's id may have been reused).
void build_process_table(const std::vector<platform::SYSTEM_PROCESS>& processes, PROCESS_TABLE& table);
// Fills an empty table with every process of the system and their children. Always 0: when the list cannot be read
// (or on a Windows outside the NT family) the table stays empty.
int snapshot_processes(PROCESS_TABLE& table);
// `out` receives the ids of all descendants of `pid` (not `pid` itself), each before its own descendants, siblings
// in ascending id order.
void list_descendants(uint32_t pid, std::vector<uint32_t>& out);
// Terminates each process with exit code 0 (POSIX: SIGKILL), in order; those that cannot be opened are passed over.
void terminate_processes(const std::vector<uint32_t>& ids);
// Terminates every descendant of the calling process, parents before their children, in rounds until none is left
// (what a dying process started meanwhile, or left behind, is found by the next round), for at most 5 seconds.
void terminate_descendants();
// Suspends (resume false) or resumes every thread of the processes in `ids`, except the threads in `spared` (the
// caller's own helpers: a timer, the diagnostics monitors). 0, or -1 when the system's thread list cannot be read
// (with a message on standard error). POSIX stops other processes as a whole, so `spared` only spares threads of
// the calling process there.
int toggle_threads(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& spared, bool resume);
// toggle_threads of one process, sparing nothing.
int toggle_process(uint32_t pid, bool resume);
// toggle_threads over every descendant of the calling process, sparing nothing.
int toggle_descendants(bool resume);
// User plus kernel time, in seconds, of the process and its living descendants; 0 when it is not running.
double tree_cpu_time(uint32_t pid);
// The CPU ledger of a started process in seconds: user plus kernel time of it and of every process of its tree since
// its start, the ended ones included where the system keeps their times; never less than the living tree's time,
// and for an ended process its final total. Reading it costs the tree, not the system's whole process list (except
// on Windows where the job accounting keeps no times). 0 when nothing of it can be read.
double ledger_cpu_time(platform::PROCESS_HANDLE handle);
// 0 with `out` = kernel plus user time of the process in seconds; -1 when it cannot be read (`out` unchanged).
int cpu_seconds_of_process(platform::PROCESS_HANDLE handle, double& out);
