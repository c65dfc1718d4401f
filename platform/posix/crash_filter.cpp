// The POSIX crash entries: handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on alternate stacks, each
// crashed thread taking its own facts, registers and stack (the unwinder's backtrace(), loaded once at start-up),
// and a signal of its own on which any other thread dumps its stack for the report.
#include "platform/clock.h"
#include "platform/crash.h"

#include "platform/posix/alt_stack.h"
#include "platform/posix/crash_internal.h"
#include "platform/posix/posix.h"
#include "platform/posix/shared_memory_faults.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#if defined(__aarch64__)
#include <asm/sigcontext.h>
#endif

namespace platform {

using posix::CRASHED_THREAD;
using posix::futex;
using posix::own_tid;

namespace {

// ---------------------------------------------------------------- state prepared at start-up

CRASH_HANDLER crash_handler = nullptr;
bool installed = false;

const int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// What each crash signal had before our handler: an application's handler for SIGFPE or SIGILL is called first.
struct sigaction previous_actions[sizeof crash_signals / sizeof crash_signals[0]];

int dump_signal()
{
    // One beside the one thread suspension uses; realtime signals are queued and unused by the rest of the system.
    return SIGRTMIN + 5;
}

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
    static const char* const names[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",
                                        "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "eflags"};
    static const int index[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        out.names[out.count] = names[i];
        out.values[out.count++] = static_cast<uint64_t>(uc->uc_mcontext.gregs[index[i]]);
    }
#elif defined(__i386__)
    static const char* const names[] = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp", "eip", "eflags"};
    static const int index[] = {REG_EAX, REG_EBX, REG_ECX, REG_EDX, REG_ESI,
                                REG_EDI, REG_EBP, REG_ESP, REG_EIP, REG_EFL};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        out.names[out.count] = names[i];
        out.values[out.count++] = static_cast<uint64_t>(static_cast<uint32_t>(uc->uc_mcontext.gregs[index[i]]));
    }
#elif defined(__aarch64__)
    static const char* const names[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",
                                        "x9",  "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17",
                                        "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26",
                                        "x27", "x28", "x29", "x30", "sp",  "pc",  "pstate"};
    static_assert(sizeof names / sizeof names[0] <= sizeof out.names / sizeof out.names[0],
                  "every register of the report has a place");
    for (int i = 0; i < 31; ++i) {
        out.names[out.count] = names[i];
        out.values[out.count++] = static_cast<uint64_t>(uc->uc_mcontext.regs[i]);
    }
    const uint64_t rest[] = {static_cast<uint64_t>(uc->uc_mcontext.sp), static_cast<uint64_t>(uc->uc_mcontext.pc),
                             static_cast<uint64_t>(uc->uc_mcontext.pstate)};
    for (int i = 0; i < 3; ++i) {
        out.names[out.count] = names[31 + i];
        out.values[out.count++] = rest[i];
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
#elif defined(__aarch64__)
    // The kernel puts the fault's syndrome among the records after the registers; an emulator may leave it out.
    const unsigned char* record = reinterpret_cast<const unsigned char*>(uc->uc_mcontext.__reserved);
    const unsigned char* end = record + sizeof uc->uc_mcontext.__reserved;
    while (record + sizeof(_aarch64_ctx) <= end) {
        _aarch64_ctx head;
        memcpy(&head, record, sizeof head);
        if (head.magic == 0 || head.size < sizeof head || head.size > static_cast<size_t>(end - record)) break;
        if (head.magic == ESR_MAGIC && head.size >= sizeof(esr_context)) {
            esr_context esr;
            memcpy(&esr, record, sizeof esr);
            uint64_t exception_class = (esr.esr >> 26) & 0x3f;
            if (exception_class == 0x20 || exception_class == 0x21) return CRASH_ACCESS_EXECUTE;
            if (exception_class == 0x24 || exception_class == 0x25)
                return (esr.esr & (1u << 6)) ? CRASH_ACCESS_WRITE : CRASH_ACCESS_READ;
            return CRASH_ACCESS_UNKNOWN;
        }
        record += head.size;
    }
    return CRASH_ACCESS_UNKNOWN;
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

const char* signal_name_of(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// A signal that a process sent rather than one the kernel raised for a fault of this thread. abort() sends
// SIGABRT to its own process, which stays the program's own ending, as it always was.
bool sent_by_a_process(int sig, const siginfo_t* info)
{
    if (info == nullptr || info->si_code > 0) return false;
    return !(sig == SIGABRT && info->si_pid == ::getpid());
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
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN || previous.sa_handler == nullptr)
        return false;
    previous.sa_handler(sig);
    return true;
}

void crash_signal_handler(int sig, siginfo_t* info, void* context)
{
    int saved_errno = errno;
    // A client that cuts its segment short between the size check and an access is no crash of this process.
    if (shm_take_fault(sig, info)) {
        errno = saved_errno;
        return;
    }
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
        crash_end_process(facts, CRASH_END::AS_THE_CRASH, 0);
    }
    CRASH_FACTS& facts = slot->facts;
    facts.signal_number = sig;
    facts.signal_code = info != nullptr ? info->si_code : 0;
    facts.code = code_of(sig, facts.signal_code);
    facts.address = uc != nullptr ? context_pc(uc) : 0;
    facts.thread_id = static_cast<uint32_t>(tid);
    facts.context = context;
    facts.signal_name = signal_name_of(sig);
    facts.sent = sent_by_a_process(sig, info);
    if (facts.sent) {
        facts.sender_pid = static_cast<uint32_t>(info->si_pid);
        facts.sender_uid = static_cast<uint32_t>(info->si_uid);
    }
    bool fault = !facts.sent && info != nullptr && (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR) &&
        sig == SIGSEGV;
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
    crash_end_process(facts, CRASH_END::AS_THE_CRASH, 0);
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

}  // namespace

namespace posix {

const CRASHED_THREAD* find_crashed(uint32_t tid)
{
    for (const CRASHED_THREAD& slot : crashed_threads)
        if (static_cast<uint32_t>(slot.tid.load()) == tid && slot.ready.load()) return &slot;
    return nullptr;
}

// Has the thread dump its own stack from the dump signal's handler; waits up to `timeout_ms` for it.
int request_thread_stack(uint32_t thread_id, uintptr_t* frames, int max, int timeout_ms)
{
    stack_request.done.store(0);
    stack_request.frame_count.store(0);
    stack_request.target.store(static_cast<pid_t>(thread_id));
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(thread_id), dump_signal()) != 0) {
        stack_request.target.store(0);
        return 0;
    }
    long long deadline = monotonic_milliseconds() + (timeout_ms < 0 ? 0 : timeout_ms);
    while (stack_request.done.load() == 0 && monotonic_milliseconds() < deadline)
        posix::futex_wait_until(&stack_request.done, 0, deadline);
    stack_request.target.store(0);
    if (stack_request.done.load() == 0) return 0;
    int n = stack_request.frame_count.load();
    if (n > max) n = max;
    for (int i = 0; i < n; ++i) frames[i] = stack_request.frames[i];
    return n;
}

}  // namespace posix

int crash_handlers_install(CRASH_HANDLER handler)
{
    crash_handler = handler;
    if (installed) return 0;

    posix::clock_ticks = sysconf(_SC_CLK_TCK);
    if (posix::clock_ticks <= 0) posix::clock_ticks = 100;
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) posix::utc_offset_seconds = local.tm_gmtoff;
    // The unwinder is loaded and its first-call allocations done now, not after a crash.
    void* warm[4];
    backtrace(warm, 4);

    posix::keep_alt_stack_for_this_thread();

    struct sigaction action {};
    action.sa_sigaction = crash_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i) {
        if (sigaction(crash_signals[i], &action, &previous_actions[i]) != 0) return posix::last_error();
        // An earlier handler of ours (a second start) is no application handler.
        if ((previous_actions[i].sa_flags & SA_SIGINFO) && previous_actions[i].sa_sigaction == crash_signal_handler)
            previous_actions[i].sa_handler = SIG_DFL, previous_actions[i].sa_flags = 0;
    }
    struct sigaction dump {};
    dump.sa_sigaction = dump_signal_handler;
    dump.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    if (sigaction(dump_signal(), &dump, nullptr) != 0) return posix::last_error();
    installed = true;
    return 0;
}

void crash_shield_this_thread()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : crash_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool crash_invalid_parameter(const char*, const char*, const char*, unsigned) { return false; }

}  // namespace platform
