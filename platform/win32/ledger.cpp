// The CPU ledger on Windows: the time of a process and of every process below it, the ended ones included, from
// the accounting of the job each child gets of its own, or where that keeps no times (Wine) from the system's
// process list.
#include "platform/win32/ledger.h"

#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/win32/win32.h"

#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace platform {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Each child also gets a job of its own, nested in the one above: its accounting keeps the CPU time of every
// process of the child's tree, the ended ones too. Where the job keeps no times (Wine), the ledger keeps instead
// the last times it read of every member, so that a member that has ended still counts with what it had used at
// the last reading. Held by process handle until close_process.
struct MEMBER_KEY {
    uint32_t id;
    uint64_t create_time;  // an id taken again by a later process is another member
    bool operator<(const MEMBER_KEY& o) const { return id != o.id ? id < o.id : create_time < o.create_time; }
};
struct MEMBER_TIMES {
    uint64_t user_time = 0;
    uint64_t kernel_time = 0;
};
struct LEDGER {
    HANDLE job = nullptr;
    std::map<MEMBER_KEY, MEMBER_TIMES> last_seen;  // the last reading of each member, ended ones too
    uint64_t root_create_time = 0;                 // the process's own start as the list gave it, once seen
};
struct LEDGER_JOBS {
    std::mutex mutex;
    std::map<HANDLE, LEDGER> by_process;
};
LEDGER_JOBS& ledger_jobs = *new LEDGER_JOBS;

// Takes this reading of the tree's living members into the ledger of `process` and gives the sum of the last
// reading of every member it has held, living or ended. A member's times never go back: a reading below the
// last one (a member the system reports late) keeps the last.
// `root` is the process's own id: listed, its start is remembered; once it has left the list, what the system
// still tells of it (`own`, when `own_read`) goes under that same member, so its two readings are never counted
// as two members.
void sum_last_seen(HANDLE process, std::vector<std::pair<MEMBER_KEY, MEMBER_TIMES>>& now, uint32_t root,
                   bool root_listed, bool own_read, const MEMBER_TIMES& own, uint64_t& user, uint64_t& kernel)
{
    std::lock_guard<std::mutex> lock(ledger_jobs.mutex);
    LEDGER& ledger = ledger_jobs.by_process[process];
    for (const auto& [key, times] : now)
        if (key.id == root) ledger.root_create_time = key.create_time;
    if (!root_listed && own_read && root != 0) now.push_back({MEMBER_KEY{root, ledger.root_create_time}, own});
    for (const auto& [key, times] : now) {
        MEMBER_TIMES& kept = ledger.last_seen[key];
        if (times.user_time + times.kernel_time > kept.user_time + kept.kernel_time) kept = times;
    }
    user = kernel = 0;
    for (const auto& entry : ledger.last_seen) {
        user += entry.second.user_time;
        kernel += entry.second.kernel_time;
    }
}

}  // namespace

namespace win32 {

HANDLE ledger_job_of(HANDLE process)
{
    std::lock_guard<std::mutex> lock(ledger_jobs.mutex);
    auto it = ledger_jobs.by_process.find(process);
    return it != ledger_jobs.by_process.end() ? it->second.job : nullptr;
}

// A job of its own for a child that has just joined the outer job; nested because the child is in that job
// already and the new one is empty. Left out where the system refuses nested jobs.
void give_ledger_job(HANDLE process)
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return;
    if (!AssignProcessToJobObject(job, process)) {
        CloseHandle(job);
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(ledger_jobs.mutex);
        ledger_jobs.by_process[process].job = job;
    } catch (const std::bad_alloc&) {
        CloseHandle(job);
    }
}

void drop_ledger_job(HANDLE process)
{
    HANDLE job = nullptr;
    {
        std::lock_guard<std::mutex> lock(ledger_jobs.mutex);
        auto it = ledger_jobs.by_process.find(process);
        if (it == ledger_jobs.by_process.end()) return;
        job = it->second.job;
        ledger_jobs.by_process.erase(it);
    }
    if (job != nullptr) CloseHandle(job);
}

// The living members of a job.
void job_member_ids(HANDLE job, std::vector<uint32_t>& ids)
{
    ids.clear();
    // Room for 256 ids at first, doubled while the job holds more than the list could take.
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 255 * sizeof(ULONG_PTR));
    for (int attempt = 0; attempt < 12; ++attempt) {
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        BOOL ok = QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                            nullptr);
        if (ok && list->NumberOfProcessIdsInList >= list->NumberOfAssignedProcesses) {
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
                ids.push_back(static_cast<uint32_t>(list->ProcessIdList[i]));
            }
            return;
        }
        if (!ok && GetLastError() != ERROR_MORE_DATA) return;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace win32

using win32::job_member_ids;
using win32::ledger_job_of;

bool process_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time)
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(as_handle(process), &created, &ended, &kernel, &user)) return false;
    user_time = (static_cast<uint64_t>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
    kernel_time = (static_cast<uint64_t>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
    return true;
}

bool process_tree_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time)
{
    if (process == NO_PROCESS) return false;
    HANDLE job = ledger_job_of(as_handle(process));
    if (job != nullptr) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION account{};
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &account, sizeof account, nullptr) &&
            account.TotalUserTime.QuadPart + account.TotalKernelTime.QuadPart > 0) {
            user_time = static_cast<uint64_t>(account.TotalUserTime.QuadPart);
            kernel_time = static_cast<uint64_t>(account.TotalKernelTime.QuadPart);
            return true;
        }
    }
    // No job, or one that keeps no times (Wine): the living members of the job and of the tree by parent id, from
    // the system's list, each kept with the last times read of it, so an ended one counts with what it had used at
    // the last reading; the process itself as the system still tells after its end.
    try {
        std::vector<uint32_t> members;
        if (job != nullptr) job_member_ids(job, members);
        std::vector<SYSTEM_PROCESS> all;
        (void)list_system_processes(all);  // unreadable, it is empty: the process itself is read below
        uint32_t root = GetProcessId(as_handle(process));
        std::map<uint32_t, const SYSTEM_PROCESS*> by_id;
        for (const SYSTEM_PROCESS& p : all) by_id.emplace(p.id, &p);
        // Children by parent id, gathered once, so the walk stays linear in the list.
        std::multimap<uint32_t, const SYSTEM_PROCESS*> by_parent;
        for (const SYSTEM_PROCESS& p : all)
            if (p.parent_id != p.id) by_parent.emplace(p.parent_id, &p);
        std::set<uint32_t> taken;
        std::vector<std::pair<MEMBER_KEY, MEMBER_TIMES>> now;
        std::vector<uint32_t> pending(members);
        if (root != 0) pending.push_back(root);
        bool root_listed = false;
        while (!pending.empty()) {
            uint32_t id = pending.back();
            pending.pop_back();
            auto it = by_id.find(id);
            if (it == by_id.end() || !taken.insert(id).second) continue;
            const SYSTEM_PROCESS& entry = *it->second;
            root_listed = root_listed || id == root;
            now.push_back({MEMBER_KEY{id, entry.create_time}, MEMBER_TIMES{entry.user_time, entry.kernel_time}});
            // Its children: those naming it as parent that did not start before it (an older one names an
            // ended process whose id it reuses).
            auto range = by_parent.equal_range(id);
            for (auto child = range.first; child != range.second; ++child) {
                const SYSTEM_PROCESS& p = *child->second;
                if (p.create_time == 0 || entry.create_time == 0 || entry.create_time <= p.create_time)
                    pending.push_back(p.id);
            }
        }
        uint64_t own_user = 0, own_kernel = 0;
        bool own_read = process_cpu_times(process, own_user, own_kernel);
        uint64_t user = 0, kernel = 0;
        sum_last_seen(as_handle(process), now, root, root_listed, own_read, MEMBER_TIMES{own_user, own_kernel}, user,
                      kernel);
        if (taken.empty() && !own_read && user + kernel == 0) return false;
        user_time = user;
        kernel_time = kernel;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void read_trees_in_one_pass_for_testing(bool) {}

}  // namespace platform
