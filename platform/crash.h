// What a crash report needs from the system: catching the crash on the crashing thread, the facts of the process
// and of its threads, each thread's call stack, the loaded modules, and writing and ending without the C library.
// A function marked "crash-safe" allocates nothing and takes no lock of the C library, so that it may run after
// any thread has crashed, even one that held the allocator's lock or a stream's lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/errors.h"

namespace platform {

// What the faulting access tried, when the system says.
enum CRASH_ACCESS {
    CRASH_ACCESS_UNKNOWN,
    CRASH_ACCESS_READ,
    CRASH_ACCESS_WRITE,
    CRASH_ACCESS_EXECUTE,
};

// One crash as the crashing thread met it. Lives in the platform's own storage, never on the crashed stack.
struct CRASH_FACTS {
    uint32_t code = 0;      // Windows: the exception code; POSIX: the nearest Windows code for the signal
                            // and its si_code (see the backend)
    uintptr_t address = 0;  // the instruction that faulted or raised
    CRASH_ACCESS access = CRASH_ACCESS_UNKNOWN;  // for an access violation
    uintptr_t access_address = 0;                // the data address of an access violation
    int signal_number = 0;          // POSIX: the signal caught; Windows: the C signal an exception maps to, or 0
    int signal_code = 0;            // POSIX: si_code; Windows: 0
    uint32_t thread_id = 0;         // the crashing thread, as current_thread_id() names it
    const void* context = nullptr;  // the system's record of the crash (Windows: EXCEPTION_POINTERS*; POSIX: the
                                    // ucontext_t*), valid while the crashing thread waits
    char module_name[256] = {};     // Windows delay-load failures: the module and the procedure; else empty
    char procedure_name[256] = {};
    // POSIX: another process sent the signal (kill, sigqueue; si_code says so), so nothing in this process
    // faulted and `code`, `address` and `access` tell nothing of a fault. Windows: always false.
    bool sent = false;
    uint32_t sender_pid = 0;  // when sent: the process that sent it, and its real user
    uint32_t sender_uid = 0;
    const char* signal_name = "";  // POSIX: "SIGSEGV" and the like, a static text; Windows: empty
};

// Called on the crashing thread, after any application signal handler (see crash_handlers_install) declined the
// crash. It must not return (it waits for the report or ends the process).
typedef void (*CRASH_HANDLER)(CRASH_FACTS& facts);

// Installs the process's crash handlers and prepares everything the crash path will call, so that nothing is
// loaded or allocated for the first time after a crash. POSIX: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT on an alternate signal stack (the calling thread gets one now; threads of thread_start get their own);
// a handler of the application that was installed before for SIGFPE or SIGILL is called first: when it leaves by
// longjmp the process goes on, when it returns the crash is reported (running the faulting instruction again
// would fault for ever). Windows: the unhandled-exception filter (mapping exceptions to the application's C signal
// handlers), a SIGABRT handler and the runtime library's invalid-parameter handler. Both: std::terminate reaches
// the handler through abort(). Later calls only replace the handler. 0, or the platform's error number.
[[nodiscard]] SYSTEM_ERROR crash_handlers_install(CRASH_HANDLER handler);

// Keeps crash signals sent to the whole process (kill) off the calling thread, so that they reach a thread that
// can report them (for the monitor itself). A fault of the thread's own still ends the process. Windows: nothing.
void crash_shield_this_thread();

// Windows' invalid-parameter handling as the report's tests can reach it: prints the two "ERROR:" lines with these
// texts and raises a breakpoint exception. POSIX: false (a fortified library check ends through SIGABRT instead).
bool crash_invalid_parameter(const char* expression, const char* function, const char* file, unsigned line);

// Writes `len` bytes to the standard error with the system's own call (write / WriteFile), retrying partial
// writes. Crash-safe.
void crash_write(const char* text, size_t len);

// A local date and time, broken down.
struct CRASH_TIME {
    int year;   // e.g. 2026
    int month;  // 1..12
    int day;    // 1..31
    int hour;
    int minute;
    int second;
};
// Now, in local time. Crash-safe (POSIX: with the offset from UTC taken when the handlers were installed).
void crash_local_time_now(CRASH_TIME& out);
// `seconds` since 1970 in local time, the same way. Crash-safe.
void crash_local_time_of(double seconds, CRASH_TIME& out);

// The process's statistics; what the system does not tell stays 0. Crash-safe.
struct CRASH_PROCESS_STATS {
    uint64_t read_operations;  // I/O operations
    uint64_t write_operations;
    uint64_t other_operations;
    uint64_t read_bytes;  // I/O transfers
    uint64_t write_bytes;
    uint64_t other_bytes;
    uint64_t paged_pool;  // pool usage now and at its peak (Windows only)
    uint64_t peak_paged_pool;
    uint64_t nonpaged_pool;
    uint64_t peak_nonpaged_pool;
    uint64_t virtual_size;  // bytes of address space, now and at the peak
    uint64_t peak_virtual_size;
    uint64_t pagefile_usage;  // Windows: the page-file usage; POSIX: bytes swapped out
    uint64_t peak_pagefile_usage;
    uint64_t working_set;  // resident bytes, now and at the peak
    uint64_t peak_working_set;
    uint64_t page_faults;  // POSIX: minor plus major faults
};
void crash_process_stats(CRASH_PROCESS_STATS& out);

// One thread of the process as the system describes it; states, wait reasons and priorities in the Windows
// values the report's names are given for (POSIX maps its own onto them, see the backend).
struct CRASH_THREAD_FACTS {
    uint32_t thread_id;
    int state;           // 0 Initialized .. 7; 5 is Waiting
    int wait_reason;     // 0..19
    int priority;        // -15, -2, -1, 0, 1, 2, 15
    int base_priority;   // the system's own number
    double kernel_time;  // seconds
    double user_time;
    double wait_time;
};
// The process's threads now, at most `max` of them into `out`, in the system's order. Their number. Crash-safe.
int crash_list_threads(CRASH_THREAD_FACTS* out, int max);

// One loaded module (the program or a shared library / DLL).
struct CRASH_MODULE {
    uintptr_t base;  // where it is loaded; an offset in a frame is from here
    uintptr_t size;  // bytes mapped from its start
    char path[512];  // the file, cut to fit
};
// The process's modules now, at most `max` of them, the program first where the system tells. Crash-safe.
int crash_list_modules(CRASH_MODULE* out, int max);

// Room for one call stack.
constexpr int CRASH_MAX_FRAMES = 64;
// The call stack of one thread of the process, innermost first, as instruction addresses: frame 0 is the
// instruction the thread was at (the faulting one for the crashed thread), every later one a return address.
// The crashed thread's stack comes from its crash (taken on that thread before the handler ran); another thread's
// POSIX: the thread dumps its own on a signal, waited for at most `timeout_ms`; Windows: walked from its suspended
// context. The number of frames, 0 when none could be had. Crash-safe; never on the diagnostics' own threads.
int crash_thread_stack(uint32_t thread_id, uintptr_t* frames, int max, int timeout_ms);

// Registers of a thread for the report, as names and values; count 0 when not known.
struct CRASH_REGISTERS {
    int count;
    const char* names[40];  // static texts; 64-bit ARM has the most (x0 to x30, sp, pc, pstate)
    uint64_t values[40];
};
// The registers of the crashed thread from its crash, or of another thread where the platform can read them
// (Windows: the suspended context; POSIX: only the crashed thread's). Crash-safe.
void crash_thread_registers(uint32_t thread_id, CRASH_REGISTERS& out);

// The symbol engine (Windows DbgHelp), started once at start-up with the search path the report builds; POSIX:
// nothing to start. True when names can be looked up.
bool crash_symbols_start(const char* search_path);
// The name of the function holding `pc` and the offset of `pc` in it, as a best effort (POSIX: from the symbol
// table of the module's file, as stored there, read with raw calls, for a module of the last crash_list_modules);
// false when none is known. Crash-safe on POSIX; the report asks for each frame's name after writing the frame.
bool crash_symbol_name(uintptr_t pc, char* name, size_t len, uintptr_t& displacement);
// The source file and line of `pc`, where the symbol engine knows them (Windows with DWARF 4); false otherwise.
bool crash_symbol_line(uintptr_t pc, char* file, size_t len, unsigned& line);

// The foreground window's facts, for a report asked to describe it (Windows); POSIX: empty texts and zeros.
struct CRASH_WINDOW {
    char name[256];
    char class_name[256];
    uint32_t process_id;
    uint32_t thread_id;
};
// Loads what describing the window needs, for a report that will be asked to (Windows: user32, from the system
// folder); a report then loads nothing. True when ready; POSIX: true, with nothing to load.
bool crash_foreground_window_prepare();
// Empty until crash_foreground_window_prepare has succeeded.
void crash_foreground_window(CRASH_WINDOW& out);

// How crash_end_process ends the process.
enum class CRASH_END {
    AS_THE_CRASH,  // as the crash itself would have ended it (POSIX: the signal's default action, so the parent
                   // sees the signal; Windows: the exception code as the exit code)
    WITH_STATUS,   // with the status given (POSIX: its low 8 bits)
};
// Ends the process after a crash at once, `how` says with what; `status` counts only WITH_STATUS. Crash-safe; does
// not return.
[[noreturn]] void crash_end_process(const CRASH_FACTS& facts, CRASH_END how, int status);

// An auto-reset event between the threads of the process that a crashing thread may signal. signal() is
// crash-safe (POSIX: also in a signal handler); a waiter takes the signal and resets it.
class CRASH_EVENT {
public:
    CRASH_EVENT() = default;
    CRASH_EVENT(const CRASH_EVENT&) = delete;
    CRASH_EVENT& operator=(const CRASH_EVENT&) = delete;
    // Creates the OS object (Windows: an unnamed auto-reset event). 0 or the platform's error number.
    [[nodiscard]] SYSTEM_ERROR create();
    void signal();
    // Waits until signalled, at most `timeout_ms` (negative: for ever). True when the signal was taken.
    bool wait(int timeout_ms);
    // Closes the OS object; the event must have no waiter.
    void close();

    std::atomic<int> state_{0};  // POSIX: 1 while signalled
    void* object_ = nullptr;     // Windows: the event's handle
};
// Which event crash_wait_either took.
enum CRASH_WAIT {
    CRASH_WAIT_TIMEOUT = -1,  // neither within the time (Windows: also when the wait itself fails)
    CRASH_WAIT_FIRST = 0,
    CRASH_WAIT_SECOND = 1,
};
// Waits for either event, at most `timeout_ms` (negative: for ever).
[[nodiscard]] CRASH_WAIT crash_wait_either(CRASH_EVENT& first, CRASH_EVENT& second, int timeout_ms);

}  // namespace platform
