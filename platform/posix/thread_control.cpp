// Thread suspension on POSIX: other processes are stopped and continued as a whole (SIGSTOP / SIGCONT); a thread
// of the own process is parked in a signal handler that sleeps on a futex until its suspension count is back to 0.
#include "platform/thread_control.h"

#include "platform/posix/child_reaper.h"
#include "platform/posix/futex.h"
#include "platform/posix/posix.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {

using posix::futex;

namespace {

// One parked (or to be parked) thread of the own process. Read by the signal handler without a lock, so every
// field is a lock-free atomic.
struct PARK_SLOT {
    std::atomic<pid_t> tid{0};
    std::atomic<int> count{0};   // suspensions not yet resumed
    std::atomic<int> parked{0};  // 1 while the thread sits in the handler
};

constexpr int park_slot_count = 256;
PARK_SLOT park_slots[park_slot_count];
std::mutex park_mutex;  // serialises suspenders and resumers, never taken by the handler
bool park_handler_installed = false;

int park_signal()
{
    // Realtime signals are queued and unused by the rest of the system.
    return SIGRTMIN + 4;
}

PARK_SLOT* find_slot(pid_t tid)
{
    for (PARK_SLOT& slot : park_slots)
        if (slot.tid.load(std::memory_order_acquire) == tid) return &slot;
    return nullptr;
}

void park_handler(int)
{
    int saved_errno = errno;
    PARK_SLOT* slot = find_slot(static_cast<pid_t>(gettid()));
    if (slot != nullptr) {
        slot->parked.store(1, std::memory_order_release);
        int c;
        while ((c = slot->count.load(std::memory_order_acquire)) > 0) futex(&slot->count, FUTEX_WAIT_PRIVATE, c);
        slot->parked.store(0, std::memory_order_release);
    }
    errno = saved_errno;
}

void install_park_handler()
{
    if (park_handler_installed) return;
    struct sigaction action {};
    action.sa_handler = park_handler;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(park_signal(), &action, nullptr);
    park_handler_installed = true;
}

int suspend_own_thread(pid_t tid)
{
    pid_t self = static_cast<pid_t>(gettid());
    PARK_SLOT* slot;
    {
        std::lock_guard<std::mutex> lock(park_mutex);
        install_park_handler();
        slot = find_slot(tid);
        if (slot == nullptr) {
            for (PARK_SLOT& free_slot : park_slots) {
                if (free_slot.count.load() == 0 && free_slot.parked.load() == 0) {
                    free_slot.tid.store(tid, std::memory_order_release);
                    slot = &free_slot;
                    break;
                }
            }
            if (slot == nullptr) return EAGAIN;
        }
        if (slot->count.fetch_add(1, std::memory_order_acq_rel) > 0) return 0;
        if (tid == self) {
            // Parks right here, once the lock is released, so that a resumer can get in.
        } else if (::syscall(SYS_tgkill, ::getpid(), tid, park_signal()) != 0) {
            SYSTEM_ERROR err = posix::last_error();
            slot->count.store(0, std::memory_order_release);
            return err;
        }
    }
    if (tid == self) {
        park_handler(0);
        return 0;
    }
    // Like SuspendThread, return once the thread no longer runs, so callers may count on it at once.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (slot->parked.load(std::memory_order_acquire) == 0 && slot->count.load() > 0 &&
           std::chrono::steady_clock::now() < limit) {
        if (::syscall(SYS_tgkill, ::getpid(), tid, 0) != 0) break;  // the thread has ended
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

int resume_own_thread(pid_t tid)
{
    std::lock_guard<std::mutex> lock(park_mutex);
    PARK_SLOT* slot = find_slot(tid);
    if (slot == nullptr || slot->count.load() == 0) return 0;
    if (slot->count.fetch_sub(1, std::memory_order_acq_rel) == 1) futex(&slot->count, FUTEX_WAKE_PRIVATE, INT_MAX);
    return 0;
}

void list_own_threads(std::vector<THREAD_ENTRY>& out, uint32_t pid, bool& failed)
{
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        failed = true;
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (posix::is_reaper_thread(tid)) continue;
        out.push_back(THREAD_ENTRY{static_cast<uint32_t>(tid), pid, false});
    }
    ::closedir(dir);
}

}  // namespace

int list_threads(const std::vector<uint32_t>& process_ids, std::vector<THREAD_ENTRY>& out)
{
    out.clear();
    uint32_t self = static_cast<uint32_t>(::getpid());
    std::vector<uint32_t> ids = process_ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (uint32_t id : ids) {
        if (id == self) {
            bool failed = false;
            list_own_threads(out, id, failed);
            if (failed) {
                out.clear();
                return THREAD_SNAPSHOT_FAILED;
            }
        } else if (process_exists(id)) {
            out.push_back(THREAD_ENTRY{0, id, true});
        }
    }
    return 0;
}

int suspend_thread(const THREAD_ENTRY& thread)
{
    if (thread.whole_process) {
        if (thread.process_id == 0 || thread.process_id > static_cast<uint32_t>(INT_MAX) ||
            thread.process_id == current_process_id())
            return ESRCH;
        return ::kill(static_cast<pid_t>(thread.process_id), SIGSTOP) == 0 ? 0 : posix::last_error();
    }
    if (thread.thread_id == 0 || thread.thread_id > static_cast<uint32_t>(INT_MAX)) return ESRCH;
    return suspend_own_thread(static_cast<pid_t>(thread.thread_id));
}

int resume_thread(const THREAD_ENTRY& thread)
{
    if (thread.whole_process) {
        if (thread.process_id == 0 || thread.process_id > static_cast<uint32_t>(INT_MAX) ||
            thread.process_id == current_process_id())
            return ESRCH;
        return ::kill(static_cast<pid_t>(thread.process_id), SIGCONT) == 0 ? 0 : posix::last_error();
    }
    if (thread.thread_id == 0 || thread.thread_id > static_cast<uint32_t>(INT_MAX)) return ESRCH;
    return resume_own_thread(static_cast<pid_t>(thread.thread_id));
}

uint32_t current_thread_id() { return static_cast<uint32_t>(gettid()); }

THREAD_HANDLE duplicate_current_thread() { return static_cast<THREAD_HANDLE>(gettid()); }

int set_thread_idle_priority(THREAD_HANDLE thread)
{
    if (thread <= 0) return ESRCH;
    // The keepers are forked from a thread that keeps the class the caller has now.
    posix::prepare_children();
    sched_param param{};
    param.sched_priority = 0;
    return ::sched_setscheduler(static_cast<pid_t>(thread), SCHED_IDLE, &param) == 0 ? 0 : posix::last_error();
}

}  // namespace platform
