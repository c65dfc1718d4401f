// The system's processes on POSIX, read from /proc/PID/stat: parent id and the user and system time.
#include "platform/process_list.h"

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/posix/alt_stack.h"
#include "platform/posix/child_reaper.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <cstring>
#include <new>

namespace platform {

namespace {

struct STAT_FIELDS {
    char state;
    uint32_t parent_id;
    uint64_t user_ticks;
    uint64_t system_ticks;
    uint64_t child_user_ticks;    // of the children it has waited for, with everything those waited for
    uint64_t child_system_ticks;
    uint64_t start_ticks;  // since boot
};

// Parses "pid (comm) state ppid ... utime stime cutime cstime ... starttime". The name may hold blanks and parentheses, so the fields are
// counted from the last ')'.
bool parse_stat(char* text, STAT_FIELDS& out)
{
    char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return false;
    char* p = close + 2;
    out.state = *p;
    // Fields after the name, counted from 1 (state): ppid is 2, utime 12, stime 13, cutime 14, cstime 15,
    // starttime 20.
    int field = 1;
    while (field < 20) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return false;
        ++p;
        ++field;
        if (field == 2) out.parent_id = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
        if (field == 12) out.user_ticks = std::strtoull(p, nullptr, 10);
        if (field == 13) out.system_ticks = std::strtoull(p, nullptr, 10);
        if (field == 14) out.child_user_ticks = std::strtoull(p, nullptr, 10);
        if (field == 15) out.child_system_ticks = std::strtoull(p, nullptr, 10);
        if (field == 20) out.start_ticks = std::strtoull(p, nullptr, 10);
    }
    return true;
}

uint64_t ticks_to_100ns(uint64_t ticks)
{
    static const long per_second = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
    return ticks * (10000000ULL / static_cast<uint64_t>(per_second));
}

// Reads the stat line of one process below the /proc descriptor `proc`. False when it has gone.
bool read_stat(int proc, const char* pid_name, STAT_FIELDS& out)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s/stat", pid_name);
    posix::FD fd(::openat(proc, name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    char buf[1024];
    ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    return parse_stat(buf, out);
}

bool is_pid_name(const char* name)
{
    if (*name == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// A directory name of /proc that is a process id.
struct PID_NAME {
    char text[16];
};

// Appends the process named `pid_name` when it still runs.
void read_process(int proc, const char* pid_name, std::vector<SYSTEM_PROCESS>& out)
{
    STAT_FIELDS f{};
    if (!read_stat(proc, pid_name, f)) return;
    // An ended process that is not yet reaped no longer runs; Windows does not list those either.
    if (f.state == 'Z' || f.state == 'X') return;
    out.push_back(SYSTEM_PROCESS{static_cast<uint32_t>(std::strtoul(pid_name, nullptr, 10)), f.parent_id,
                                 ticks_to_100ns(f.user_ticks), ticks_to_100ns(f.system_ticks),
                                 ticks_to_100ns(f.start_ticks)});
}

}  // namespace

int list_system_processes(std::vector<SYSTEM_PROCESS>& out)
{
    out.clear();
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return E_GETRUSAGE_FAILED;
    int proc = ::dirfd(dir);
    int result = 0;
    try {
        std::vector<PID_NAME> names;
        while (dirent* entry = ::readdir(dir)) {
            if (!is_pid_name(entry->d_name) || std::strlen(entry->d_name) >= sizeof(PID_NAME::text)) continue;
            names.emplace_back();
            std::memcpy(names.back().text, entry->d_name, std::strlen(entry->d_name) + 1);
        }
        // Each stat line costs the kernel several microseconds to compose; on a busy system a few readers side by
        // side keep one snapshot within a few milliseconds.
        size_t readers = names.size() < 512 ? 1 : std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
        std::vector<std::vector<SYSTEM_PROCESS>> parts(readers);
        std::vector<char> failed(readers, 0);
        auto read_part = [&](size_t part) {
            try {
                size_t begin = names.size() * part / readers, end = names.size() * (part + 1) / readers;
                parts[part].reserve(end - begin);
                for (size_t i = begin; i < end; ++i) read_process(proc, names[i].text, parts[part]);
            } catch (const std::bad_alloc&) {
                failed[part] = 1;
            }
        };
        std::vector<std::thread> helpers;
        for (size_t part = 1; part < readers; ++part) {
            try {
                // A crash of a reader is reported like any other thread's, a stack overflow too.
                helpers.emplace_back([&read_part, part] {
                    posix::THREAD_ALT_STACK alt_stack;
                    read_part(part);
                });
            } catch (const std::system_error&) {
                read_part(part);
            }
        }
        read_part(0);
        for (std::thread& helper : helpers) helper.join();
        if (std::find(failed.begin(), failed.end(), 1) != failed.end()) throw std::bad_alloc();
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    } catch (const std::bad_alloc&) {
        out.clear();
        result = E_MALLOC_FAILED;
    }
    ::closedir(dir);
    return result;
}

namespace {

// Appends to `out` the ids that /proc/PID/task/*/children names for the process `pid_name`: its children, found
// without reading the list of every process.
void read_children(int proc, const char* pid_name, std::vector<uint32_t>& out)
{
    char name[64];
    std::snprintf(name, sizeof name, "%.15s/task", pid_name);
    int task_fd = ::openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (task_fd < 0) return;
    DIR* threads = ::fdopendir(task_fd);
    if (threads == nullptr) {
        ::close(task_fd);
        return;
    }
    while (dirent* thread = ::readdir(threads)) {
        if (!is_pid_name(thread->d_name) || std::strlen(thread->d_name) >= sizeof(PID_NAME::text)) continue;
        std::snprintf(name, sizeof name, "%.15s/children", thread->d_name);
        posix::FD fd(::openat(task_fd, name, O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) continue;
        // Ids separated by blanks; a number cut at the end of one read is carried into the next.
        char buf[4096];
        uint64_t number = 0;
        bool in_number = false;
        ssize_t n;
        while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] >= '0' && buf[i] <= '9') {
                    if (number < 0xFFFFFFFFull) number = number * 10 + static_cast<uint64_t>(buf[i] - '0');
                    in_number = true;
                } else if (in_number) {
                    if (number <= 0x7FFFFFFFull) out.push_back(static_cast<uint32_t>(number));
                    number = 0;
                    in_number = false;
                }
            }
        }
        if (in_number && number <= 0x7FFFFFFFull) out.push_back(static_cast<uint32_t>(number));
    }
    ::closedir(threads);
}

// The ledger of the tree below `root` from /proc; with `collector_only` the root counts only what it has collected
// of its ended children (a keeper's own few instructions are not the task's). 0, or -1 when the root is gone.
int walk_tree_cpu_times(pid_t root, bool collector_only, uint64_t& user_time, uint64_t& kernel_time)
{
    uint64_t user = 0, kernel = 0;
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return -1;
    try {
        // Each process counts what it used and what it has collected of its ended children; an ended child not
        // yet collected (a zombie) still holds its own. A parent is read before its children: a child collected
        // in between is missing from this reading only, never counted twice.
        std::vector<std::pair<uint32_t, uint32_t>> pending{{static_cast<uint32_t>(root), 0}};
        std::vector<uint32_t> seen;
        std::vector<uint32_t> children;
        bool root_read = false;
        while (!pending.empty()) {
            auto [id, parent] = pending.back();
            pending.pop_back();
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            seen.push_back(id);
            char pid_name[16];
            std::snprintf(pid_name, sizeof pid_name, "%u", id);
            STAT_FIELDS f{};
            if (!read_stat(proc.get(), pid_name, f)) continue;
            // A child that has moved to another parent, or an id taken again by an unrelated process, is not ours.
            if (parent != 0 && f.parent_id != parent) continue;
            bool own = parent != 0 || !collector_only;
            root_read = root_read || parent == 0;
            user += ticks_to_100ns((own ? f.user_ticks : 0) + f.child_user_ticks);
            kernel += ticks_to_100ns((own ? f.system_ticks : 0) + f.child_system_ticks);
            children.clear();
            read_children(proc.get(), pid_name, children);
            for (uint32_t child : children) pending.emplace_back(child, id);
        }
        if (!root_read) return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    user_time = user;
    kernel_time = kernel;
    return 0;
}

}  // namespace

int process_tree_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time)
{
    if (process <= 0 || process > INT32_MAX) return -1;
    pid_t root = static_cast<pid_t>(process);
    // Once ended, the process's account is final: everything it waited for, and what its keeper had collected of
    // the orphans by then.
    uint64_t user = 0, kernel = 0;
    if (posix::child_cpu_times(root, user, kernel) == 1) {
        user_time = user;
        kernel_time = kernel;
        return 0;
    }
    // The keeper holds the whole tree, orphans included, and collects every ended process of it.
    pid_t keeper = posix::keeper_of(root);
    if (keeper != 0 && walk_tree_cpu_times(keeper, true, user_time, kernel_time) == 0) return 0;
    return walk_tree_cpu_times(root, false, user_time, kernel_time);
}

bool set_process_query_for_testing(PROCESS_QUERY)
{
    return false;
}

int process_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time)
{
    if (process == current_process()) {
        // The own process to the microsecond, where /proc counts clock ticks.
        rusage usage{};
        if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
        user_time = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 10000000ULL +
                    static_cast<uint64_t>(usage.ru_utime.tv_usec) * 10ULL;
        kernel_time = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 10000000ULL +
                      static_cast<uint64_t>(usage.ru_stime.tv_usec) * 10ULL;
        return 0;
    }
    if (process <= 0) return -1;
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return -1;
    char name[32];
    std::snprintf(name, sizeof name, "%ld", static_cast<long>(process));
    STAT_FIELDS f{};
    if (!read_stat(proc.get(), name, f)) return -1;
    user_time = ticks_to_100ns(f.user_ticks);
    kernel_time = ticks_to_100ns(f.system_ticks);
    return 0;
}

}  // namespace platform
