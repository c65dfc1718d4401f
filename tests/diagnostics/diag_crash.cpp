// diag_crash: starts the diagnostics as the runtime does, with one helper thread beside the main one, writes what
// the crash test needs to know into "probe.txt", and then crashes the way its one word says.
// Usage: diag_crash MODE   (the modes are the names in the table at the end)
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "diagnostics/thread_list.h"
#include "platform/crash.h"
#include "platform/crash_testing.h"
#include "platform/thread.h"
#include "platform/thread_control.h"

namespace {

// The runtime's flag word.
constexpr int runtime_flags = 0x227;

std::atomic<uint32_t> helper_id{0};
std::atomic<int> helper_go{0};

// The crashing functions are never inlined, so that each one is a frame of its own in the report.
#define CRASH_FUNCTION __attribute__((noinline)) void

// Read through a volatile pointer, so that the compiler cannot see the null and drop or replace the store.
volatile int* volatile null_pointer = nullptr;

CRASH_FUNCTION crash_null_write() { *null_pointer = 1; }

CRASH_FUNCTION crash_unmapped_read()
{
    // The first pages of the address space are never mapped on either target.
    volatile int* unmapped = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x1000));
    int value = *unmapped;
    fprintf(stderr, "crash: read %d\n", value);
}

// Both read at run time, so the compiler can neither fold the division nor turn it into a comparison.
volatile int zero = 0;
volatile int dividend = 12345;

CRASH_FUNCTION crash_divide()
{
    volatile int result = dividend / zero;
    (void)result;
}

// 64-bit ARM's division by zero gives 0 and raises nothing: the test learns so from this line.
void divide_expecting_a_signal()
{
    crash_divide();
    fprintf(stderr, "crash: the division by zero raised no signal\n");
    std::_Exit(4);
}

CRASH_FUNCTION crash_illegal_instruction()
{
#if defined(__aarch64__)
    // The compiler's trap is a breakpoint instruction on 64-bit ARM (SIGTRAP); this one is undefined.
    __asm__ volatile("udf #0");
    __builtin_unreachable();
#else
    __builtin_trap();
#endif
}

volatile int depth_sink = 0;

// Deeper than any stack the targets give a thread; the bound only keeps the compiler from calling it endless.
__attribute__((noinline)) int crash_stack_overflow(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    depth_sink = frame[0];
    if (depth > 1000000000) return 0;
    return crash_stack_overflow(depth + 1) + frame[depth % 4096];
}

// What the runtime library's check of an argument does where it calls the diagnostics' handler (Windows): the two
// error lines, then the breakpoint. Where no such handler exists (POSIX) a fortified check ends by abort().
CRASH_FUNCTION crash_invalid_parameter()
{
    if (!platform::crash_invalid_parameter("buffer != NULL", "fake_runtime_function", "runtime.c", 42)) std::abort();
}

CRASH_FUNCTION crash_abort() { std::abort(); }

CRASH_FUNCTION crash_uncaught_exception() { throw std::runtime_error("nobody catches this"); }

jmp_buf recovery;
volatile sig_atomic_t handler_calls = 0;

void leave_by_longjmp(int)
{
    ++handler_calls;
    longjmp(recovery, 1);
}

void just_return(int)
{
    ++handler_calls;
    // Safe enough here: the division faulted on the main thread, which holds no lock of the library.
    fputs("crash: handler returned\n", stderr);
}

// The helper thread: waits, then crashes itself when asked to (the second crash).
void helper_main(void*)
{
    helper_id.store(platform::current_thread_id());
    // Asked by the monitor's pause in the second-crash case, while the first crash's report is under way.
    while (helper_go.load() == 0) platform::sleep_milliseconds(5);
    crash_illegal_instruction();
}

// How often the text occurs in "stderr.txt" now.
int count_in_stderr_file(const char* text)
{
    FILE* f = fopen("stderr.txt", "rb");
    if (f == nullptr) return 0;
    static char content[262144];
    size_t n = fread(content, 1, sizeof content - 1, f);
    fclose(f);
    content[n] = '\0';
    int count = 0;
    for (const char* p = strstr(content, text); p != nullptr; p = strstr(p + 1, text)) ++count;
    return count;
}

// On the monitor, before the report: lets the helper crash too, and waits until its record is out.
void wait_for_second_crash()
{
    helper_go.store(1);
    for (int i = 0; i < 30000 && count_in_stderr_file("Unhandled Exception Detected...") < 2; ++i)
        platform::sleep_milliseconds(1);
}

void write_probe_file()
{
    FILE* probe = fopen("probe.txt", "w");
    if (probe == nullptr) return;
    fprintf(probe, "threads %u %u\n", platform::current_thread_id(), helper_id.load());
    uint32_t ids[8];
    int n = diagnostics_thread_ids(ids, 8);
    fprintf(probe, "monitors");
    for (int i = 0; i < n; ++i) fprintf(probe, " %u", ids[i]);
    fprintf(probe, "\n");
    fclose(probe);
}

int start()
{
    int rc = diagnostics_start_app(runtime_flags);
    fprintf(stderr, "crash: started %d\n", rc);
    unsigned long id = 0;
    if (platform::thread_start(helper_main, nullptr, &id) != 0) {
        fprintf(stderr, "crash: no helper thread\n");
        return rc;
    }
    while (helper_id.load() == 0) platform::sleep_milliseconds(1);
    write_probe_file();
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::string mode = argv[1];

    // An application's handlers are in place before the runtime starts the diagnostics.
    if (mode == "divide_longjmp") signal(SIGFPE, leave_by_longjmp);
    if (mode == "divide_returning_handler") signal(SIGFPE, just_return);
    if (mode == "no_monitor") diagnostics_fail_monitor_start_for_testing(true);
    if (mode == "second_crash") diagnostics_pause_report_for_testing(wait_for_second_crash);

    start();
    if (mode == "null_write") crash_null_write();
    if (mode == "unmapped_read") crash_unmapped_read();
    if (mode == "divide") divide_expecting_a_signal();
    if (mode == "divide_longjmp") {
        if (setjmp(recovery) == 0) divide_expecting_a_signal();
        fprintf(stderr, "crash: went on after %d handler call(s)\n", static_cast<int>(handler_calls));
        return 0;
    }
    if (mode == "divide_returning_handler") divide_expecting_a_signal();
    if (mode == "illegal_instruction") crash_illegal_instruction();
    if (mode == "stack_overflow") crash_stack_overflow(0);
    if (mode == "abort") crash_abort();
    if (mode == "invalid_parameter") crash_invalid_parameter();
    if (mode == "uncaught_exception") crash_uncaught_exception();
    if (mode == "locked_stderr") {
        platform::hold_stderr_lock_forever();
        crash_null_write();
    }
    if (mode == "locked_allocator") {
        if (!platform::hold_allocator_lock_forever()) return 3;
        crash_null_write();
    }
    if (mode == "second_crash") crash_null_write();
    if (mode == "no_monitor") crash_null_write();
    if (mode == "after_stop") {
        diagnostics_stop();
        crash_null_write();
    }
    if (mode == "after_abort_mark") {
        diagnostics_mark_aborted();
        crash_null_write();
    }
    fprintf(stderr, "crash: unknown mode %s\n", mode.c_str());
    return 2;
}
