// Reaping on POSIX: one thread waits for any child to end and collects it at once, so neither the tasks nor the
// orphans that the subreaper adopts stay behind as zombies; the statuses of recorded children are kept for
// process_exit_code.
#include "platform/posix/child_reaper.h"

#include "platform/posix/alt_stack.h"
#include "platform/posix/posix.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

namespace platform::posix {

namespace {

struct CHILD_STATE {
    bool ended = false;
    int code = 0;
    // What the child used, with everything it waited for, as wait4 reported it at the end; 100 ns units.
    uint64_t user_time = 0;
    uint64_t kernel_time = 0;
};

uint64_t to_100ns(const timeval& t)
{
    return static_cast<uint64_t>(t.tv_sec) * 10000000ULL + static_cast<uint64_t>(t.tv_usec) * 10ULL;
}

// Never destroyed: the reaper still waits on it while the process runs its exit handlers.
struct REAPER_STATE {
    std::mutex mutex;
    std::condition_variable changed;     // a child ended, or one was started while the reaper had none
    std::map<pid_t, CHILD_STATE> children;  // recorded children by process id
    unsigned long spawn_count = 0;      // children started so far, so the reaper knows when to look again
    bool started = false;
};
REAPER_STATE& state = *new REAPER_STATE;
std::atomic<pid_t> reaper_tid{0};

int decode_status(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

void reap_loop()
{
    reaper_tid.store(static_cast<pid_t>(gettid()), std::memory_order_release);
    posix::THREAD_ALT_STACK alt_stack;  // so that its crash, too, is reported
    unsigned long seen = 0;
    for (;;) {
        // Peek first (WNOWAIT), then collect under the lock: a child forked right now is recorded before this
        // thread can take its status.
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            std::unique_lock<std::mutex> lock(state.mutex);
            if (errno == ECHILD) {
                state.changed.wait(lock, [&] { return state.spawn_count != seen; });
                seen = state.spawn_count;
            } else {
                state.changed.wait_for(lock, std::chrono::milliseconds(100));
            }
            continue;
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        seen = state.spawn_count;
        int status = 0;
        rusage usage{};
        pid_t pid = wait4(info.si_pid, &status, WNOHANG, &usage);
        if (pid <= 0) continue;
        auto it = state.children.find(pid);
        if (it != state.children.end() && !it->second.ended) {
            it->second.ended = true;
            it->second.code = decode_status(status);
            it->second.user_time = to_100ns(usage.ru_utime);
            it->second.kernel_time = to_100ns(usage.ru_stime);
            state.changed.notify_all();
        }
    }
}

}  // namespace

std::unique_lock<std::mutex> lock_children_for_spawn()
{
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.started) {
        // Orphans of the tasks stay in this process's tree, so suspension, measurement and termination reach them.
        prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
        std::thread(reap_loop).detach();
        state.started = true;
    }
    return lock;
}

void record_child(pid_t pid)
{
    state.children[pid] = CHILD_STATE{};
    ++state.spawn_count;
    state.changed.notify_all();
}

void forget_child(pid_t pid)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.children.erase(pid);
}

int child_exit_code(pid_t pid, double timeout_seconds, int& code)
{
    std::unique_lock<std::mutex> lock(state.mutex);
    auto it = state.children.find(pid);
    if (it == state.children.end()) return -1;
    if (!it->second.ended && timeout_seconds > 0) {
        auto limit = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(timeout_seconds * 1e6));
        state.changed.wait_until(lock, limit, [&] {
            auto now = state.children.find(pid);
            return now == state.children.end() || now->second.ended;
        });
        it = state.children.find(pid);
        if (it == state.children.end()) return -1;
    }
    if (!it->second.ended) return 0;
    code = it->second.code;
    return 1;
}

int child_cpu_times(pid_t pid, uint64_t& user_time, uint64_t& kernel_time)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.children.find(pid);
    if (it == state.children.end()) return -1;
    if (!it->second.ended) return 0;
    user_time = it->second.user_time;
    kernel_time = it->second.kernel_time;
    return 1;
}

pid_t reaper_thread_id()
{
    return reaper_tid.load(std::memory_order_acquire);
}

}  // namespace platform::posix
