// The endings of the application: finish, temporary exit, and the one exit path they all take.
#include "diagnostics/diagnostics.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/thread.h"
#include "runtime/runtime_state.h"
#include "support/log.h"
#include "support/process_control.h"
#include "support/slot_files.h"
#include "support/time_helpers.h"

#include <cstdio>

namespace {

constexpr long long FINAL_REPORT_MILLISECONDS = 2000;
constexpr int FINAL_REPORT_POLL_MILLISECONDS = 5;

// The timer thread has made its last report and the client has read it (without a client: the report was due).
[[maybe_unused]] bool final_report_taken(RUNTIME_STATE& s)
{
    if (!s.final_status_sent.load(std::memory_order_acquire)) return false;
    return s.standalone || !s.segment || !channel_full(s.segment->status);
}

}  // namespace

void kalto_finish(int status)
{
    RUNTIME_STATE& s = runtime_state();
    s.fraction_done.store(1.0, std::memory_order_relaxed);
    log_line("called kalto_finish\n");
    s.finishing.store(true, std::memory_order_release);
    s.finish_signal.raise();
    // The timer thread makes the last report as soon as the status slot is free; the process ends once the client
    // has taken it, or after two seconds whatever came of it. Without a timer thread no report can come.
#ifdef KALTO_SLEEP_WHOLE_CYCLES
    // Benchmark builds only: the reference that measures what the wait for the client saves.
    sleep_seconds(2);
#else
    if (s.timer_thread_id.load(std::memory_order_relaxed) != 0) {
        const long long limit = platform::monotonic_milliseconds() + FINAL_REPORT_MILLISECONDS;
        while (!final_report_taken(s) && platform::monotonic_milliseconds() < limit)
            platform::sleep_milliseconds(FINAL_REPORT_POLL_MILLISECONDS);
    }
#endif
    s.final_status_sent.store(true, std::memory_order_release);
    if (s.options.slot_owner && status == 0) {
        FILE* marker = fopen(FINISH_MARKER, "wb");
        if (marker) fclose(marker);
    }
    runtime_exit(status);
}

int kalto_exit_temporarily(int delay, const char* reason)
{
    // Binary, so that the client finds the same bytes ("600\n") from either target.
    FILE* marker = fopen(TEMPORARY_EXIT_MARKER, "wb");
    if (!marker) return E_FOPEN_FAILED;
    fprintf(marker, "%d\n", delay);
    if (reason) fprintf(marker, "%s\n", reason);
    fclose(marker);
    runtime_exit(0);
}

void client_request_exit(int status)
{
    // Without this a quit that waited for the end of a critical section would leave the application's tasks
    // running after it, unseen by the client, which then starts the job again beside them.
    terminate_descendants();
    runtime_exit(status);
}

void runtime_exit(int status)
{
    RUNTIME_STATE& s = runtime_state();
    // The timer thread and the worker may both reach here; the first one ends the process, the other waits for it.
    if (s.exiting.exchange(true, std::memory_order_acq_rel))
        for (;;) platform::sleep_milliseconds(1000);
    // The descendants first: the slot's lock stays held until nothing of this run is left.
    if (s.options.kill_descendants) terminate_descendants();
    if (s.options.slot_owner && s.lockfile.locked) s.lockfile.unlock(LOCKFILE);
    diagnostics_stop();
    fflush(nullptr);
    platform::terminate_self(status);
}
