// Reaping on POSIX: one thread waits for any child to end and collects it at once, so neither the keepers nor the
// orphans that the subreaper adopts stay behind as zombies; a second one reads the ends that the keepers pass on
// for the processes they started. The statuses of recorded children are kept for process_exit_code.
#include "platform/posix/child_reaper.h"

#include "platform/posix/alt_stack.h"
#include "platform/posix/keeper.h"
#include "platform/posix/posix.h"
#include "platform/wake.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace platform::posix {

namespace {

struct CHILD_STATE {
    bool ended = false;
    int code = 0;
    int signal = 0;    // the signal it died of; 0 when it exited
    pid_t keeper = 0;  // its parent when a keeper started it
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
    std::condition_variable changed;        // a child ended, or one was started while the reaper had none
    std::map<pid_t, CHILD_STATE> children;  // recorded children by process id
    std::set<pid_t> keepers;                // keepers not yet collected: their ids cannot name another process
    std::vector<WAKE_SIGNAL*> end_watches;  // raised at every end recorded here (watch_child_ends)
    unsigned long spawn_count = 0;          // children started so far, so the reaper knows when to look again
    bool started = false;
    int subreaper_error = 0;       // why this process could not become a child subreaper; 0 when it is one
    int life_fds[2] = {-1, -1};    // the life pipe: this process alone holds the write end, until its end
    int status_fds[2] = {-1, -1};  // the keepers' status pipe
};
REAPER_STATE& state = *new REAPER_STATE;
std::atomic<pid_t> reaper_tid{0};
std::atomic<pid_t> status_reader_tid{0};
std::atomic<pid_t> forker_tid{0};

// The thread that forks the keepers once prepare_children has started it, and the one request it serves at a time.
struct FORKER_STATE {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    const KEEPER_LAUNCH* request = nullptr;  // set by the caller, cleared by the forker with the outcome
    pid_t result = 0;
    int error = 0;
};
FORKER_STATE& forker = *new FORKER_STATE;

// Takes the end of a recorded child with its final account, from its keeper or from this process's own collection.
void record_end(pid_t pid, int code, int signal, uint64_t user_time, uint64_t kernel_time)
{
    auto it = state.children.find(pid);
    if (it != state.children.end() && !it->second.ended) {
        it->second.ended = true;
        it->second.code = code;
        it->second.signal = signal;
        it->second.user_time = user_time;
        it->second.kernel_time = kernel_time;
        state.changed.notify_all();
        for (WAKE_SIGNAL* wake : state.end_watches) wake->raise();
    }
}

void read_keeper_statuses()
{
    status_reader_tid.store(static_cast<pid_t>(gettid()), std::memory_order_release);
    posix::THREAD_ALT_STACK alt_stack;  // so that its crash, too, is reported
    for (;;) {
        KEEPER_STATUS message{};
        ssize_t got = ::read(state.status_fds[0], &message, sizeof message);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof message)) return;  // cannot happen: this process holds a write end
        std::lock_guard<std::mutex> lock(state.mutex);
        record_end(static_cast<pid_t>(message.pid), message.value, message.signal, message.user_time,
                   message.kernel_time);
    }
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
        state.keepers.erase(pid);
        // A recorded child reaped here is one of this process's own, or one whose keeper was killed.
        record_end(pid, decode_wait_status(status), wait_status_signal(status), to_100ns(usage.ru_utime),
                   to_100ns(usage.ru_stime));
    }
}

void fork_loop()
{
    forker_tid.store(static_cast<pid_t>(gettid()), std::memory_order_release);
    posix::THREAD_ALT_STACK alt_stack;  // so that its crash, too, is reported
    std::unique_lock<std::mutex> lock(forker.mutex);
    for (;;) {
        forker.changed.wait(lock, [] { return forker.request != nullptr; });
        pid_t pid = ::fork();
        if (pid == 0) run_keeper(*forker.request);
        forker.result = pid;
        forker.error = errno;
        forker.request = nullptr;
        forker.changed.notify_all();
    }
}

void start_reaper(std::unique_lock<std::mutex>&)
{
    if (!state.started) {
        // Orphans stay in this process's tree, also those of a keeper that was killed, so suspension,
        // measurement and termination reach them.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) state.subreaper_error = errno;
        // Without the pipes no keeper can start; create_process then reports the error.
        if (pipe2(state.life_fds, O_CLOEXEC) != 0 || pipe2(state.status_fds, O_CLOEXEC) != 0) {
            state.life_fds[0] = -1;
            state.status_fds[1] = -1;
        }
        std::thread(reap_loop).detach();
        if (state.status_fds[1] >= 0) std::thread(read_keeper_statuses).detach();
        state.started = true;
    }
}

}  // namespace

std::unique_lock<std::mutex> lock_children_for_spawn()
{
    std::unique_lock<std::mutex> lock(state.mutex);
    start_reaper(lock);
    return lock;
}

int subreaper_error()
{
    std::unique_lock<std::mutex> lock(state.mutex);
    start_reaper(lock);
    return state.subreaper_error;
}

void prepare_children()
{
    std::unique_lock<std::mutex> lock(state.mutex);
    start_reaper(lock);
    std::lock_guard<std::mutex> forker_lock(forker.mutex);
    if (!forker.running) {
        std::thread(fork_loop).detach();
        forker.running = true;
    }
}

pid_t fork_keeper(const KEEPER_LAUNCH& launch)
{
    std::unique_lock<std::mutex> lock(forker.mutex);
    if (!forker.running) {
        lock.unlock();
        pid_t pid = ::fork();
        if (pid == 0) run_keeper(launch);
        return pid;
    }
    // This thread never ends while the process runs, so its end is the process's end.
    KEEPER_LAUNCH on_forker = launch;
    on_forker.death_signal = SIGRTMIN + 6;
    on_forker.caller = ::getpid();
    forker.request = &on_forker;
    forker.changed.notify_all();
    forker.changed.wait(lock, [] { return forker.request == nullptr; });
    errno = forker.error;
    return forker.result;
}

int keeper_life_fd() { return state.life_fds[0]; }

int keeper_status_fd() { return state.status_fds[1]; }

void record_child(pid_t pid, pid_t keeper)
{
    CHILD_STATE child;
    child.keeper = keeper;
    state.children[pid] = child;
    if (keeper != 0) state.keepers.insert(keeper);
    ++state.spawn_count;
    state.changed.notify_all();
}

void forget_child(pid_t pid)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.children.erase(pid);
}

PROCESS_STATE child_exit_code(pid_t pid, double timeout_seconds, int& code)
{
    std::unique_lock<std::mutex> lock(state.mutex);
    auto it = state.children.find(pid);
    if (it == state.children.end()) return PROCESS_UNKNOWN;
    if (!it->second.ended && timeout_seconds > 0) {
        auto limit =
            std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(timeout_seconds * 1e6));
        state.changed.wait_until(lock, limit, [&] {
            auto now = state.children.find(pid);
            return now == state.children.end() || now->second.ended;
        });
        it = state.children.find(pid);
        if (it == state.children.end()) return PROCESS_UNKNOWN;
    }
    if (!it->second.ended) return PROCESS_RUNNING;
    code = it->second.code;
    return PROCESS_ENDED;
}

PROCESS_STATE child_end_signal(pid_t pid, int& signal)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.children.find(pid);
    if (it == state.children.end()) return PROCESS_UNKNOWN;
    if (!it->second.ended) return PROCESS_RUNNING;
    signal = it->second.signal;
    return PROCESS_ENDED;
}

PROCESS_STATE child_cpu_times(pid_t pid, uint64_t& user_time, uint64_t& kernel_time)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.children.find(pid);
    if (it == state.children.end()) return PROCESS_UNKNOWN;
    if (!it->second.ended) return PROCESS_RUNNING;
    user_time = it->second.user_time;
    kernel_time = it->second.kernel_time;
    return PROCESS_ENDED;
}

void watch_child_ends(WAKE_SIGNAL* wake)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.end_watches.push_back(wake);
}

void unwatch_child_ends(WAKE_SIGNAL* wake)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto it = state.end_watches.begin(); it != state.end_watches.end(); ++it) {
        if (*it == wake) {
            state.end_watches.erase(it);
            return;
        }
    }
}

bool is_reaper_thread(pid_t tid)
{
    return tid != 0 &&
        (tid == reaper_tid.load(std::memory_order_acquire) ||
         tid == status_reader_tid.load(std::memory_order_acquire) || tid == forker_tid.load(std::memory_order_acquire));
}

pid_t keeper_of(pid_t pid)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.children.find(pid);
    return it == state.children.end() ? 0 : it->second.keeper;
}

bool is_keeper(pid_t pid)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.keepers.count(pid) != 0;
}

}  // namespace platform::posix
