// The system's processes on POSIX, read from /proc/PID/stat: parent id and the user and system time.
#include "platform/process_list.h"

#include "platform/process.h"
#include "platform/posix/fd.h"
#include "platform/posix/posix.h"
#include "support/errors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

namespace {

struct STAT_FIELDS {
    char state;
    uint32_t parent_id;
    uint64_t user_ticks;
    uint64_t system_ticks;
};

// Parses "pid (comm) state ppid ... utime stime ...". The name may hold blanks and parentheses, so the fields are
// counted from the last ')'.
bool parse_stat(char* text, STAT_FIELDS& out)
{
    char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return false;
    char* p = close + 2;
    out.state = *p;
    // Fields after the name, counted from 1 (state): ppid is 2, utime 12, stime 13.
    int field = 1;
    while (field < 13) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return false;
        ++p;
        ++field;
        if (field == 2) out.parent_id = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
        if (field == 12) out.user_ticks = std::strtoull(p, nullptr, 10);
        if (field == 13) out.system_ticks = std::strtoull(p, nullptr, 10);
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

}  // namespace

int list_system_processes(std::vector<SYSTEM_PROCESS>& out)
{
    out.clear();
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return E_GETRUSAGE_FAILED;
    int proc = ::dirfd(dir);
    int result = 0;
    try {
        while (dirent* entry = ::readdir(dir)) {
            if (!is_pid_name(entry->d_name)) continue;
            STAT_FIELDS f{};
            if (!read_stat(proc, entry->d_name, f)) continue;
            // An ended process that is not yet reaped no longer runs; Windows does not list those either.
            if (f.state == 'Z' || f.state == 'X') continue;
            out.push_back(SYSTEM_PROCESS{static_cast<uint32_t>(std::strtoul(entry->d_name, nullptr, 10)),
                                         f.parent_id, ticks_to_100ns(f.user_ticks),
                                         ticks_to_100ns(f.system_ticks)});
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        result = E_MALLOC_FAILED;
    }
    ::closedir(dir);
    return result;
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
