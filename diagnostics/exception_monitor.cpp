// The exception monitor: a thread started with the diagnostics that waits for a crash (or the stop) and then
// writes the report while the crashing thread waits, and the crash entry that runs on the crashing thread.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "diagnostics/crash_report.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_state.h"
#include "diagnostics/thread_list.h"
#include "platform/crash.h"
#include "platform/errors.h"
#include "platform/thread.h"
#include "platform/thread_control.h"
#include "support/text.h"

namespace {

// One crash of a thread, kept until the process ends; its facts are what the thread list records.
struct CRASH_SLOT {
    platform::CRASH_FACTS facts;
    char buffer[1024];  // the crashing thread's own writer buffer
};

constexpr int max_crashes = 16;
CRASH_SLOT crash_slots[max_crashes];
std::atomic<int> crash_count{0};

// The events of the monitor; made once and kept for a later start (a crash may still reach them after a stop).
platform::CRASH_EVENT monitor_started;
platform::CRASH_EVENT exception_detected;
platform::CRASH_EVENT monitor_quit;
platform::CRASH_EVENT monitor_quit_finished;
// Never signalled: a crashing thread waits on it while the monitor writes the report and ends the process; the
// thread list's mutex of Windows plays no part in it.
platform::CRASH_EVENT monitor_halt;
bool events_made = false;

std::atomic<int> monitor_running{0};  // the monitor waits for a crash
std::atomic<int> report_claimed{0};   // a crash has engaged the monitor
std::atomic<uint32_t> monitor_thread{0};
std::atomic<int> unmonitored_crash{0};  // the critical section of a crash without a monitor
bool fail_monitor_start = false;        // set by tests only
void (*report_pause)() = nullptr;       // set by tests only
bool symbols_started = false;
bool handlers_installed = false;

char report_buffer[16384];

// How long a crashed thread waits for the monitor to end the process before it ends it itself.
constexpr int monitor_deadline_ms = 60000;

const char* const monitor_object_names[] = {"hExceptionMonitorHalt", "hExceptionMonitorStartedEvent",
                                            "hExceptionDetectedEvent", "hExceptionQuitEvent",
                                            "hExceptionQuitFinishedEvent"};

// The facts of the crash that decides the exit code: the last thread in the list that has one recorded.
void find_last_crash(DIAG_THREAD_RECORD& record, void* context)
{
    if (record.exception_pointers != nullptr)
        *static_cast<const platform::CRASH_FACTS**>(context) =
            static_cast<const platform::CRASH_FACTS*>(record.exception_pointers);
}

// A crash after the user asked to abort ends with the abort's status; any other as the crash itself would.
platform::CRASH_END crash_ending()
{
    return diagnostics_aborted() != 0 ? platform::CRASH_END::WITH_STATUS : platform::CRASH_END::AS_THE_CRASH;
}

[[noreturn]] void end_after_report(const platform::CRASH_FACTS& fallback)
{
    const platform::CRASH_FACTS* last = nullptr;
    diagnostics_visit_thread_list(find_last_crash, &last);
    if (last == nullptr) last = &fallback;
    platform::crash_end_process(*last, crash_ending(), E_ABORTED_VIA_GUI);
}

void monitor_main(void*)
{
    // A crash signal sent to the process must reach a thread the monitor can report, never the monitor itself.
    platform::crash_shield_this_thread();
    diagnostics_register_diagnostics_thread();
    monitor_thread.store(platform::current_thread_id());
    monitor_running.store(1);
    monitor_started.signal();
    if (platform::crash_wait_either(monitor_quit, exception_detected, -1) == platform::CRASH_WAIT_FIRST) {
        monitor_running.store(0);
        monitor_thread.store(0);
        monitor_quit_finished.signal();
        return;
    }
    if (report_pause != nullptr) report_pause();
    // Every crash so far goes into the list, so each crashed thread's block shows its exception.
    diagnostics_refresh_thread_list();
    int crashes = crash_count.load();
    for (int i = 0; i < crashes && i < max_crashes; ++i)
        diagnostics_record_exception_of(crash_slots[i].facts.thread_id, &crash_slots[i].facts);
    REPORT_WRITER out(report_buffer, sizeof report_buffer);
    write_crash_report(out, symbols_started);
    out.flush();
    // Crashes that came while the report was written count for the exit code too.
    crashes = crash_count.load();
    for (int i = 0; i < crashes && i < max_crashes; ++i)
        diagnostics_record_exception_of(crash_slots[i].facts.thread_id, &crash_slots[i].facts);
    end_after_report(crash_slots[0].facts);
}

// On the crashing thread: the record, then the monitor takes over, or without one the process ends here.
void on_crash(platform::CRASH_FACTS& facts)
{
    int index = crash_count.fetch_add(1);
    CRASH_SLOT* slot = index < max_crashes ? &crash_slots[index] : nullptr;
    char fallback_buffer[256];
    REPORT_WRITER out(slot != nullptr ? slot->buffer : fallback_buffer,
                      slot != nullptr ? sizeof slot->buffer : sizeof fallback_buffer);
    if (slot != nullptr) slot->facts = facts;
    const platform::CRASH_FACTS& kept = slot != nullptr ? slot->facts : facts;

    out.text("\n\nUnhandled Exception Detected...\n\n");
    write_exception_record(out, kept);
    bool is_monitor = facts.thread_id == monitor_thread.load();
    if (monitor_running.load() && !is_monitor) {
        out.text("Engaging KALTO Windows Runtime Debugger...\n\n");
        out.flush();
        if (report_claimed.exchange(1) == 0) exception_detected.signal();
        monitor_halt.wait(monitor_deadline_ms);
        // The monitor did not finish in time: end the process the way it would have.
        platform::crash_end_process(kept, crash_ending(), E_ABORTED_VIA_GUI);
    }
    out.text("KALTO Windows Runtime Debugger not configured, terminating application...\n");
    out.flush();
    // A second crashing thread stops here for good.
    if (unmonitored_crash.exchange(1) != 0) {
        for (;;) monitor_halt.wait(-1);
    }
    platform::crash_end_process(kept, platform::CRASH_END::AS_THE_CRASH, 0);
}

}  // namespace

int diagnostics_init_unhandled_exception_monitor()
{
    if (!events_made) {
        platform::CRASH_EVENT* events[] = {&monitor_halt, &monitor_started, &exception_detected, &monitor_quit,
                                           &monitor_quit_finished};
        bool all = true;
        for (int i = 0; i < 5; ++i) {
            int rc = events[i]->create();
            if (rc != 0) {
                fprintf(stderr, "diagnostics_init_unhandled_exception_monitor(): Creating %s failed, GLE %d\n",
                        monitor_object_names[i], rc);
                if (i != 1) all = false;
            }
        }
        events_made = all;
    }
    // A test's refusal stands for a system that cannot start one more thread.
    int rc = EAGAIN;
    if (events_made && !fail_monitor_start) rc = platform::thread_start(monitor_main, nullptr, nullptr);
    if (events_made && rc != 0) {
        fprintf(stderr,
                "diagnostics_init_unhandled_exception_monitor(): Creating hExceptionMonitorThread failed, "
                "errno %d\n",
                rc);
    }
    if (!events_made || rc != 0) {
        fprintf(stderr, "WARNING: KALTO Windows Runtime Debugger has been disabled.\n");
        return E_THREAD_FAILURE;
    }
    monitor_started.wait(-1);
    return 0;
}

void diagnostics_stop_unhandled_exception_monitor()
{
    if (!monitor_running.load() || report_claimed.load()) return;
    monitor_quit.signal();
    // Generous, but bounded: a stop must not hang the process's exit should the monitor be gone.
    monitor_quit_finished.wait(10000);
}

// An uncaught C++ exception reaches the report through abort(); the library's own handler would first print
// through the standard-error stream, whose lock a broken process may hold, and allocate to name the type.
[[noreturn]] static void terminate_by_abort() { std::abort(); }

int diagnostics_install_crash_handlers()
{
    std::set_terminate(terminate_by_abort);
    int rc = platform::crash_handlers_install(on_crash);
    handlers_installed = rc == 0;
    return rc;
}

bool diagnostics_start_symbol_engine()
{
    // The search path: the client's install directory (or its data directory), then the project's symbol store.
    char path[DIAG_PATH_SIZE + DIAG_SHORT_SIZE + 2];
    const char* dir =
        diagnostics_state.install_dir[0] != '\0' ? diagnostics_state.install_dir : diagnostics_state.data_dir;
    text_copy(path, dir, sizeof path);
    if (diagnostics_state.symstore[0] != '\0') {
        if (path[0] != '\0') text_append(path, ";", sizeof path);
        text_append(path, diagnostics_state.symstore, sizeof path);
    }
    symbols_started = platform::crash_symbols_start(path);
    return symbols_started;
}

void diagnostics_fail_monitor_start_for_testing(bool fail) { fail_monitor_start = fail; }

void diagnostics_pause_report_for_testing(void (*pause)()) { report_pause = pause; }
