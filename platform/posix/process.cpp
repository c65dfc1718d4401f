// Child processes on POSIX: each one is started by a keeper of its own (a forked copy of this process that stays its
// parent and ends its whole subtree when this process ends), with fork and exec and the child's streams, directory
// and environment set in between; the exec failure travels back over close-on-exec pipes.
#include "platform/process.h"

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/child_reaper.h"
#include "platform/posix/confinement.h"
#include "platform/posix/owners.h"
#include "platform/posix/keeper.h"
#include "platform/posix/posix.h"
#include "platform/posix/proc_stat.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <climits>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {

using posix::FD;
using posix::KEEPER_LAUNCH;
using posix::KEEPER_STATUS;
using posix::STAT_FIELDS;

namespace {

// Whether the hangup signal was ignored when this program started (nohup), read before anything here could change
// it: the processes it starts keep that choice, which was made for the whole tree.
const bool hangup_ignored_at_start = [] {
    struct sigaction found {};
    return ::sigaction(SIGHUP, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}();

void (*hangup_handler)() = nullptr;

void on_hangup(int)
{
    int saved = errno;
    if (hangup_handler != nullptr) hangup_handler();
    errno = saved;
}

// Stream handles are descriptors plus one, so that descriptor 0 stays distinct from NO_STREAM.
int stream_fd(STREAM_HANDLE stream) { return static_cast<int>(stream) - 1; }

std::string current_dir()
{
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

// The program as an absolute path, so that the child's own working directory does not change which file runs.
// A name without "/" is looked for in the current directory first, then along PATH.
int resolve_program(const std::string& name, std::string& path)
{
    if (name.empty()) return ENOENT;
    if (name.find('/') != std::string::npos) {
        path = name[0] == '/' ? name : current_dir() + "/" + name;
        return 0;
    }
    std::string here = current_dir() + "/" + name;
    if (is_executable_file(here.c_str())) {
        path = here;
        return 0;
    }
    const char* search = std::getenv("PATH");
    std::string dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? current_dir() : dir) + "/" + name;
        if (is_executable_file(candidate.c_str())) {
            path = candidate;
            return 0;
        }
        start = end + 1;
    }
    return ENOENT;
}

// A private descriptor (3 or above, close-on-exec) for one standard stream of the child.
int child_stream(const PROCESS_SPEC& spec, int which, STREAM_HANDLE given, FD& out)
{
    int source = -1;
    FD null_device;
    if (spec.inherit_streams) {
        source = which;
    } else if (given != NO_STREAM) {
        source = stream_fd(given);
    } else {
        null_device.reset(::open("/dev/null", which == 0 ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CLOEXEC));
        if (!null_device.valid()) return posix::last_error();
        source = null_device.get();
    }
    out.reset(::fcntl(source, F_DUPFD_CLOEXEC, 3));
    // A standard stream that the caller has closed is passed on closed.
    if (!out.valid() && !(spec.inherit_streams && errno == EBADF)) return posix::last_error();
    return 0;
}

// Between fork and exec only async-signal-safe calls: the child reports its errno and ends.
[[noreturn]] void run_child(const PROCESS_SPEC& spec, const char* path, char* const* argv, char* const* envp,
                            const int streams[3], const posix::CONFINEMENT_PLAN* plan, int report_fd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A task starts with every signal at its default, whatever the supervisor ignores or handles.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    if (hangup_ignored_at_start) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &ignore, nullptr);
    }

    int err = 0;
    for (int i = 0; i < 3 && err == 0; ++i) {
        if (streams[i] < 0) {
            ::close(i);
        } else if (::dup2(streams[i], i) < 0) {
            err = posix::last_error();
        }
    }
    if (err == 0 && spec.working_dir != nullptr && spec.working_dir[0] != '\0' && ::chdir(spec.working_dir) != 0)
        err = posix::last_error();
    if (err == 0 && spec.idle_priority) ::setpriority(PRIO_PROCESS, 0, 19);
    // Last before the exec, so that the setting up above is not held by the task's rules.
    if (err == 0 && plan != nullptr) err = posix::apply_confinement(*plan);
    if (err == 0) {
        // Whatever the rest of the process opened without close-on-exec stays with it.
        if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
            long max = ::sysconf(_SC_OPEN_MAX);
            if (max < 0 || max > 65536) max = 65536;
            for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::execve(path, argv, envp);
        err = posix::last_error();
    }
    ssize_t written = ::write(report_fd, &err, sizeof err);
    (void)written;
    ::_exit(127);
}

// What the keeper's child needs to become the process asked for.
struct CHILD_START {
    const PROCESS_SPEC* spec;
    const char* path;
    char* const* argv;
    char* const* envp;
    const int* streams;
    const posix::CONFINEMENT_PLAN* plan;
};

[[noreturn]] void start_child(const void* context, int report_fd)
{
    const auto* start = static_cast<const CHILD_START*>(context);
    run_child(*start->spec, start->path, start->argv, start->envp, start->streams, start->plan, report_fd);
}

// Reads `size` bytes unless every writer closes first; the number of bytes read.
size_t read_report(int fd, void* data, size_t size)
{
    size_t have = 0;
    while (have < size) {
        ssize_t got = ::read(fd, static_cast<char*>(data) + have, size - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    return have;
}

}  // namespace

int open_stream_file(const char* path, STREAM_MODE mode, OWNED_STREAM& out)
{
    if (path == nullptr) return EINVAL;
    // Neither open waits (a FIFO without a reader or writer would hold the supervisor for good) nor follows a link
    // that a task put at the name.
    int flags = mode == STREAM_READ ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND;
    int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return posix::last_error();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = posix::last_error();
        ::close(fd);
        return error;
    }
    // Input only from a plain file; output also to a device the job names (the null device), never to a FIFO, a
    // socket or a folder.
    const bool accepted = S_ISREG(st.st_mode) || (mode != STREAM_READ && S_ISCHR(st.st_mode));
    if (!accepted) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : mode == STREAM_READ ? EINVAL : ENXIO;
    }
    // The task gets the descriptor's file status as it is: it reads and writes a plain file as it always would.
    int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    out.reset(static_cast<STREAM_HANDLE>(fd) + 1);
    return 0;
}

void close_stream(STREAM_HANDLE stream)
{
    if (stream != NO_STREAM) ::close(stream_fd(stream));
}

int open_null_stream(STREAM_MODE mode, OWNED_STREAM& out)
{
    int fd = ::open("/dev/null", (mode == STREAM_READ ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return posix::last_error();
    out.reset(static_cast<STREAM_HANDLE>(fd) + 1);
    return 0;
}

bool starts_script_files() { return true; }

bool command_interpreter_path(char* buf, size_t len)
{
    if (buf != nullptr && len > 0) buf[0] = '\0';
    return false;
}

int create_process(const PROCESS_SPEC& spec, PROCESS_INFO& out)
{
    try {
        std::vector<std::string> words;
        const char* cursor = spec.command_line != nullptr ? spec.command_line : "";
        for (COMMAND_WORD word{}; next_command_word(cursor, word);) words.emplace_back(word.begin, word.length);
        std::string path;
        int err = resolve_program(spec.program != nullptr ? spec.program : (words.empty() ? "" : words[0]), path);
        if (err != 0) return err;
        if (words.empty()) words.push_back(path);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);

        std::vector<char*> envp;
        char** env = environ;
        if (spec.environment != nullptr) {
            for (const char* p = spec.environment; *p != '\0'; p += std::strlen(p) + 1)
                envp.push_back(const_cast<char*>(p));
            envp.push_back(nullptr);
            env = envp.data();
        }

        FD streams[3];
        STREAM_HANDLE given[3] = {spec.std_in, spec.std_out, spec.std_err};
        for (int i = 0; i < 3; ++i) {
            err = child_stream(spec, i, given[i], streams[i]);
            if (err != 0) return err;
        }
        int stream_fds[3] = {streams[0].get(), streams[1].get(), streams[2].get()};
        posix::CONFINEMENT_PLAN plan;
        if (spec.confinement != nullptr) posix::plan_confinement(*spec.confinement, plan);
        const posix::CONFINEMENT_PLAN* child_plan = spec.confinement != nullptr ? &plan : nullptr;

        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return posix::last_error();
        FD report_read(pipe_fds[0]);
        FD report_write(pipe_fds[1]);

        pid_t pid = 0;
        {
            std::unique_lock<std::mutex> lock = posix::lock_children_for_spawn();
            // Read while the children are locked: the child's end may come before it is recorded.
            if (spec.contained) {
                if (posix::keeper_life_fd() < 0 || posix::keeper_status_fd() < 0) return EMFILE;
                CHILD_START start{&spec, path.c_str(), argv.data(), env, stream_fds, child_plan};
                KEEPER_LAUNCH launch{posix::keeper_life_fd(),
                                     posix::keeper_status_fd(),
                                     report_write.get(),
                                     stream_fds,
                                     3,
                                     start_child,
                                     &start};
                launch.idle_class = ::sched_getscheduler(0) == SCHED_IDLE;
                pid_t keeper = posix::fork_keeper(launch);
                if (keeper < 0) return posix::last_error();
                report_write.reset();
                KEEPER_STATUS report{0, 0, 0, 0, 0};
                // A keeper that ended without a word was killed; the reaper collects it.
                if (read_report(report_read.get(), &report, sizeof report) != sizeof report) return EAGAIN;
                if (report.value != 0) return report.value;
                pid = static_cast<pid_t>(report.pid);
                posix::record_child(pid, keeper);
            } else {
                pid = ::fork();
                if (pid == 0) run_child(spec, path.c_str(), argv.data(), env, stream_fds, child_plan, report_write.get());
                if (pid < 0) return posix::last_error();
                report_write.reset();
                int child_err = 0;
                // The reaper collects a child that failed to start.
                if (read_report(report_read.get(), &child_err, sizeof child_err) == sizeof child_err)
                    return child_err != 0 ? child_err : ENOEXEC;
                posix::record_child(pid, 0);
            }
        }
        out.handle.reset(static_cast<PROCESS_HANDLE>(pid));
        out.id = static_cast<uint32_t>(pid);
        out.main_thread.reset(static_cast<THREAD_HANDLE>(pid));
        out.main_thread_id = static_cast<uint32_t>(pid);
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

PROCESS_STATE process_exit_code(PROCESS_HANDLE process, int& code)
{
    return posix::child_exit_code(static_cast<pid_t>(process), 0, code);
}

PROCESS_STATE wait_process_exit(PROCESS_HANDLE process, double timeout_seconds, int& code)
{
    return posix::child_exit_code(static_cast<pid_t>(process), timeout_seconds, code);
}

PROCESS_STATE process_end_signal(PROCESS_HANDLE process, int& signal)
{
    return posix::child_end_signal(static_cast<pid_t>(process), signal);
}

const char* signal_name(int signal)
{
    static const struct {
        int number;
        const char* name;
    } names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
        {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
        {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
        {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
    };
    for (const auto& n : names)
        if (n.number == signal) return n.name;
    return nullptr;
}

int terminate_process(PROCESS_HANDLE process, unsigned)
{
    int code = 0;
    PROCESS_STATE state = posix::child_exit_code(static_cast<pid_t>(process), 0, code);
    if (state == PROCESS_UNKNOWN) return ESRCH;
    if (state == PROCESS_ENDED) return 0;
    return ::kill(static_cast<pid_t>(process), SIGKILL) == 0 ? 0 : posix::last_error();
}

int terminate_process_id(uint32_t id)
{
    // kill() reads 0 and negative ids as process groups; a process id never is one.
    if (id == 0 || id > static_cast<uint32_t>(INT_MAX)) return ESRCH;
    // Asked first, so that a process that is not there (or not ours) gives its error as before.
    if (::kill(static_cast<pid_t>(id), 0) != 0) return posix::last_error();
    posix::kill_helping_end(static_cast<int>(id));
    return 0;
}

void handle_hangup(void (*handler)())
{
    if (hangup_ignored_at_start || handler == nullptr) return;
    hangup_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_hangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
}

bool hangup_ignored() { return hangup_ignored_at_start; }

void close_process(PROCESS_HANDLE process)
{
    if (process != NO_PROCESS && process != current_process()) posix::forget_child(static_cast<pid_t>(process));
}

void close_thread(THREAD_HANDLE) {}

bool process_exists(uint32_t id)
{
    if (id == 0 || id > static_cast<uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

PROCESS_HANDLE current_process() { return static_cast<PROCESS_HANDLE>(::getpid()); }

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

int set_own_priority_normal() { return ::setpriority(PRIO_PROCESS, 0, 0) == 0 ? 0 : posix::last_error(); }

int own_program_path(char* buf, size_t len)
{
    if (buf == nullptr || len == 0) return ERANGE;
    ssize_t n = ::readlink("/proc/self/exe", buf, len);
    if (n < 0) return posix::last_error();
    if (static_cast<size_t>(n) >= len) {
        buf[0] = '\0';
        return ERANGE;
    }
    buf[n] = '\0';
    return 0;
}

void own_environment(std::vector<std::string>& out)
{
    out.clear();
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
}

}  // namespace platform

namespace platform {

void list_created_processes(std::vector<uint32_t>& ids) { ids.clear(); }

bool is_keeper_process(uint32_t id)
{
    return id != 0 && id <= static_cast<uint32_t>(INT_MAX) && posix::is_keeper(static_cast<pid_t>(id));
}

uint32_t process_keeper_id(PROCESS_HANDLE process)
{
    if (process <= 0 || process > INT_MAX) return 0;
    return static_cast<uint32_t>(posix::keeper_of(static_cast<pid_t>(process)));
}

bool process_start_time(uint32_t id, uint64_t& start_time)
{
    if (id == 0 || id > static_cast<uint32_t>(INT_MAX)) return false;
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return false;
    char name[16];
    std::snprintf(name, sizeof name, "%u", id);
    STAT_FIELDS f{};
    if (!posix::read_stat(proc.get(), name, f) || f.state == 'Z' || f.state == 'X') return false;
    start_time = posix::ticks_to_100ns(f.start_ticks);
    return start_time != 0;
}

void list_own_tree(std::vector<PROCESS_STAMP>& out)
{
    out.clear();
    posix::FD proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return;
    try {
        const uint32_t self = static_cast<uint32_t>(::getpid());
        std::vector<std::pair<uint32_t, uint32_t>> pending;  // a process and the parent it was found below
        std::vector<uint32_t> children;
        char name[16];
        std::snprintf(name, sizeof name, "%u", self);
        STAT_FIELDS own{};
        if (!posix::read_stat(proc.get(), name, own)) return;
        posix::read_children(proc.get(), name, own.thread_count, children);
        for (uint32_t child : children) pending.emplace_back(child, self);
        std::unordered_set<uint32_t> seen{self};
        while (!pending.empty()) {
            auto [id, parent] = pending.back();
            pending.pop_back();
            if (!seen.insert(id).second) continue;
            std::snprintf(name, sizeof name, "%u", id);
            STAT_FIELDS f{};
            // A process that has moved to another parent since its parent's file was read is not below any more.
            if (!posix::read_stat(proc.get(), name, f) || f.parent_id != parent) continue;
            if (f.state != 'Z' && f.state != 'X' && !posix::is_keeper(static_cast<pid_t>(id)))
                out.push_back(PROCESS_STAMP{id, posix::ticks_to_100ns(f.start_ticks)});
            children.clear();
            posix::read_children(proc.get(), name, f.thread_count, children);
            for (uint32_t child : children) pending.emplace_back(child, id);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
}

SYSTEM_ERROR child_subreaper_error() { return posix::subreaper_error(); }

PROCESS_CAPABILITIES process_capabilities()
{
    return PROCESS_CAPABILITIES{false, true, false, true, true, true, true, "", false, false};
}

void use_binary_standard_streams() {}

}  // namespace platform
