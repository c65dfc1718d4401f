// Working sets of a process tree on Windows: the members of the job that create_process gave the process (without
// one, the process and its descendants by parent id in the system's list), each asked for its working set.
#include "platform/resident_memory.h"

#include "platform/process_list.h"
#include "platform/win32/ledger.h"
#include "platform/win32/win32.h"

#include <psapi.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// Opens process `id` for its working set; `job`, when given, must hold it (the id may have passed to another
// process since it was listed). Null when it cannot be opened or is not in the job.
HANDLE open_for_working_set(uint32_t id, HANDLE job)
{
    // The full query right first: Wine answers whether a process is in a job only through a handle with it.
    HANDLE h = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (h == nullptr) h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (h == nullptr) h = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
    if (h == nullptr) return nullptr;
    BOOL in_job = TRUE;
    if (job != nullptr && !::IsProcessInJob(h, job, &in_job)) in_job = FALSE;
    if (!in_job) {
        ::CloseHandle(h);
        return nullptr;
    }
    return h;
}

// The working set of an open process, added to `sum`; false when it cannot be read.
bool add_working_set(HANDLE h, std::uint64_t& sum)
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(h, &counters, sizeof counters)) return false;
    sum += counters.WorkingSetSize;
    return true;
}

// The working set of one process by id, added to `sum`; false when it cannot be read.
bool add_working_set(uint32_t id, std::uint64_t& sum)
{
    HANDLE h = open_for_working_set(id, nullptr);
    if (h == nullptr) return false;
    const bool read = add_working_set(h, sum);
    ::CloseHandle(h);
    return read;
}

// The members of the last job read, each open from the reading that first listed it until the job's list no longer
// holds it. Every call to the Wine server wakes the supervisor, and an open, a look at the job and a close for each
// member every second were most of its idle calls. A held handle keeps its process's id from passing to another
// process, and no process leaves a job, so a member once found in the job stays the process that id names.
struct HELD_MEMBERS {
    std::mutex mutex;
    HANDLE job = nullptr;
    std::unordered_map<uint32_t, HANDLE> by_id;

    void close_all()
    {
        for (auto& member : by_id) ::CloseHandle(member.second);
        by_id.clear();
    }
    ~HELD_MEMBERS() { close_all(); }
};

HELD_MEMBERS held_members;

// The working sets of the job's members now listed in `ids`, added to `sum`; false when none could be read.
bool add_job_working_sets(HANDLE job, const std::vector<uint32_t>& ids, std::uint64_t& sum)
{
    std::lock_guard<std::mutex> lock(held_members.mutex);
    // Another job (a handle value may come again for a later job): the ids held are checked afresh below all the
    // same, but the handles of the old job's members are of no further use.
    if (held_members.job != job) {
        held_members.close_all();
        held_members.job = job;
    }
    std::unordered_map<uint32_t, HANDLE> now;
    now.reserve(ids.size());
    bool any = false;
    try {
        for (uint32_t id : ids) {
            if (now.count(id) != 0) continue;
            HANDLE h = nullptr;
            auto found = held_members.by_id.find(id);
            if (found != held_members.by_id.end()) {
                h = found->second;
                held_members.by_id.erase(found);
            } else {
                h = open_for_working_set(id, job);
            }
            if (h == nullptr) continue;
            try {
                now.emplace(id, h);
            } catch (const std::bad_alloc&) {
                ::CloseHandle(h);
                throw;
            }
            any = add_working_set(h, sum) || any;
        }
    } catch (const std::bad_alloc&) {
        for (auto& member : now) ::CloseHandle(member.second);
        throw;
    }
    // Those the list no longer holds have ended.
    held_members.close_all();
    held_members.by_id.swap(now);
    return any;
}

// The handles held for `job`'s members let go, once its task has ended.
void release_held_members(HANDLE job)
{
    std::lock_guard<std::mutex> lock(held_members.mutex);
    if (held_members.job != job) return;
    held_members.close_all();
    held_members.job = nullptr;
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
        if (::WaitForSingleObject(reinterpret_cast<HANDLE>(process), 0) == WAIT_OBJECT_0) {
            release_held_members(job);
            return false;
        }
        try {
            std::vector<uint32_t> ids;
            win32::job_member_ids(job, ids);
            std::uint64_t sum = 0;
            if (!add_job_working_sets(job, ids, sum)) return false;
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
            any = add_working_set(p->id, sum) || any;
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
