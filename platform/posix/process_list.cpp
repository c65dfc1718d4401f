// The system's processes on POSIX, read from /proc/PID/stat: parent id and the user and system time.
#include "platform/process_list.h"

#include "platform/errors.h"
#include "platform/posix/alt_stack.h"
#include "platform/posix/posix.h"
#include "platform/posix/proc_stat.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <cstring>
#include <new>

namespace platform {

using posix::PID_NAME;
using posix::STAT_FIELDS;

namespace {

// Appends the process named `pid_name` when it still runs.
void read_process(int proc, const char* pid_name, std::vector<SYSTEM_PROCESS>& out)
{
    STAT_FIELDS f{};
    if (!posix::read_stat(proc, pid_name, f)) return;
    // An ended process that is not yet reaped no longer runs; Windows does not list those either. A process whose
    // first thread has ended shows that thread's state while its other threads still run (the last of them slow
    // to end when the machine is busy): its children stay its own until then, and dropping it would hide them.
    if (f.state == 'X' || (f.state == 'Z' && f.thread_count <= 1)) return;
    out.push_back(SYSTEM_PROCESS{static_cast<uint32_t>(std::strtoul(pid_name, nullptr, 10)), f.parent_id,
                                 posix::ticks_to_100ns(f.user_ticks), posix::ticks_to_100ns(f.system_ticks),
                                 posix::ticks_to_100ns(f.start_ticks)});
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
            if (!posix::is_pid_name(entry->d_name) || std::strlen(entry->d_name) >= sizeof(PID_NAME::text)) continue;
            names.emplace_back();
            std::memcpy(names.back().text, entry->d_name, std::strlen(entry->d_name) + 1);
        }
        // Each stat line costs the kernel several microseconds to compose; on a busy system a few readers side by
        // side keep one snapshot within a few milliseconds.
        size_t readers =
            names.size() < 512 ? 1 : std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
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

bool set_process_query_for_testing(PROCESS_QUERY) { return false; }

}  // namespace platform
