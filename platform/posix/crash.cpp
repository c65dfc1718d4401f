// POSIX backend of the crash report: signal handlers on alternate stacks, /proc read with raw system calls, call
// stacks through the unwinder's backtrace() (loaded once at start-up), each thread dumping its own stack on a
// signal of its own. Nothing on the crash path allocates or takes a lock of the C library.
#include "platform/crash.h"

#include "platform/posix/alt_stack.h"
#include "platform/posix/posix.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <link.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>

namespace platform {

namespace {

// ---------------------------------------------------------------- small crash-safe helpers

pid_t own_tid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

long futex(std::atomic<int>* word, int op, int value, const struct timespec* timeout)
{
    return ::syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits while *word == value, at most until `deadline` (monotonic ms; negative: for ever).
void futex_wait_until(std::atomic<int>* word, int value, long long deadline)
{
    if (deadline < 0) {
        futex(word, FUTEX_WAIT_PRIVATE, value, nullptr);
        return;
    }
    long long left = deadline - monotonic_ms();
    if (left <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(left / 1000);
    ts.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    futex(word, FUTEX_WAIT_PRIVATE, value, &ts);
}

size_t text_length(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

void copy_text(char* out, size_t len, const char* in, size_t n)
{
    if (len == 0) return;
    if (n >= len) n = len - 1;
    memcpy(out, in, n);
    out[n] = '\0';
}

// Reads a whole (small) file with raw calls into buf, terminated. Its length, or -1.
long read_small_file(const char* path, char* buf, size_t len)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t used = 0;
    while (used + 1 < len) {
        ssize_t n = ::read(fd, buf + used, len - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    buf[used] = '\0';
    return static_cast<long>(used);
}

uint64_t parse_unsigned(const char*& p)
{
    uint64_t v = 0;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    return v;
}

int64_t parse_signed(const char*& p)
{
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (negative) ++p;
    int64_t v = static_cast<int64_t>(parse_unsigned(p));
    return negative ? -v : v;
}

// The number after "key" at the start of a line of text (as in "VmRSS:\t  1234 kB"); 0 when missing.
uint64_t value_after(const char* text, const char* key)
{
    size_t n = text_length(key);
    for (const char* line = text; *line != '\0';) {
        if (strncmp(line, key, n) == 0) {
            const char* p = line + n;
            return parse_unsigned(p);
        }
        const char* next = strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
    return 0;
}

void format_decimal(char* out, unsigned long v)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

// ---------------------------------------------------------------- state prepared at start-up

CRASH_HANDLER crash_handler = nullptr;
bool installed = false;
long clock_ticks = 100;      // sysconf(_SC_CLK_TCK), read at start-up
long utc_offset_seconds = 0; // the local zone's offset at start-up

const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// What each crash signal had before our handler: an application's handler for SIGFPE or SIGILL is called first.
struct sigaction previous_actions[sizeof crash_signals / sizeof crash_signals[0]];

int dump_signal()
{
    // One beside the one thread suspension uses; realtime signals are queued and unused by the rest of the system.
    return SIGRTMIN + 5;
}

// One crashed thread: its facts, registers and stack as its handler took them.
struct CRASHED_THREAD {
    std::atomic<pid_t> tid{0};
    std::atomic<int> ready{0};  // 1 once the facts are complete
    CRASH_FACTS facts;
    uintptr_t frames[CRASH_MAX_FRAMES];
    int frame_count = 0;
    CRASH_REGISTERS registers;
};
constexpr int max_crashed = 16;
CRASHED_THREAD crashed_threads[max_crashed];

// The one request at a time of the report for another thread's stack.
struct STACK_REQUEST {
    std::atomic<pid_t> target{0};
    std::atomic<int> done{0};  // 1 when the target has filled the frames
    uintptr_t frames[CRASH_MAX_FRAMES];
    std::atomic<int> frame_count{0};
};
STACK_REQUEST stack_request;

// ---------------------------------------------------------------- the crash itself

uintptr_t context_pc(const ucontext_t* uc)
{
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void context_registers(const ucontext_t* uc, CRASH_REGISTERS& out)
{
    out.count = 0;
#if defined(__x86_64__)
    static const char* const names[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",  "r9",
                                        "r10", "r11", "r12", "r13", "r14", "r15", "rip", "eflags"};
    static const int index[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        out.names[out.count] = names[i];
        out.values[out.count++] = static_cast<uint64_t>(uc->uc_mcontext.gregs[index[i]]);
    }
#elif defined(__i386__)
    static const char* const names[] = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp", "eip", "eflags"};
    static const int index[] = {REG_EAX, REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP, REG_ESP, REG_EIP,
                                REG_EFL};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        out.names[out.count] = names[i];
        out.values[out.count++] = static_cast<uint64_t>(static_cast<uint32_t>(uc->uc_mcontext.gregs[index[i]]));
    }
#else
    (void)uc;
#endif
}

// What the faulting access tried, from the page fault's error code where the processor gives one.
CRASH_ACCESS context_access(const ucontext_t* uc)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned long error = static_cast<unsigned long>(uc->uc_mcontext.gregs[REG_ERR]);
    if (error & 0x10) return CRASH_ACCESS_EXECUTE;
    return (error & 0x2) ? CRASH_ACCESS_WRITE : CRASH_ACCESS_READ;
#else
    (void)uc;
    return CRASH_ACCESS_UNKNOWN;
#endif
}

// The code a signal reports as: the nearest Windows exception, or 0x40000015 (the code with which Windows ends a
// program that aborted) for SIGABRT and anything without a nearer one; its name is "Unknown exception".
constexpr uint32_t code_without_nearer_one = 0x40000015;

uint32_t code_of(int sig, int si_code)
{
    switch (sig) {
    case SIGSEGV: return 0xC0000005;
    case SIGBUS: return si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL: return (si_code == ILL_PRVOPC || si_code == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
        switch (si_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: return code_without_nearer_one;
        }
    default: return code_without_nearer_one;
    }
}

// backtrace() from a handler: the handler's own frames and the signal trampoline come first; the thread's
// stack starts at the interrupted instruction.
int stack_from_handler(uintptr_t pc, uintptr_t* out, int max)
{
    void* raw[CRASH_MAX_FRAMES + 8];
    int n = backtrace(raw, CRASH_MAX_FRAMES + 8);
    int first = 0;
    for (int i = 0; i < n; ++i) {
        if (reinterpret_cast<uintptr_t>(raw[i]) == pc) {
            first = i;
            break;
        }
    }
    int count = 0;
    if (first == 0 && n > 0 && reinterpret_cast<uintptr_t>(raw[0]) != pc) {
        // The unwinder did not see through the signal frame: the interrupted instruction alone is still known.
        out[count++] = pc;
        return count;
    }
    for (int i = first; i < n && count < max; ++i) out[count++] = reinterpret_cast<uintptr_t>(raw[i]);
    return count;
}

CRASHED_THREAD* claim_crashed_slot(pid_t tid)
{
    for (CRASHED_THREAD& slot : crashed_threads) {
        pid_t expected = 0;
        if (slot.tid.load() == tid) return &slot;
        if (slot.tid.compare_exchange_strong(expected, tid)) return &slot;
    }
    return nullptr;
}

const CRASHED_THREAD* find_crashed(uint32_t tid)
{
    for (const CRASHED_THREAD& slot : crashed_threads)
        if (static_cast<uint32_t>(slot.tid.load()) == tid && slot.ready.load()) return &slot;
    return nullptr;
}

int slot_index(int sig)
{
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i)
        if (crash_signals[i] == sig) return static_cast<int>(i);
    return -1;
}

// An application's handler that was there before ours: true when it returned (it did not leave by longjmp).
bool call_application_handler(int sig, siginfo_t* info, void* uc)
{
    if (sig != SIGFPE && sig != SIGILL) return false;
    int index = slot_index(sig);
    if (index < 0) return false;
    const struct sigaction& previous = previous_actions[index];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction == nullptr) return false;
        previous.sa_sigaction(sig, info, uc);
        return true;
    }
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN || previous.sa_handler == nullptr) return false;
    previous.sa_handler(sig);
    return true;
}

void crash_signal_handler(int sig, siginfo_t* info, void* context)
{
    int saved_errno = errno;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    // The application's own handler goes first; returning from it would run the faulting instruction again, so a
    // return counts as declining the crash.
    call_application_handler(sig, info, context);

    pid_t tid = own_tid();
    CRASHED_THREAD* slot = claim_crashed_slot(tid);
    if (slot == nullptr || slot->ready.load() || crash_handler == nullptr) {
        // A crash inside the crash path of this same thread (or no room left): end as the crash would.
        CRASH_FACTS facts;
        facts.signal_number = sig;
        crash_end_process(facts, false, 0);
    }
    CRASH_FACTS& facts = slot->facts;
    facts.signal_number = sig;
    facts.signal_code = info != nullptr ? info->si_code : 0;
    facts.code = code_of(sig, facts.signal_code);
    facts.address = uc != nullptr ? context_pc(uc) : 0;
    facts.thread_id = static_cast<uint32_t>(tid);
    facts.context = context;
    bool fault = info != nullptr && (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR) && sig == SIGSEGV;
    if (sig == SIGSEGV && info != nullptr) {
        facts.access_address = reinterpret_cast<uintptr_t>(info->si_addr);
        facts.access = fault && uc != nullptr ? context_access(uc) : CRASH_ACCESS_UNKNOWN;
    }
    if (uc != nullptr) context_registers(uc, slot->registers);
    slot->frame_count = stack_from_handler(facts.address, slot->frames, CRASH_MAX_FRAMES);
    slot->ready.store(1);
    errno = saved_errno;
    crash_handler(facts);
    // The handler does not return; should it, the process still ends as the crash would have ended it.
    crash_end_process(facts, false, 0);
}

void dump_signal_handler(int, siginfo_t*, void* context)
{
    int saved_errno = errno;
    pid_t tid = own_tid();
    if (stack_request.target.load() == tid && stack_request.done.load() == 0) {
        const ucontext_t* uc = static_cast<const ucontext_t*>(context);
        int n = stack_from_handler(uc != nullptr ? context_pc(uc) : 0, stack_request.frames, CRASH_MAX_FRAMES);
        stack_request.frame_count.store(n);
        stack_request.done.store(1);
        futex(&stack_request.done, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    }
    errno = saved_errno;
}

// ---------------------------------------------------------------- /proc

// The tids of /proc/self/task, read with getdents64 (opendir allocates).
int list_task_ids(uint32_t* out, int max)
{
    int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    alignas(8) static char entries[8192];
    int count = 0;
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            memcpy(&reclen, entries + at + 16, sizeof reclen);
            const char* name = entries + at + 19;
            if (name[0] >= '0' && name[0] <= '9' && count < max) {
                const char* p = name;
                out[count++] = static_cast<uint32_t>(parse_unsigned(p));
            }
            at += reclen;
        }
    }
    ::close(fd);
    return count;
}

// The fields of a stat line after the command's closing parenthesis, which may itself hold blanks and ')'.
const char* after_command(const char* stat)
{
    const char* close = nullptr;
    for (const char* p = stat; *p != '\0'; ++p)
        if (*p == ')') close = p;
    return close != nullptr ? close + 1 : stat;
}

// Field `n` (1-based, as proc(5) numbers them) of a stat line; the text from there.
const char* stat_field(const char* stat, int n)
{
    const char* p = after_command(stat);  // field 3 follows
    int field = 3;
    while (*p == ' ') ++p;
    while (field < n && *p != '\0') {
        while (*p != ' ' && *p != '\0') ++p;
        while (*p == ' ') ++p;
        ++field;
    }
    return p;
}

int priority_of_nice(int64_t nice, uint64_t policy)
{
    if (policy == 5) return -15;  // SCHED_IDLE, as a lowered thread runs
    if (nice >= 19) return -15;
    if (nice > 5) return -2;
    if (nice > 0) return -1;
    if (nice == 0) return 0;
    if (nice >= -5) return 1;
    if (nice > -20) return 2;
    return 15;
}

void describe_task(uint32_t tid, CRASH_THREAD_FACTS& out)
{
    out = CRASH_THREAD_FACTS();
    out.thread_id = tid;
    char path[64] = "/proc/self/task/";
    format_decimal(path + text_length(path), tid);
    size_t at = text_length(path);
    copy_text(path + at, sizeof path - at, "/stat", 5);
    char stat[1024];
    if (read_small_file(path, stat, sizeof stat) <= 0) return;
    const char* p = stat_field(stat, 3);
    char state = *p;
    // Linux's states in the Windows terms the report names: running, waiting (for what, as near as it goes),
    // ended.
    switch (state) {
    case 'R': out.state = 2; break;
    case 'S':
    case 'I': out.state = 5, out.wait_reason = 6; break;   // UserRequest
    case 'D': out.state = 5, out.wait_reason = 0; break;   // Executive
    case 'T':
    case 't': out.state = 5, out.wait_reason = 5; break;   // Suspended
    case 'Z':
    case 'X': out.state = 4; break;
    default: out.state = 7; break;                          // Unknown
    }
    p = stat_field(stat, 14);
    uint64_t utime = parse_unsigned(p);
    uint64_t stime = parse_unsigned(p);
    p = stat_field(stat, 18);
    int64_t priority = parse_signed(p);
    int64_t nice = parse_signed(p);
    p = stat_field(stat, 41);
    uint64_t policy = parse_unsigned(p);
    out.user_time = static_cast<double>(utime) / static_cast<double>(clock_ticks);
    out.kernel_time = static_cast<double>(stime) / static_cast<double>(clock_ticks);
    out.base_priority = static_cast<int>(priority);
    out.priority = priority_of_nice(nice, policy);
}

// Civil date of a day count since 1970-01-01 (the proleptic Gregorian calendar).
void civil_from_days(long long z, int& year, int& month, int& day)
{
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

// ---------------------------------------------------------------- symbol names from the module's file

// The modules of the last listing, for the name look-ups that follow it.
constexpr int max_known_modules = 256;
CRASH_MODULE known_modules[max_known_modules];
int known_module_count = 0;

bool read_at(int fd, void* out, size_t len, off_t at)
{
    char* p = static_cast<char*>(out);
    while (len > 0) {
        ssize_t n = ::pread(fd, p, len, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// The function symbol of the module's file (its full symbol table, else its dynamic one) that holds the
// address `offset` bytes from the module's start. Read with raw calls from the file itself: the loader's own
// look-up (dladdr) takes the loader's lock, which a crashed thread may hold.
bool symbol_from_file(const char* path, uintptr_t offset, char* name, size_t len, uintptr_t& displacement)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    ElfW(Ehdr) header;
    static ElfW(Shdr) sections[256];
    static ElfW(Phdr) segments[64];
    static ElfW(Sym) symbols[256];
    if (read_at(fd, &header, sizeof header, 0) && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) && header.e_shnum <= 256 &&
        header.e_phnum <= 64 && header.e_shentsize == sizeof(ElfW(Shdr)) &&
        header.e_phentsize == sizeof(ElfW(Phdr)) &&
        read_at(fd, sections, sizeof(ElfW(Shdr)) * header.e_shnum, static_cast<off_t>(header.e_shoff)) &&
        read_at(fd, segments, sizeof(ElfW(Phdr)) * header.e_phnum, static_cast<off_t>(header.e_phoff))) {
        // The module's start in memory is its first loaded page: addresses in the file count from there.
        uintptr_t lowest = UINTPTR_MAX;
        for (int i = 0; i < header.e_phnum; ++i)
            if (segments[i].p_type == PT_LOAD && segments[i].p_vaddr < lowest) lowest = segments[i].p_vaddr;
        if (lowest == UINTPTR_MAX) lowest = 0;
        uintptr_t address = (lowest & ~static_cast<uintptr_t>(0xFFF)) + offset;
        int table = -1;
        for (int i = 0; i < header.e_shnum; ++i)
            if (sections[i].sh_type == SHT_SYMTAB) table = i;
        if (table < 0)
            for (int i = 0; i < header.e_shnum; ++i)
                if (sections[i].sh_type == SHT_DYNSYM) table = i;
        if (table >= 0 && sections[table].sh_link < header.e_shnum && sections[table].sh_entsize == sizeof(ElfW(Sym))) {
            const ElfW(Shdr)& syms = sections[table];
            const ElfW(Shdr)& strings = sections[syms.sh_link];
            size_t total = syms.sh_size / sizeof(ElfW(Sym));
            uintptr_t best_value = 0;
            ElfW(Word) best_name = 0;
            for (size_t first = 0; first < total; first += 256) {
                size_t n = total - first < 256 ? total - first : 256;
                if (!read_at(fd, symbols, n * sizeof(ElfW(Sym)),
                             static_cast<off_t>(syms.sh_offset + first * sizeof(ElfW(Sym)))))
                    break;
                for (size_t i = 0; i < n; ++i) {
                    const ElfW(Sym)& sym = symbols[i];
                    int type = sym.st_info & 0xf;  // the type half of st_info, the same for both classes
                    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF) continue;
                    uintptr_t value = static_cast<uintptr_t>(sym.st_value);
                    if (address < value || (sym.st_size != 0 && address - value >= sym.st_size)) continue;
                    if (!found || value > best_value) {
                        found = true;
                        best_value = value;
                        best_name = sym.st_name;
                    }
                }
            }
            if (found && len > 0) {
                size_t room = len - 1;
                size_t available = best_name < strings.sh_size ? strings.sh_size - best_name : 0;
                if (room > available) room = available;
                found = room > 0 && read_at(fd, name, room, static_cast<off_t>(strings.sh_offset + best_name));
                if (found) {
                    name[room] = '\0';
                    for (size_t i = 0; i < room; ++i)
                        if (name[i] == '\0') break;
                    displacement = address - best_value;
                }
            }
        }
    }
    ::close(fd);
    return found && name[0] != '\0';
}

}  // namespace

// ---------------------------------------------------------------- the interface

int crash_handlers_install(CRASH_HANDLER handler)
{
    crash_handler = handler;
    if (installed) return 0;

    clock_ticks = sysconf(_SC_CLK_TCK);
    if (clock_ticks <= 0) clock_ticks = 100;
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) utc_offset_seconds = local.tm_gmtoff;
    // The unwinder is loaded and its first-call allocations done now, not after a crash.
    void* warm[4];
    backtrace(warm, 4);

    posix::keep_alt_stack_for_this_thread();

    struct sigaction action {};
    action.sa_sigaction = crash_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i) {
        if (sigaction(crash_signals[i], &action, &previous_actions[i]) != 0) return errno;
        // An earlier handler of ours (a second start) is no application handler.
        if ((previous_actions[i].sa_flags & SA_SIGINFO) && previous_actions[i].sa_sigaction == crash_signal_handler)
            previous_actions[i].sa_handler = SIG_DFL, previous_actions[i].sa_flags = 0;
    }
    struct sigaction dump {};
    dump.sa_sigaction = dump_signal_handler;
    dump.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    if (sigaction(dump_signal(), &dump, nullptr) != 0) return errno;
    installed = true;
    return 0;
}

bool crash_reports_supported()
{
    return true;
}

void crash_shield_this_thread()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : crash_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool crash_invalid_parameter(const char*, const char*, const char*, unsigned)
{
    return false;
}

void crash_write(const char* text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void crash_local_time_of(double seconds, CRASH_TIME& out)
{
    long long t = static_cast<long long>(seconds) + utc_offset_seconds;
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long rest = t - days * 86400;
    civil_from_days(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest % 3600 / 60);
    out.second = static_cast<int>(rest % 60);
}

void crash_local_time_now(CRASH_TIME& out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    crash_local_time_of(static_cast<double>(ts.tv_sec), out);
}

void crash_process_stats(CRASH_PROCESS_STATS& out)
{
    out = CRASH_PROCESS_STATS();
    static char text[8192];
    if (read_small_file("/proc/self/io", text, sizeof text) > 0) {
        out.read_bytes = value_after(text, "rchar:");
        out.write_bytes = value_after(text, "wchar:");
        out.read_operations = value_after(text, "syscr:");
        out.write_operations = value_after(text, "syscw:");
    }
    if (read_small_file("/proc/self/status", text, sizeof text) > 0) {
        out.virtual_size = value_after(text, "VmSize:") * 1024;
        out.peak_virtual_size = value_after(text, "VmPeak:") * 1024;
        out.working_set = value_after(text, "VmRSS:") * 1024;
        out.peak_working_set = value_after(text, "VmHWM:") * 1024;
        out.pagefile_usage = value_after(text, "VmSwap:") * 1024;
        out.peak_pagefile_usage = out.pagefile_usage;
    }
    if (read_small_file("/proc/self/stat", text, sizeof text) > 0) {
        const char* p = stat_field(text, 10);
        uint64_t minor = parse_unsigned(p);
        p = stat_field(text, 12);
        uint64_t major = parse_unsigned(p);
        out.page_faults = minor + major;
    }
}

int crash_list_threads(CRASH_THREAD_FACTS* out, int max)
{
    static uint32_t ids[1024];
    int n = list_task_ids(ids, max < 1024 ? max : 1024);
    for (int i = 0; i < n; ++i) describe_task(ids[i], out[i]);
    return n;
}

int crash_list_modules(CRASH_MODULE* out, int max)
{
    // /proc/self/maps, line by line through a small window: one module per file, from its first mapping to the
    // end of its last.
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static char window[16384];
    static char exe[512];
    ssize_t exe_len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[exe_len > 0 ? exe_len : 0] = '\0';
    size_t used = 0;
    int count = 0;
    bool at_end = false;
    while (!at_end || used > 0) {
        if (!at_end && used < sizeof window) {
            ssize_t n = ::read(fd, window + used, sizeof window - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) at_end = true;
            else used += static_cast<size_t>(n);
        }
        char* newline = static_cast<char*>(memchr(window, '\n', used));
        if (newline == nullptr) {
            if (at_end || used == sizeof window) used = 0;  // a last line without end, or one too long: dropped
            continue;
        }
        *newline = '\0';
        // "start-end perms offset dev inode path"
        const char* p = window;
        uintptr_t start = 0, end = 0;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))
            start = start * 16 + static_cast<uintptr_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10), ++p;
        if (*p == '-') ++p;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))
            end = end * 16 + static_cast<uintptr_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10), ++p;
        for (int field = 0; field < 4 && *p != '\0'; ++field) {
            while (*p == ' ') ++p;
            while (*p != ' ' && *p != '\0') ++p;
        }
        while (*p == ' ') ++p;
        if (*p == '/') {
            CRASH_MODULE* module = count > 0 && strcmp(out[count - 1].path, p) == 0 ? &out[count - 1] : nullptr;
            if (module != nullptr) {
                if (end > module->base) module->size = end - module->base;
            } else if (count < max) {
                module = &out[count++];
                module->base = start;
                module->size = end - start;
                copy_text(module->path, sizeof module->path, p, text_length(p));
            }
        }
        size_t line = static_cast<size_t>(newline - window) + 1;
        memmove(window, window + line, used - line);
        used -= line;
    }
    ::close(fd);
    // The program first.
    for (int i = 1; i < count; ++i) {
        if (strcmp(out[i].path, exe) == 0) {
            CRASH_MODULE program = out[i];
            for (int j = i; j > 0; --j) out[j] = out[j - 1];
            out[0] = program;
            break;
        }
    }
    known_module_count = 0;
    for (int i = 0; i < count && i < max_known_modules; ++i) known_modules[known_module_count++] = out[i];
    return count;
}

int crash_thread_stack(uint32_t thread_id, uintptr_t* frames, int max, int timeout_ms)
{
    if (max > CRASH_MAX_FRAMES) max = CRASH_MAX_FRAMES;
    const CRASHED_THREAD* crashed = find_crashed(thread_id);
    if (crashed != nullptr) {
        int n = crashed->frame_count < max ? crashed->frame_count : max;
        for (int i = 0; i < n; ++i) frames[i] = crashed->frames[i];
        return n;
    }
    if (static_cast<pid_t>(thread_id) == own_tid()) return 0;
    stack_request.done.store(0);
    stack_request.frame_count.store(0);
    stack_request.target.store(static_cast<pid_t>(thread_id));
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(thread_id), dump_signal()) != 0) {
        stack_request.target.store(0);
        return 0;
    }
    long long deadline = monotonic_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    while (stack_request.done.load() == 0 && monotonic_ms() < deadline)
        futex_wait_until(&stack_request.done, 0, deadline);
    stack_request.target.store(0);
    if (stack_request.done.load() == 0) return 0;
    int n = stack_request.frame_count.load();
    if (n > max) n = max;
    for (int i = 0; i < n; ++i) frames[i] = stack_request.frames[i];
    return n;
}

void crash_thread_registers(uint32_t thread_id, CRASH_REGISTERS& out)
{
    const CRASHED_THREAD* crashed = find_crashed(thread_id);
    if (crashed == nullptr) {
        out.count = 0;
        return;
    }
    out = crashed->registers;
}

bool crash_symbols_start(const char*)
{
    return true;
}

bool crash_symbol_name(uintptr_t pc, char* name, size_t len, uintptr_t& displacement)
{
    for (int i = 0; i < known_module_count; ++i) {
        const CRASH_MODULE& module = known_modules[i];
        if (pc >= module.base && pc - module.base < module.size)
            return symbol_from_file(module.path, pc - module.base, name, len, displacement);
    }
    return false;
}

bool crash_symbol_line(uintptr_t, char*, size_t, unsigned&)
{
    return false;
}

void crash_foreground_window(CRASH_WINDOW& out)
{
    out = CRASH_WINDOW();
}

void crash_end_process(const CRASH_FACTS& facts, bool use_status, int status)
{
    if (use_status) _exit(status & 0xff);
    int sig = facts.signal_number;
    if (sig > 0) {
        // The signal's default action ends the whole process, so the parent sees the death by that signal.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(sig, &default_action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::syscall(SYS_tgkill, ::getpid(), own_tid(), sig);
        // A signal whose default is to go on (none of ours) must still end the process.
    }
    _exit(128 + (sig > 0 ? sig : SIGABRT));
}

namespace {
// Signalled events bump it, so that one futex word serves any number of events and waits on two of them.
std::atomic<int> event_generation{0};
}  // namespace

int CRASH_EVENT::create()
{
    return 0;
}

void CRASH_EVENT::signal()
{
    state_.store(1);
    event_generation.fetch_add(1);
    futex(&event_generation, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool CRASH_EVENT::wait(int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    for (;;) {
        int generation = event_generation.load();
        if (state_.exchange(0) == 1) return true;
        if (deadline >= 0 && monotonic_ms() >= deadline) return false;
        futex_wait_until(&event_generation, generation, deadline);
    }
}

void CRASH_EVENT::close()
{
    state_.store(0);
}

CRASH_WAIT crash_wait_either(CRASH_EVENT& first, CRASH_EVENT& second, int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    for (;;) {
        int generation = event_generation.load();
        if (first.state_.exchange(0) == 1) return CRASH_WAIT_FIRST;
        if (second.state_.exchange(0) == 1) return CRASH_WAIT_SECOND;
        if (deadline >= 0 && monotonic_ms() >= deadline) return CRASH_WAIT_TIMEOUT;
        futex_wait_until(&event_generation, generation, deadline);
    }
}

}  // namespace platform
