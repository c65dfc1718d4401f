// Confinement on Linux through Landlock, called directly: the C library offers no wrappers, and the system's
// headers know only its first versions, so the numbers of the later ones are written here as the kernel defines
// them. Each version only adds; a kernel of an older one is asked for what it knows.
#include "platform/posix/confinement.h"

#include "platform/posix/owners.h"
#include "platform/posix/posix.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstddef>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <mutex>

namespace platform {

namespace {

// The calls have the same numbers on every architecture.
#ifdef SYS_landlock_create_ruleset
constexpr long CREATE_RULESET = SYS_landlock_create_ruleset;
constexpr long ADD_RULE = SYS_landlock_add_rule;
constexpr long RESTRICT_SELF = SYS_landlock_restrict_self;
#else
constexpr long CREATE_RULESET = 444;
constexpr long ADD_RULE = 445;
constexpr long RESTRICT_SELF = 446;
#endif
constexpr unsigned CREATE_RULESET_VERSION = 1U << 0;
constexpr int RULE_PATH_BENEATH = 1;

// File-system rights, by the version that brought them.
constexpr std::uint64_t FS_EXECUTE = 1ULL << 0;
constexpr std::uint64_t FS_WRITE_FILE = 1ULL << 1;
constexpr std::uint64_t FS_READ_FILE = 1ULL << 2;
constexpr std::uint64_t FS_READ_DIR = 1ULL << 3;
constexpr std::uint64_t FS_MAKE_CHAR = 1ULL << 6;
constexpr std::uint64_t FS_MAKE_BLOCK = 1ULL << 11;
constexpr std::uint64_t FS_ABI1 = (1ULL << 13) - 1;  // execute .. make a symbolic link
constexpr std::uint64_t FS_REFER = 1ULL << 13;      // ABI 2: link or rename into another folder
constexpr std::uint64_t FS_TRUNCATE = 1ULL << 14;   // ABI 3
constexpr std::uint64_t FS_IOCTL_DEV = 1ULL << 15;  // ABI 5
// The rights that a rule on a file (not a folder) may carry.
constexpr std::uint64_t FS_FILE_RIGHTS = FS_EXECUTE | FS_WRITE_FILE | FS_READ_FILE | FS_TRUNCATE | FS_IOCTL_DEV;
// ABI 4: TCP.
constexpr std::uint64_t NET_BIND_TCP = 1ULL << 0;
constexpr std::uint64_t NET_CONNECT_TCP = 1ULL << 1;
// ABI 6: what reaches outside the task's own domain.
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;
constexpr std::uint64_t SCOPE_SIGNAL = 1ULL << 1;

// The kernel's record, of which a kernel reads only the part its version knows (the size tells it).
struct RULESET_ATTR {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};
struct __attribute__((packed)) PATH_BENEATH_ATTR {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

constexpr std::uint64_t READ_AND_RUN = FS_READ_FILE | FS_READ_DIR | FS_EXECUTE;

// What the kernel of `abi` is told to handle; everything it handles and no rule allows is refused.
RULESET_ATTR ruleset_for(int abi, bool network, std::size_t& size)
{
    RULESET_ATTR attr{FS_ABI1, 0, 0};
    if (abi >= 2) attr.handled_access_fs |= FS_REFER;
    if (abi >= 3) attr.handled_access_fs |= FS_TRUNCATE;
    if (abi >= 5) attr.handled_access_fs |= FS_IOCTL_DEV;
    size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        if (!network) attr.handled_access_net = NET_BIND_TCP | NET_CONNECT_TCP;
        size = offsetof(RULESET_ATTR, scoped);
    }
    if (abi >= 6) {
        attr.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
        size = sizeof attr;
    }
    return attr;
}

// Whether a process of this system can confine itself with a ruleset of `abi`: tried in a child, which reports
// the errno of the first step that fails (0: all went) over a pipe and ends.
SYSTEM_ERROR try_restrict(int abi)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return posix::last_error();
    posix::FD read_end(fds[0]);
    posix::FD write_end(fds[1]);
    std::size_t size = 0;
    const RULESET_ATTR attr = ruleset_for(abi, false, size);
    pid_t pid = ::fork();
    if (pid < 0) return posix::last_error();
    if (pid == 0) {
        int err = 0;
        long ruleset = ::syscall(CREATE_RULESET, &attr, size, 0U);
        if (ruleset < 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0 ||
            ::syscall(RESTRICT_SELF, static_cast<int>(ruleset), 0U) != 0)
            err = errno != 0 ? errno : EIO;
        ssize_t written = ::write(write_end.get(), &err, sizeof err);
        (void)written;
        ::_exit(0);
    }
    write_end.reset();
    int err = 0;
    ssize_t got;
    do {
        got = ::read(read_end.get(), &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    // The process's reaper, where one runs, may have taken the child first; either way it is gone.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof err)) return EIO;
    return err;
}

CONFINEMENT_SUPPORT ask_system()
{
    CONFINEMENT_SUPPORT s;
    s.mechanism = "Landlock";
    s.absence = "the kernel offers no Landlock";
    s.file_size_limit = true;
    long abi = ::syscall(CREATE_RULESET, nullptr, 0, CREATE_RULESET_VERSION);
    if (abi < 0) {
        // ENOSYS: a kernel (or an emulator) without it; EOPNOTSUPP: built in but off since the kernel's start.
        s.absent = errno == ENOSYS || errno == EOPNOTSUPP;
        if (!s.absent) s.refusal = posix::last_error();
        return s;
    }
    s.abi = static_cast<int>(abi);
    s.absent = false;
    s.refusal = try_restrict(s.abi);
    if (s.refusal != 0) return s;
    s.offered = true;
    s.files = true;
    s.truncation = s.abi >= 3;
    s.network = s.abi >= 4;
    s.device_control = s.abi >= 5;
    s.signals = s.abi >= 6;
    return s;
}

}  // namespace

const CONFINEMENT_SUPPORT& confinement_support()
{
    static std::once_flag once;
    static CONFINEMENT_SUPPORT support;
    std::call_once(once, [] { support = ask_system(); });
    return support;
}

int file_size_signal() { return SIGXFSZ; }

namespace posix {

void plan_confinement(const CONFINEMENT& confinement, CONFINEMENT_PLAN& plan)
{
    const CONFINEMENT_SUPPORT& support = confinement_support();
    plan = CONFINEMENT_PLAN{};
    plan.landlock = support.offered;
    plan.abi = support.abi;
    plan.network = confinement.network;
    plan.file_size_limit = confinement.file_size_limit;
    if (!plan.landlock) return;
    std::vector<std::uint64_t> access;
    auto add = [&](const std::string& path, std::uint64_t rights) {
        plan.paths.push_back(path);
        access.push_back(rights);
    };
    // Read and run: the system's programs, libraries and settings, wherever this system keeps them.
    for (const char* folder : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt"})
        add(folder, READ_AND_RUN);
    // Opened with O_TRUNC by any shell's "> /dev/null".
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/tty"})
        add(device, FS_READ_FILE | FS_WRITE_FILE | FS_TRUNCATE);
    for (const char* device : {"/dev/random", "/dev/urandom"}) add(device, FS_READ_FILE);
    // The task's own entry of /proc, opened in the child, where "self" is already the task: what a program (or a
    // sanitizer at its exit) reads of itself. Every other process's entry stays refused.
    add("/proc/self", FS_READ_FILE | FS_READ_DIR);
    for (const std::string& folder : confinement.read_folders) add(folder, READ_AND_RUN);
    // Everything in the slot but devices, which the task has no business making there.
    const std::uint64_t in_slot = (FS_ABI1 | FS_REFER | FS_TRUNCATE) & ~(FS_MAKE_CHAR | FS_MAKE_BLOCK);
    for (const std::string& folder : confinement.write_folders) add(folder, in_slot);
    for (std::size_t i = 0; i < plan.paths.size(); ++i) plan.rules.push_back({plan.paths[i].c_str(), access[i]});
}

int apply_confinement(const CONFINEMENT_PLAN& plan)
{
    if (plan.file_size_limit != 0) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return last_error();
        const rlim_t bound = static_cast<rlim_t>(plan.file_size_limit);
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bound) limit.rlim_max = bound;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return last_error();
    }
    if (!plan.landlock) return 0;
    std::size_t size = 0;
    const RULESET_ATTR attr = ruleset_for(plan.abi, plan.network, size);
    long created = ::syscall(CREATE_RULESET, &attr, size, 0U);
    if (created < 0) return last_error();
    const int ruleset = static_cast<int>(created);
    int err = 0;
    for (const CONFINEMENT_RULE& rule : plan.rules) {
        int fd = ::open(rule.path, O_PATH | O_CLOEXEC);
        // What this system does not have needs no rule; what the task may not reach has none.
        if (fd < 0) continue;
        struct stat st;
        PATH_BENEATH_ATTR beneath{rule.access & attr.handled_access_fs, fd};
        if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) beneath.allowed_access &= FS_FILE_RIGHTS;
        if (::syscall(ADD_RULE, ruleset, RULE_PATH_BENEATH, &beneath, 0U) != 0) err = last_error();
        ::close(fd);
        if (err != 0) break;
    }
    if (err == 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0) err = last_error();
    if (err == 0 && ::syscall(RESTRICT_SELF, ruleset, 0U) != 0) err = last_error();
    ::close(ruleset);
    return err;
}

}  // namespace posix

SYSTEM_ERROR try_loopback_connect(int port)
{
    posix::FD sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return posix::last_error();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : posix::last_error();
}

SYSTEM_ERROR open_loopback_listener(int& port, std::intptr_t& listener)
{
    posix::FD sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return posix::last_error();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sock.get(), 16) != 0)
        return posix::last_error();
    socklen_t length = sizeof address;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return posix::last_error();
    port = ntohs(address.sin_port);
    listener = sock.release();
    return 0;
}

void close_loopback_listener(std::intptr_t listener)
{
    if (listener >= 0) ::close(static_cast<int>(listener));
}

SYSTEM_ERROR try_signal_process(std::uint32_t id)
{
    if (id == 0 || id > static_cast<std::uint32_t>(INT32_MAX)) return ESRCH;
    return ::kill(static_cast<pid_t>(id), 0) == 0 ? 0 : posix::last_error();
}

}  // namespace platform
