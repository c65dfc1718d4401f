// Resident memory of a process tree on Linux: the second field of /proc/PID/statm of each member, found below the
// keeper through the children files as the CPU ledger finds them.
#include "platform/resident_memory.h"

#include "platform/posix/child_reaper.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix.h"
#include "platform/posix/proc_stat.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// Resident pages of one process; false when it has gone.
bool resident_pages(int proc, const char* pid_name, std::uint64_t& pages)
{
    char name[40];
    std::snprintf(name, sizeof name, "%.15s/statm", pid_name);
    posix::FD fd(::openat(proc, name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    char buf[128];
    ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    char* end = nullptr;
    (void)std::strtoull(buf, &end, 10);  // the whole size, not wanted
    if (end == buf) return false;
    pages = std::strtoull(end, nullptr, 10);
    return true;
}

}  // namespace

bool process_tree_resident_bytes(PROCESS_HANDLE process, std::uint64_t& bytes)
{
    if (process <= 0 || process > INT_MAX) return false;
    const pid_t keeper = posix::keeper_of(static_cast<pid_t>(process));
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    try {
        std::uint64_t pages = 0;
        bool any = false;
        const pid_t top = keeper != 0 ? keeper : static_cast<pid_t>(process);
        posix::walk_proc_tree(proc.get(), static_cast<uint32_t>(top),
                              [&](const char* pid_name, const posix::STAT_FIELDS& f, bool is_root) {
                                  const bool member = !is_root || keeper == 0;
                                  std::uint64_t own = 0;
                                  if (member && f.state != 'Z' && resident_pages(proc.get(), pid_name, own)) {
                                      pages += own;
                                      any = true;
                                  }
                              });
        if (!any) return false;
        bytes = pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace platform
