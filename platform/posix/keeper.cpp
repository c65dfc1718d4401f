// The keeper's life: start the process, pass its end on to the caller, reap every orphan of its tree, and end the
// whole subtree as soon as the caller is gone. It runs in a forked copy of a possibly multi-threaded caller, so it
// uses only system calls and its own memory: no allocation, no locks, no standard I/O.
#include "platform/posix/keeper.h"

#include "platform/posix/posix.h"
#include "platform/posix/proc_stat.h"

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

namespace platform::posix {

namespace {

// The descriptors of keep_in_keepers; -1 marks a free slot.
constexpr int KEPT_SLOTS = 8;
std::atomic<int> kept_fds[KEPT_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1};

// One process of the /proc scan.
struct SCANNED {
    int pid;
    int parent;
};
// Room for this many processes per scan; on a system with more, those read later are left out of the scan.
constexpr size_t SCAN_CAPACITY = 1 << 16;
// Process ids stay below this on every Linux (its largest pid_max), so one bit per id marks the subtree.
constexpr size_t PID_LIMIT = 1 << 22;

// The memory of the final scans, taken only when the keeper ends its subtree.
struct SCAN_MEMORY {
    SCANNED* table;
    unsigned char* below;  // one bit per process id
};

void write_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void close_all_but(const int* keep, int count)
{
    // Sorted copy of the descriptors that stay; everything between them is closed.
    int sorted[32];
    int n = 0;
    for (int i = 0; i < count && n < 32; ++i) {
        if (keep[i] < 0) continue;
        int v = keep[i];
        int at = n++;
        while (at > 0 && sorted[at - 1] > v) {
            sorted[at] = sorted[at - 1];
            --at;
        }
        sorted[at] = v;
    }
    unsigned from = 3;
    for (int i = 0; i <= n; ++i) {
        unsigned to = i < n ? static_cast<unsigned>(sorted[i]) : ~0U;
        if (i < n && to < from) continue;
        if (to > from) {
            unsigned last = i < n ? to - 1 : ~0U;
            if (::syscall(SYS_close_range, from, last, 0U) != 0) {
                unsigned end = i < n ? to : 65536U;
                for (unsigned fd = from; fd < end; ++fd) ::close(static_cast<int>(fd));
            }
        }
        if (i < n) from = to + 1;
    }
}

// Parses a decimal number at p; moves p past it.
long parse_number(const char*& p, const char* end)
{
    long v = 0;
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
}

// The parent id of a process from its /proc stat line; -1 when it has gone.
int parent_of(int proc_fd, const char* name)
{
    char path[32];
    size_t len = 0;
    for (const char* s = name; *s != '\0' && len < 20; ++s) path[len++] = *s;
    const char tail[] = "/stat";
    for (size_t i = 0; i < sizeof tail; ++i) path[len + i] = tail[i];
    int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return -1;
    // The name may hold blanks and parentheses; the fields go on after the last ')'.
    const char* close = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == ')') close = buf + i;
    if (close == nullptr || close + 4 >= buf + n) return -1;
    const char* p = close + 4;  // ") S ppid"
    return static_cast<int>(parse_number(p, buf + n));
}

bool is_below(const unsigned char* below, int pid)
{
    return pid > 0 && static_cast<size_t>(pid) < PID_LIMIT && (below[pid >> 3] & (1u << (pid & 7))) != 0;
}

void mark_below(unsigned char* below, int pid)
{
    if (pid > 0 && static_cast<size_t>(pid) < PID_LIMIT) below[pid >> 3] |= static_cast<unsigned char>(1u << (pid & 7));
}

// Reads every process of /proc into the table and marks those below `root` (root itself too); the number read.
size_t scan_processes(const SCAN_MEMORY& memory, int root)
{
    int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0) return 0;
    size_t count = 0;
    alignas(8) char entries[16384];
    for_each_numbered_entry(proc_fd, entries, sizeof entries, [&](const char* name) {
        if (count == SCAN_CAPACITY) return;
        const char* p = name;
        int pid = static_cast<int>(parse_number(p, name + 16));
        int parent = parent_of(proc_fd, name);
        if (parent >= 0) memory.table[count++] = SCANNED{pid, parent};
    });
    ::close(proc_fd);
    __builtin_memset(memory.below, 0, PID_LIMIT / 8);
    mark_below(memory.below, root);
    // Each pass marks one more generation; a pass that marks nothing ends the walk.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < count; ++i) {
            if (!is_below(memory.below, memory.table[i].pid) && is_below(memory.below, memory.table[i].parent)) {
                mark_below(memory.below, memory.table[i].pid);
                changed = true;
            }
        }
    }
    return count;
}

uint64_t to_100ns(const timeval& t)
{
    return static_cast<uint64_t>(t.tv_sec) * 10000000ULL + static_cast<uint64_t>(t.tv_usec) * 10ULL;
}

// The started process while it is not yet reaped; 0 after, when its id may already name another process.
pid_t started = 0;

// Collects every child that has ended, passing the started process's end on; false once no child is left.
bool reap_children(int status_fd)
{
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == started) {
                started = 0;
                rusage collected{};
                ::getrusage(RUSAGE_CHILDREN, &collected);
                KEEPER_STATUS message{pid, decode_wait_status(status), to_100ns(collected.ru_utime),
                                      to_100ns(collected.ru_stime), wait_status_signal(status)};
                if (status_fd >= 0) write_all(status_fd, &message, sizeof message);
            }
            continue;
        }
        if (pid == 0) return true;
        if (errno == EINTR) continue;
        return false;
    }
}

// The processes one round has killed, by descriptor, so that their memory can be released at once.
struct KILLED {
    int fds[64];
    int count = 0;
};

// Where the system lets it (the right to, or a nice limit), every thread of the process leaves the idle class, so
// that each is given the moment it needs to end; elsewhere this changes nothing.
void leave_idle_class(int pid)
{
    char path[40] = "/proc/";
    size_t len = 6;
    char digits[12];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(pid); n == 0 || v != 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) path[len++] = digits[--n];
    const char tail[] = "/task";
    for (size_t i = 0; i < sizeof tail; ++i) path[len + i] = tail[i];
    sched_param normal{};
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        ::sched_setscheduler(pid, SCHED_OTHER, &normal);
        return;
    }
    alignas(8) char entries[4096];
    for_each_numbered_entry(dir, entries, sizeof entries, [&](const char* name) {
        const char* p = name;
        ::sched_setscheduler(static_cast<int>(parse_number(p, name + 16)), SCHED_OTHER, &normal);
    });
    ::close(dir);
}

void kill_process(KILLED& killed, int pid)
{
    leave_idle_class(pid);
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        ::kill(pid, SIGKILL);
        return;
    }
    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0U);
    if (killed.count < static_cast<int>(sizeof killed.fds / sizeof killed.fds[0]))
        killed.fds[killed.count++] = fd;
    else
        ::close(fd);
}

// A killed process of the idle class would free its memory itself only when the machine has time to spare, and it
// is gone only after that; the system lets the killer free it instead, at the killer's priority.
void release_memory(KILLED& killed)
{
    for (int i = 0; i < killed.count; ++i) {
        ::syscall(SYS_process_mrelease, killed.fds[i], 0U);
        ::close(killed.fds[i]);
    }
    killed.count = 0;
}

// The caller has been killed: its end, too, is helped along, since its last thread may be of the idle class.
void help_caller_end(int caller)
{
    leave_idle_class(caller);
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, caller, 0));
    if (fd < 0) return;
    ::syscall(SYS_process_mrelease, fd, 0U);
    ::close(fd);
}

// Kills everything below this process and reaps it, round after round, until no child is left: a process forked
// between a scan and the kills, or orphaned by them, comes to this process and is found by the next round.
// `killed_caller`: the caller's id when it is known to have been killed, else 0.
[[noreturn]] void end_subtree(int killed_caller)
{
    int self = static_cast<int>(::getpid());
    void* table =
        ::mmap(nullptr, SCAN_CAPACITY * sizeof(SCANNED), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* bits = ::mmap(nullptr, PID_LIMIT / 8, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool can_scan = table != MAP_FAILED && bits != MAP_FAILED;
    SCAN_MEMORY memory{static_cast<SCANNED*>(table), static_cast<unsigned char*>(bits)};
    for (;;) {
        KILLED killed;
        // The started process first: it is known without a scan.
        if (started > 0) kill_process(killed, started);
        if (can_scan) {
            size_t count = scan_processes(memory, self);
            for (size_t i = 0; i < count; ++i) {
                int pid = memory.table[i].pid;
                if (pid != self && pid != started && is_below(memory.below, pid)) kill_process(killed, pid);
            }
        }
        release_memory(killed);
        if (killed_caller > 0) help_caller_end(killed_caller);
        killed_caller = 0;
        if (!reap_children(-1)) ::_exit(0);
        timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

void kill_helping_end(int pid)
{
    KILLED killed;
    kill_process(killed, pid);
    release_memory(killed);
}

bool keep_in_keepers(int fd)
{
    for (std::atomic<int>& slot : kept_fds) {
        int free_slot = -1;
        if (slot.compare_exchange_strong(free_slot, fd)) return true;
    }
    return false;
}

void drop_from_keepers(int fd)
{
    for (std::atomic<int>& slot : kept_fds) {
        int held = fd;
        slot.compare_exchange_strong(held, -1);
    }
}

int decode_wait_status(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

int wait_status_signal(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

void run_keeper(const KEEPER_LAUNCH& launch)
{
    // Only a kill ends the keeper early: the terminal's and the session's signals are for the processes it keeps.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2})
        ::sigaction(sig, &ignore, nullptr);
    // The default disposition of SIGCHLD, so the children's times reach this process's own account when reaped.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    if (launch.death_signal != 0) sigaddset(&child_signal, launch.death_signal);
    ::sigprocmask(SIG_SETMASK, &child_signal, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
    if (launch.death_signal != 0)
        ::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(launch.death_signal), 0L, 0L, 0L);
    // Forked from a thread lowered to the idle class (before prepare_children), the keeper would end its subtree
    // only when the machine has time to spare; where the system lets it (a nice limit, or the right to), it leaves
    // that class.
    sched_param normal{};
    ::sched_setscheduler(0, SCHED_OTHER, &normal);

    int keep[8 + KEPT_SLOTS];
    int keep_count = 0;
    keep[keep_count++] = launch.life_fd;
    keep[keep_count++] = launch.status_fd;
    keep[keep_count++] = launch.report_fd;
    for (int i = 0; i < launch.stream_count && i < 3; ++i) keep[keep_count++] = launch.stream_fds[i];
    for (std::atomic<int>& slot : kept_fds) keep[keep_count++] = slot.load(std::memory_order_relaxed);
    close_all_but(keep, keep_count);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
        if (null_fd > 2) ::close(null_fd);
    }

    int exec_pipe[2];
    KEEPER_STATUS report{0, 0, 0, 0, 0};
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        report.value = posix::last_error();
        write_all(launch.report_fd, &report, sizeof report);
        ::_exit(0);
    }
    started = ::fork();
    if (started == 0) {
        ::close(exec_pipe[0]);
        // A group of its own, whose parent (this keeper) stays in the caller's group of the same session: the group
        // is never orphaned, so the hangup the system sends an orphaned group with a stopped member (a suspended
        // task when the shell that started the client ends) never reaches the task.
        ::setpgid(0, 0);
        sched_param idle{};
        if (launch.idle_class) ::sched_setscheduler(0, SCHED_IDLE, &idle);
        launch.start(launch.context, exec_pipe[1]);
    }
    int fork_error = errno;
    // Also here, so that the group exists before anything of the caller could signal it; the second of the two
    // calls fails harmlessly.
    if (started > 0) ::setpgid(started, started);
    ::close(exec_pipe[1]);
    for (int i = 0; i < launch.stream_count; ++i)
        if (launch.stream_fds[i] >= 0) ::close(launch.stream_fds[i]);
    if (started < 0) {
        report.value = fork_error;
        write_all(launch.report_fd, &report, sizeof report);
        ::_exit(0);
    }
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(exec_pipe[0]);
    if (got != static_cast<ssize_t>(sizeof exec_error)) exec_error = 0;
    report = KEEPER_STATUS{static_cast<int>(started), exec_error, 0, 0, 0};
    write_all(launch.report_fd, &report, sizeof report);
    ::close(launch.report_fd);
    if (exec_error != 0) {
        int status = 0;
        ::waitpid(started, &status, 0);
        ::_exit(0);
    }

    int child_fd = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
    for (;;) {
        pollfd watched[2] = {{launch.life_fd, POLLIN, 0}, {child_fd, POLLIN, 0}};
        // Without a signal descriptor the children are looked at twice a second instead.
        int ready = ::poll(watched, child_fd >= 0 ? 2 : 1, child_fd >= 0 ? -1 : 500);
        if (ready < 0 && errno != EINTR) ready = 0;
        if (watched[0].revents != 0) end_subtree(0);
        if (child_fd >= 0 && watched[1].revents != 0) {
            signalfd_siginfo info[8];
            ssize_t got;
            while ((got = ::read(child_fd, info, sizeof info)) > 0) {
                // Only the end of the caller's forking thread counts, not the same signal from anyone else.
                for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof info[0]); ++i)
                    if (launch.death_signal != 0 && static_cast<int>(info[i].ssi_signo) == launch.death_signal &&
                        static_cast<pid_t>(info[i].ssi_pid) == launch.caller) {
                        end_subtree(launch.caller);
                    }
            }
        }
        if (!reap_children(launch.status_fd)) ::_exit(0);
    }
}

}  // namespace platform::posix
