// Process trees from one snapshot of the system's processes, and the actions taken on them.
#include "support/process_control.h"

#include "platform/process_list.h"
#include "platform/thread_control.h"
#include "support/log.h"
#include "support/time_helpers.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// How long terminate_descendants goes on killing what it still finds, and its pause between two rounds.
constexpr double TERMINATE_SECONDS = 5.0;
constexpr double TERMINATE_ROUND_PAUSE_SECONDS = 0.005;

// A parent cannot have started after its child: such a "parent" is a later process that reuses the id of the
// child's ended parent, and taking it for the parent would let its tree suspend or kill unrelated processes.
bool may_be_parent(const PROCESS_ENTRY& parent, const PROCESS_ENTRY& child)
{
    return parent.create_time == 0 || child.create_time == 0 || parent.create_time <= child.create_time;
}

// Each entry's children, in ascending id order because the table is walked in that order.
void link_children(PROCESS_TABLE& table)
{
    for (auto& [id, entry] : table) {
        auto parent = table.find(entry.parent_id);
        if (parent != table.end() && may_be_parent(parent->second, entry)) parent->second.children.push_back(id);
    }
}

}  // namespace

void build_process_table(const std::vector<platform::SYSTEM_PROCESS>& processes, PROCESS_TABLE& table)
{
    try {
        for (const platform::SYSTEM_PROCESS& p : processes) {
            // An id listed twice keeps its first entry.
            if (table.count(p.id) != 0) continue;
            PROCESS_ENTRY& entry = table[p.id];
            entry.id = p.id;
            entry.parent_id = p.parent_id;
            entry.user_time = static_cast<double>(p.user_time) * 1e-7;
            entry.kernel_time = static_cast<double>(p.kernel_time) * 1e-7;
            entry.create_time = p.create_time;
        }
        link_children(table);
    } catch (const std::bad_alloc&) {
        table.clear();
    }
}

int snapshot_processes(PROCESS_TABLE& table)
{
    std::vector<platform::SYSTEM_PROCESS> processes;
    try {
        if (platform::list_system_processes(processes) != 0) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    build_process_table(processes, table);
    return 0;
}

namespace {

// Appends `root` (when `take_root`) and every process below it not yet visited, each before its own descendants.
// Depth first with a stack of its own, so a long chain of processes cannot exhaust the call stack.
void walk_tree(PROCESS_TABLE& table, uint32_t root, bool take_root, std::vector<uint32_t>& out)
{
    std::vector<uint32_t> pending{root};
    bool at_root = true;
    while (!pending.empty()) {
        uint32_t id = pending.back();
        pending.pop_back();
        auto it = table.find(id);
        if (it == table.end() || it->second.visited) continue;
        it->second.visited = true;
        // A keeper stands between this process and what it started: what lies below it is listed, not itself.
        if ((!at_root || take_root) && !platform::is_keeper_process(id)) out.push_back(id);
        at_root = false;
        const std::vector<uint32_t>& children = it->second.children;
        for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
    }
}

}  // namespace

void list_descendants(uint32_t pid, std::vector<uint32_t>& out)
{
    out.clear();
    PROCESS_TABLE table;
    snapshot_processes(table);
    try {
        walk_tree(table, pid, false, out);
        if (pid != platform::current_process_id()) return;
        // Processes this one started whose parent has ended are no longer below it by parent id (Windows), but
        // they are still its descendants: they come after the tree, each with what lies below it.
        std::vector<uint32_t> created;
        platform::list_created_processes(created);
        std::sort(created.begin(), created.end());
        for (uint32_t id : created) {
            if (id != pid) walk_tree(table, id, true, out);
        }
    } catch (const std::bad_alloc&) {}
}

void terminate_processes(const std::vector<uint32_t>& ids)
{
    for (uint32_t id : ids) platform::terminate_process_id(id);
}

void terminate_descendants()
{
    // A process may start another between the list and its kill, and the orphans of those killed come to this
    // process (the subreaper on POSIX) only as they die: the rounds go on until one finds nobody left. A killed
    // process is listed until it has died, so the rounds are bounded by time too.
    const double give_up = now_seconds() + TERMINATE_SECONDS;
    for (;;) {
        std::vector<uint32_t> ids;
        list_descendants(platform::current_process_id(), ids);
        if (ids.empty()) return;
        terminate_processes(ids);
        if (now_seconds() >= give_up) return;
        sleep_seconds(TERMINATE_ROUND_PAUSE_SECONDS);
    }
}

int toggle_threads(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& spared, bool resume)
{
    std::vector<platform::THREAD_ENTRY> threads;
    int listed = platform::list_threads(ids, threads);
    if (listed == platform::THREAD_SNAPSHOT_FAILED) {
        log_bare_line("CreateToolhelp32Snapshot failed\n");
        return -1;
    }
    if (listed == platform::THREAD_FIRST_FAILED) {
        log_bare_line("Thread32First failed\n");
        return -1;
    }
    uint32_t self = platform::current_thread_id();
    uint32_t own_process = platform::current_process_id();
    bool suspend_self = false;
    for (const platform::THREAD_ENTRY& thread : threads) {
        if (!thread.whole_process) {
            if (std::find(spared.begin(), spared.end(), thread.thread_id) != spared.end()) continue;
        }
        // A thread or process that ended since the list was taken can be neither suspended nor resumed.
        if (resume) {
            (void)platform::resume_thread(thread);
        } else if (!thread.whole_process && thread.thread_id == self && thread.process_id == own_process) {
            // The calling thread goes last: suspended earlier, it would leave the rest running until resumed.
            suspend_self = true;
        } else {
            (void)platform::suspend_thread(thread);
        }
    }
    if (suspend_self) (void)platform::suspend_thread(platform::THREAD_ENTRY{self, own_process, false});
    return 0;
}

int toggle_process(uint32_t pid, bool resume) { return toggle_threads(std::vector<uint32_t>{pid}, {}, resume); }

int toggle_descendants(bool resume)
{
    std::vector<uint32_t> ids;
    list_descendants(platform::current_process_id(), ids);
    return toggle_threads(ids, {}, resume);
}

double tree_cpu_time(uint32_t pid)
{
    PROCESS_TABLE table;
    snapshot_processes(table);
    double sum = 0;
    try {
        std::vector<uint32_t> pending{pid};
        while (!pending.empty()) {
            auto it = table.find(pending.back());
            pending.pop_back();
            if (it == table.end() || it->second.visited) continue;
            it->second.visited = true;
            sum += it->second.user_time + it->second.kernel_time;
            for (uint32_t child : it->second.children) pending.push_back(child);
        }
    } catch (const std::bad_alloc&) {}
    return sum;
}

double ledger_cpu_time(platform::PROCESS_HANDLE handle)
{
    uint64_t user = 0, kernel = 0;
    if (!platform::process_tree_cpu_times(handle, user, kernel)) return 0;
    return static_cast<double>(user + kernel) * 1e-7;
}

int cpu_seconds_of_process(platform::PROCESS_HANDLE handle, double& out)
{
    uint64_t user = 0, kernel = 0;
    if (!platform::process_cpu_times(handle, user, kernel)) return -1;
    out = static_cast<double>(kernel + user) * 1e-7;
    return 0;
}
