// Working sets of a process tree on Windows: the members of the job that create_process gave the process (without
// one, the process and its descendants by parent id in the system's list), each asked for its working set.
#include "platform/resident_memory.h"

#include "platform/process_list.h"
#include "platform/win32/ledger.h"
#include "platform/win32/win32.h"

#include <psapi.h>

#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// The working set of one process by id, added to `sum`; `job`, when given, must hold it (the id may have passed to
// another process since it was listed). False when it cannot be read.
bool add_working_set(uint32_t id, HANDLE job, std::uint64_t& sum)
{
    // The full query right first: Wine answers whether a process is in a job only through a handle with it.
    HANDLE h = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (h == nullptr) h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (h == nullptr) h = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
    if (h == nullptr) return false;
    BOOL in_job = TRUE;
    if (job != nullptr && !::IsProcessInJob(h, job, &in_job)) in_job = FALSE;
    PROCESS_MEMORY_COUNTERS counters{};
    const bool read = in_job && ::GetProcessMemoryInfo(h, &counters, sizeof counters);
    ::CloseHandle(h);
    if (read) sum += counters.WorkingSetSize;
    return read;
}

}  // namespace

bool process_tree_resident_bytes(PROCESS_HANDLE process, std::uint64_t& bytes)
{
    if (process == NO_PROCESS) return false;
    const DWORD root = ::GetProcessId(reinterpret_cast<HANDLE>(process));
    if (root == 0) return false;
    // The job's own list costs the tree, not the system: under Wine the system's list reads every thread of every
    // process it runs.
    if (HANDLE job = win32::ledger_job_of(reinterpret_cast<HANDLE>(process))) {
        // An ended process has no resident tree, whatever of it still runs, as where the list is walked from it.
        if (::WaitForSingleObject(reinterpret_cast<HANDLE>(process), 0) == WAIT_OBJECT_0) return false;
        try {
            std::vector<uint32_t> ids;
            win32::job_member_ids(job, ids);
            std::uint64_t sum = 0;
            bool any = false;
            for (uint32_t id : ids) any = add_working_set(id, job, sum) || any;
            if (!any) return false;
            bytes = sum;
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    try {
        std::vector<SYSTEM_PROCESS> all;
        if (list_system_processes(all) != 0) return false;
        std::unordered_map<uint32_t, std::vector<const SYSTEM_PROCESS*>> children;
        const SYSTEM_PROCESS* top = nullptr;
        for (const SYSTEM_PROCESS& p : all) {
            children[p.parent_id].push_back(&p);
            if (p.id == root) top = &p;
        }
        if (top == nullptr) return false;
        std::uint64_t sum = 0;
        bool any = false;
        std::vector<const SYSTEM_PROCESS*> pending{top};
        std::unordered_set<uint32_t> seen;
        while (!pending.empty()) {
            const SYSTEM_PROCESS* p = pending.back();
            pending.pop_back();
            if (!seen.insert(p->id).second) continue;
            any = add_working_set(p->id, nullptr, sum) || any;
            auto found = children.find(p->id);
            if (found == children.end()) continue;
            // A parent id reused by a later process names another's child: only those started after the parent.
            for (const SYSTEM_PROCESS* child : found->second)
                if (child->id != p->id && (child->create_time == 0 || child->create_time >= p->create_time))
                    pending.push_back(child);
        }
        if (!any) return false;
        bytes = sum;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace platform
