// The list of every process of the system with its parent and CPU times, the raw material of process trees.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// One process of the system as the platform reports it.
struct SYSTEM_PROCESS {
    uint32_t id;
    uint32_t parent_id;    // the creating process; it may have ended, and its id may have been reused
    uint64_t user_time;    // 100 ns units
    uint64_t kernel_time;  // 100 ns units
    uint64_t create_time;  // when it started, comparable between the processes of one list; 0: unknown
};

// Every living process of the system, in the platform's order. 0; E_MALLOC_FAILED or E_GETRUSAGE_FAILED when the
// list cannot be read (then `out` is empty). Windows: NtQuerySystemInformation of "ntdll.dll", looked up at run
// time; on a platform outside the NT family the list is empty. POSIX: /proc; ended processes not yet reaped
// (zombies) are left out, as Windows leaves out ended processes.
[[nodiscard]] int list_system_processes(std::vector<SYSTEM_PROCESS>& out);

// A stand-in for the system's process query in tests of the list's buffer handling (Windows: called like
// NtQuerySystemInformation, returning an NTSTATUS). Null restores the system's. False where the list does not come
// from such a query (POSIX), so the tests know to skip.
using PROCESS_QUERY = long (*)(unsigned long info_class, void* buffer, unsigned long size, unsigned long* needed);
bool set_process_query_for_testing(PROCESS_QUERY query);

}  // namespace platform
