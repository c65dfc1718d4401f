// The stat line and the children of a process, read from the Linux /proc files.
#include "platform/posix/proc_stat.h"

#include "platform/posix/owners.h"
#include "platform/posix/posix.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::posix {

namespace {

// Parses "pid (comm) state ppid ... utime stime cutime cstime ... starttime". The name may hold blanks and parentheses, so the fields are
// counted from the last ')'.
bool parse_stat(char* text, STAT_FIELDS& out)
{
    char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return false;
    char* p = close + 2;
    out.state = *p;
    // Fields after the name, counted from 1 (state): ppid is 2, utime 12, stime 13, cutime 14, cstime 15,
    // num_threads 18, starttime 20.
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
        if (field == 18) out.thread_count = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
        if (field == 20) out.start_ticks = std::strtoull(p, nullptr, 10);
    }
    return true;
}

}  // namespace

uint64_t ticks_to_100ns(uint64_t ticks)
{
    static const long per_second = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
    return ticks * (10000000ULL / static_cast<uint64_t>(per_second));
}

bool read_stat(int proc, const char* pid_name, STAT_FIELDS& out)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s/stat", pid_name);
    FD fd(::openat(proc, name, O_RDONLY | O_CLOEXEC));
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

namespace {

// Appends the ids of one thread's children file, opened below `dir` as `name`.
void read_children_file(int dir, const char* name, std::vector<uint32_t>& out)
{
    FD fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return;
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

}  // namespace

void read_children(int proc, const char* pid_name, uint32_t thread_count, std::vector<uint32_t>& out)
{
    char name[64];
    if (thread_count == 1) {
        // The main thread's id is the process's. Should a second thread start and fork after the stat line was
        // read, its children are met at the next reading, as any child forked after the walk would be.
        std::snprintf(name, sizeof name, "%.15s/task/%.15s/children", pid_name, pid_name);
        read_children_file(proc, name, out);
        return;
    }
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
        read_children_file(task_fd, name, out);
    }
    ::closedir(threads);
}

}  // namespace platform::posix
