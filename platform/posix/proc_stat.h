// The Linux process files below /proc that the process list and the CPU accounts of process trees read: the
// stat line of a process and the children of its threads, and the numbered entries of its directories.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::posix {

// The fields of /proc/PID/stat that the backend uses; times in clock ticks.
struct STAT_FIELDS {
    char state;
    uint32_t parent_id;
    uint64_t user_ticks;
    uint64_t system_ticks;
    uint64_t child_user_ticks;  // of the children it has waited for, with everything those waited for
    uint64_t child_system_ticks;
    uint64_t start_ticks;   // since boot
    uint32_t thread_count;  // threads of the process when the line was read
};

// A directory name of /proc that is a process id.
struct PID_NAME {
    char text[16];
};

// Clock ticks of /proc in 100 ns units.
uint64_t ticks_to_100ns(uint64_t ticks);

// Reads the stat line of one process below the /proc descriptor `proc`. False when it has gone.
bool read_stat(int proc, const char* pid_name, STAT_FIELDS& out);

// Whether a directory name of /proc is a process id.
bool is_pid_name(const char* name);

// Appends to `out` the ids that /proc/PID/task/*/children names for the process `pid_name`: its children, found
// without reading the list of every process. `thread_count` is the process's from its stat line: a process of one
// thread has its children in that thread's file alone, which is then read without listing the task folder.
void read_children(int proc, const char* pid_name, uint32_t thread_count, std::vector<uint32_t>& out);

// Walks the tree below `root` through the children files, a parent before its children: visit(pid_name, stat,
// is_root) for each process read. A child that has moved to another parent, or an id taken again by an unrelated
// process, is not of the tree: it is skipped with what is below it. Returns how many ids the walk met, 0 when the
// root could not be read. Throws std::bad_alloc.
template <typename VISIT> size_t walk_proc_tree(int proc, uint32_t root, VISIT&& visit)
{
    std::vector<std::pair<uint32_t, uint32_t>> pending{{root, 0}};
    // A set, not a list: the look for an id already read must not grow with the tree.
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> children;
    bool root_read = false;
    while (!pending.empty()) {
        auto [id, parent] = pending.back();
        pending.pop_back();
        if (!seen.insert(id).second) continue;
        char pid_name[16];
        std::snprintf(pid_name, sizeof pid_name, "%u", id);
        STAT_FIELDS f{};
        if (!read_stat(proc, pid_name, f)) continue;
        if (parent != 0 && f.parent_id != parent) continue;
        root_read = root_read || parent == 0;
        visit(static_cast<const char*>(pid_name), f, parent == 0);
        children.clear();
        read_children(proc, pid_name, f.thread_count, children);
        for (uint32_t child : children) pending.emplace_back(child, id);
    }
    return root_read ? seen.size() : 0;
}

// Calls visit(name) for each name of the open directory `dir` that starts with a digit (a process or thread id),
// reading with getdents64 into the caller's buffer (8-byte aligned). It allocates nothing and takes no lock, so a
// keeper and a crash report can use it where opendir cannot serve.
template <typename VISIT> void for_each_numbered_entry(int dir, char* buffer, size_t size, VISIT&& visit)
{
    for (;;) {
        long got = ::syscall(SYS_getdents64, dir, buffer, size);
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short reclen;
            __builtin_memcpy(&reclen, buffer + at + 16, sizeof reclen);
            const char* name = buffer + at + 19;
            at += reclen;
            if (name[0] >= '0' && name[0] <= '9') visit(name);
        }
    }
}

}  // namespace platform::posix
