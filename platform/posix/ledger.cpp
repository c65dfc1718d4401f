// The CPU ledger on POSIX: the time of a process and of its whole tree, the ended members included, from /proc and
// from what the keepers have collected of their ended children.
#include "platform/process.h"

#include "platform/posix/child_reaper.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix.h"
#include "platform/posix/proc_stat.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

using posix::STAT_FIELDS;

namespace {

// A tree that is most of the system costs less read in one pass over every stat line of /proc, its members found by
// their parent ids, than member by member with each one's children file besides: the size of each root's last
// tree decides which way the next reading goes.
struct TREE_SIZES {
    std::mutex mutex;
    std::unordered_map<uint32_t, size_t> last;  // by root
};
TREE_SIZES& tree_sizes = *new TREE_SIZES;

std::atomic<bool> one_pass_always{false};

size_t last_tree_size(pid_t root)
{
    std::lock_guard<std::mutex> lock(tree_sizes.mutex);
    auto it = tree_sizes.last.find(static_cast<uint32_t>(root));
    return it == tree_sizes.last.end() ? 0 : it->second;
}

void note_tree_size(pid_t root, size_t members)
{
    try {
        std::lock_guard<std::mutex> lock(tree_sizes.mutex);
        // Roots come and go with the tasks; a long run must not keep every one it has read.
        if (tree_sizes.last.size() > 256) tree_sizes.last.clear();
        tree_sizes.last[static_cast<uint32_t>(root)] = members;
    } catch (const std::bad_alloc&) {
    }
}

// The threads of the system, at least its processes; 0 when unknown.
size_t system_tasks()
{
    struct sysinfo info{};
    return ::sysinfo(&info) == 0 ? info.procs : 0;
}

// The ledger as walk_tree_cpu_times gives it, from one pass over every stat line of /proc. The lines are read in
// the order of /proc, so a child may be read before its parent; should it be collected in between, the parent's
// line holds it too, so such a child is read again at the end and left out of this reading once it has gone.
bool pass_tree_cpu_times(pid_t root, bool collector_only, uint64_t& user_time, uint64_t& kernel_time,
                         size_t& members)
{
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return false;
    struct LINE {
        uint32_t id;
        STAT_FIELDS f;
    };
    std::vector<LINE> lines;
    lines.reserve(4096);
    alignas(8) char buffer[32768];
    posix::for_each_numbered_entry(proc.get(), buffer, sizeof buffer, [&](const char* name) {
        LINE line{static_cast<uint32_t>(std::strtoul(name, nullptr, 10)), STAT_FIELDS{}};
        if (posix::is_pid_name(name) && posix::read_stat(proc.get(), name, line.f)) lines.push_back(line);
    });
    // The lines by parent, each keeping its place in the reading.
    std::vector<size_t> by_parent(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) by_parent[i] = i;
    std::sort(by_parent.begin(), by_parent.end(),
              [&](size_t a, size_t b) { return lines[a].f.parent_id < lines[b].f.parent_id; });
    size_t root_at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].id == static_cast<uint32_t>(root)) root_at = i;
    if (root_at == lines.size()) return false;
    uint64_t user = 0, kernel = 0;
    members = 0;
    std::vector<size_t> pending{root_at};
    std::vector<size_t> read_early;  // members read before their parents
    while (!pending.empty()) {
        const size_t at = pending.back();
        pending.pop_back();
        ++members;
        const LINE& line = lines[at];
        const bool own = at != root_at || !collector_only;
        user += posix::ticks_to_100ns((own ? line.f.user_ticks : 0) + line.f.child_user_ticks);
        kernel += posix::ticks_to_100ns((own ? line.f.system_ticks : 0) + line.f.child_system_ticks);
        auto first = std::lower_bound(by_parent.begin(), by_parent.end(), line.id,
                                      [&](size_t i, uint32_t id) { return lines[i].f.parent_id < id; });
        for (auto child = first; child != by_parent.end() && lines[*child].f.parent_id == line.id; ++child) {
            if (lines[*child].id == line.id) continue;
            pending.push_back(*child);
            if (*child < at) read_early.push_back(*child);
        }
    }
    for (size_t at : read_early) {
        char name[16];
        std::snprintf(name, sizeof name, "%u", lines[at].id);
        STAT_FIELDS now{};
        if (posix::read_stat(proc.get(), name, now) && now.start_ticks == lines[at].f.start_ticks &&
            now.parent_id == lines[at].f.parent_id)
            continue;
        user -= posix::ticks_to_100ns(lines[at].f.user_ticks + lines[at].f.child_user_ticks);
        kernel -= posix::ticks_to_100ns(lines[at].f.system_ticks + lines[at].f.child_system_ticks);
    }
    user_time = user;
    kernel_time = kernel;
    return true;
}

// The ledger of the tree below `root` from /proc; with `collector_only` the root counts only what it has collected
// of its ended children (a keeper's own few instructions are not the task's). False when the root is gone.
bool walk_tree_cpu_times(pid_t root, bool collector_only, uint64_t& user_time, uint64_t& kernel_time)
{
    const size_t tasks = system_tasks();
    if (one_pass_always || (tasks != 0 && last_tree_size(root) * 2 > tasks)) {
        size_t members = 0;
        try {
            if (pass_tree_cpu_times(root, collector_only, user_time, kernel_time, members)) {
                note_tree_size(root, members);
                return true;
            }
        } catch (const std::bad_alloc&) {
        }
    }
    uint64_t user = 0, kernel = 0;
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return false;
    try {
        // Each process counts what it used and what it has collected of its ended children; an ended child not
        // yet collected (a zombie) still holds its own. A parent is read before its children: a child collected
        // in between is missing from this reading only, never counted twice.
        const size_t met = posix::walk_proc_tree(
            proc.get(), static_cast<uint32_t>(root), [&](const char*, const posix::STAT_FIELDS& f, bool is_root) {
                const bool own = !is_root || !collector_only;
                user += posix::ticks_to_100ns((own ? f.user_ticks : 0) + f.child_user_ticks);
                kernel += posix::ticks_to_100ns((own ? f.system_ticks : 0) + f.child_system_ticks);
            });
        if (met == 0) return false;
        note_tree_size(root, met);
    } catch (const std::bad_alloc&) {
        return false;
    }
    user_time = user;
    kernel_time = kernel;
    return true;
}

}  // namespace

void read_trees_in_one_pass_for_testing(bool always) { one_pass_always = always; }

bool process_tree_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time)
{
    if (process <= 0 || process > INT32_MAX) return false;
    pid_t root = static_cast<pid_t>(process);
    // Once ended, the process's account is final: everything it waited for, and what its keeper had collected of
    // the orphans by then.
    uint64_t user = 0, kernel = 0;
    if (posix::child_cpu_times(root, user, kernel) == PROCESS_ENDED) {
        user_time = user;
        kernel_time = kernel;
        return true;
    }
    // The keeper holds the whole tree, orphans included, and collects every ended process of it.
    pid_t keeper = posix::keeper_of(root);
    if (keeper != 0 && walk_tree_cpu_times(keeper, true, user_time, kernel_time)) return true;
    return walk_tree_cpu_times(root, false, user_time, kernel_time);
}

bool process_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time)
{
    if (process == current_process()) {
        // The own process to the microsecond, where /proc counts clock ticks.
        rusage usage{};
        if (::getrusage(RUSAGE_SELF, &usage) != 0) return false;
        user_time = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 10000000ULL +
            static_cast<uint64_t>(usage.ru_utime.tv_usec) * 10ULL;
        kernel_time = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 10000000ULL +
            static_cast<uint64_t>(usage.ru_stime.tv_usec) * 10ULL;
        return true;
    }
    if (process <= 0) return false;
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return false;
    char name[32];
    std::snprintf(name, sizeof name, "%ld", static_cast<long>(process));
    STAT_FIELDS f{};
    if (!posix::read_stat(proc.get(), name, f)) return false;
    user_time = posix::ticks_to_100ns(f.user_ticks);
    kernel_time = posix::ticks_to_100ns(f.system_ticks);
    return true;
}

}  // namespace platform
