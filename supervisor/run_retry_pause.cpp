// The pause between two attempts of a retried file operation, spent as the main loop spends its time: the client
// goes on getting a report each second and its wishes are met, so a file held elsewhere for seconds never makes
// the job deaf.
#include "supervisor/run.h"

#include "platform/clock.h"
#include "runtime/runtime.h"
#include "supervisor/task.h"
#include "support/file_helpers.h"
#include "support/time_helpers.h"

#include <thread>

namespace {

constexpr long long REPORT_MILLISECONDS = 1000;

// What the main thread last told the client, sent again from a pause. Main thread only, as are the pauses.
struct LAST_REPORT {
    double cpu = 0;
    double checkpoint_cpu = 0;
    double fraction = 0;
    long long sent_at = 0;  // monotonic milliseconds; 0: nothing sent yet
};
LAST_REPORT last_report;
TASK* reporting_task = nullptr;
bool progress_write_open = false;

// The client's wishes as the poll meets them. While the progress file is replaced the runtime holds a quit back
// until the write is done, which then ends the job; only the task's suspension follows the client meanwhile.
void meet_wishes()
{
    if (!progress_write_open) end_if_client_wants_end();
    if (reporting_task) follow_suspension(*reporting_task);
}

// The thread that installed the pause: the main thread, the only one that may act on the task and end the job.
std::thread::id main_thread;

void pause_for_client(double seconds)
{
    if (std::this_thread::get_id() != main_thread) {
        sleep_seconds(seconds);
        return;
    }
    const long long end = platform::monotonic_milliseconds() + static_cast<long long>(seconds * 1000);
    for (;;) {
        const unsigned seen = kalto_status_changes();
        meet_wishes();
        const long long now = platform::monotonic_milliseconds();
        if (last_report.sent_at != 0 && now - last_report.sent_at >= REPORT_MILLISECONDS) {
            (void)kalto_send_status(last_report.cpu, last_report.checkpoint_cpu, last_report.fraction);
            last_report.sent_at = now;
        }
        if (now >= end) return;
        long long wait = end - now;
        if (last_report.sent_at != 0 && last_report.sent_at + REPORT_MILLISECONDS - now < wait)
            wait = last_report.sent_at + REPORT_MILLISECONDS - now;
        (void)kalto_wait_status_change(seen, static_cast<double>(wait > 0 ? wait : 1) / 1000.0);
    }
}

}  // namespace

int send_report(double cpu, double checkpoint_cpu, double fraction)
{
    last_report = LAST_REPORT{cpu, checkpoint_cpu, fraction, platform::monotonic_milliseconds()};
    return kalto_send_status(cpu, checkpoint_cpu, fraction);
}

void set_reporting_task(TASK* task) { reporting_task = task; }

void set_progress_write_open(bool open) { progress_write_open = open; }

void pause_retries_for_client()
{
    main_thread = std::this_thread::get_id();
    set_retry_pause(pause_for_client);
}
