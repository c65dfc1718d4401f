// The timer thread: every 100 ms it takes the client's messages off the segment; once a second it counts down to
// the next checkpoint, watches the client and sends the periodic status.
#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "runtime/runtime_state.h"
#include "support/system_error_text.h"
#include "support/exit_status.h"
#include "support/log.h"
#include "support/text.h"
#include "support/time_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int FINAL_RETRY_MILLISECONDS = 5;

void timer_thread_main(void*)
{
    RUNTIME_STATE& s = runtime_state();
    for (;;) {
        // The count before the look at the finish: a finish after the look ends the wait at once.
        const unsigned seen = s.finish_signal.raised();
        // While the last report waits for the client to empty the status slot it is retried at a quicker pace:
        // the finish counts no ticks, so nothing else the client sees moves with it.
        bool retrying =
            s.finishing.load(std::memory_order_acquire) && !s.final_status_sent.load(std::memory_order_acquire);
        (void)s.finish_signal.wait(seen, (retrying ? FINAL_RETRY_MILLISECONDS : TICK_MILLISECONDS) / 1000.0);
        timer_tick();
        if (s.status.is_suspended.load(std::memory_order_relaxed) == 0)
            s.fallback_ticks.fetch_add(1, std::memory_order_relaxed);
    }
}

void handle_heartbeat_channel(RUNTIME_STATE& s)
{
    char message[CHANNEL_SIZE];
    if (!channel_receive(s.segment->heartbeat, message)) return;
    handle_heartbeat_message(message);
}

void handle_control_channel(RUNTIME_STATE& s)
{
    char message[CHANNEL_SIZE];
    if (!channel_receive(s.segment->control, message)) return;
    handle_control_message(message);
}

void client_dead(RUNTIME_STATE& s)
{
    log_line("timer handler: client dead, exiting\n");
    if (s.options.act_on_control) {
        if (s.status.is_suspended.load(std::memory_order_relaxed)) resume_worker();
        client_request_exit(EXIT_STATUS_DONE);
    }
    s.status.client_lost.store(1, std::memory_order_release);
    signal_status_change();
}

}  // namespace

bool send_periodic_status(double cpu, double checkpoint_cpu)
{
    RUNTIME_STATE& s = runtime_state();
    if (s.standalone || !s.segment || !client_segment_usable()) return false;
    STATUS_REPORT report;
    report.cpu = cpu;
    report.checkpoint_cpu = checkpoint_cpu;
    report.want_network = s.want_network != 0;
    double fraction = s.fraction_done.load(std::memory_order_relaxed);
    if (fraction >= 0) {
        double start = s.facts.fraction_done_start;
        double end = s.facts.fraction_done_end;
        report.has_fraction = true;
        report.fraction = start + fraction * (end - start);
    }
    report.bytes_sent = s.bytes_sent;
    report.bytes_received = s.bytes_received;
    char message[CHANNEL_SIZE];
    format_status_message(report, message, sizeof message);
    return channel_send(s.segment->status, message);
}

bool client_alive()
{
    RUNTIME_STATE& s = runtime_state();
    int tick = s.tick_count.load(std::memory_order_relaxed);
    if (s.facts.client_pid != 0) {
        if (tick % CLIENT_PID_TEST_TICKS != 0) return true;
        // A negative id would name a process group on POSIX, never the client.
        if (s.facts.client_pid > 0 && platform::process_exists(static_cast<uint32_t>(s.facts.client_pid))) return true;
        log_line("KALTO client no longer exists - exiting\n");
        return false;
    }
    if (tick > s.heartbeat_deadline.load(std::memory_order_relaxed)) {
        log_line("No heartbeat from client for 30 sec - exiting\n");
        return false;
    }
    return true;
}

void timer_tick()
{
    RUNTIME_STATE& s = runtime_state();
    if (s.final_status_sent.load(std::memory_order_acquire)) return;
    if (s.finishing.load(std::memory_order_acquire)) {
        // A report the client has not taken yet would make the last one fail: it waits for the slot, tick by tick,
        // until kalto_finish gives up.
        if (!s.standalone && s.segment && channel_full(s.segment->status)) return;
        // The last word on CPU time is never below what the application itself reported last.
        double cpu = std::max(s.initial_cpu_time + own_cpu_time(), s.app_cpu_time.load(std::memory_order_relaxed));
        double checkpoint_cpu = std::max(s.checkpoint_cpu_time.load(std::memory_order_relaxed),
                                         s.app_checkpoint_cpu_time.load(std::memory_order_relaxed));
        s.last_reported_cpu_time.store(cpu, std::memory_order_relaxed);
        send_periodic_status(cpu, checkpoint_cpu);
        s.final_status_sent.store(true, std::memory_order_release);
        return;
    }

    int tick = s.tick_count.fetch_add(1, std::memory_order_relaxed) + 1;
    bool suspended = s.status.is_suspended.load(std::memory_order_relaxed) != 0;
    if (!suspended) s.run_ticks.fetch_add(1, std::memory_order_relaxed);

    if (!s.standalone && s.segment && client_segment_usable()) {
        if (s.options.watch_client) handle_heartbeat_channel(s);
        // The trickle-down relay is not carried: this runtime's applications exchange no trickle messages.
        if (s.options.read_control) handle_control_channel(s);
    }
    if (tick % TICKS_PER_SECOND != 0) return;

    if (!s.time_to_checkpoint.load(std::memory_order_relaxed)) {
        if (s.checkpoint_countdown.fetch_sub(1, std::memory_order_relaxed) - 1 <= 0)
            s.time_to_checkpoint.store(true, std::memory_order_relaxed);
    }
    if (s.critical_depth.load(std::memory_order_acquire) == 0 && s.options.watch_client && !client_alive())
        client_dead(s);
    if (s.options.auto_status && s.status.is_suspended.load(std::memory_order_relaxed) == 0) {
        double cpu = s.initial_cpu_time + own_cpu_time();
        s.last_reported_cpu_time.store(cpu, std::memory_order_relaxed);
        send_periodic_status(cpu, s.checkpoint_cpu_time.load(std::memory_order_relaxed));
    }
    // No trickle-up relay, timer callback, graphics URL or remote desktop address exists in this runtime, so
    // the remaining once-a-second steps have nothing to do.
}

int start_timer_thread()
{
    RUNTIME_STATE& s = runtime_state();
    s.worker_handle.reset(platform::duplicate_current_thread());
    s.worker_thread_id = platform::current_thread_id();
    unsigned long id = 0;
    int rc = platform::thread_start(timer_thread_main, nullptr, &id);
    if (rc != 0) {
        log_line("start_timer_thread(): CreateThread() failed, errno %d\n", rc);
        // No CreateThread was called here: the line after it says what failed in this system's terms.
        if (!platform::messages_name_own_calls()) {
            char reason[512];
            log_line("start_timer_thread(): the timer thread could not be started: %s\n",
                     system_error_text(rc, reason, sizeof reason));
        }
        return rc;
    }
    s.timer_thread_id.store(id, std::memory_order_relaxed);
    if (!s.options.keep_worker_priority && s.worker_handle.valid())
        (void)platform::set_thread_idle_priority(s.worker_handle.get());  // a worker left at its priority still works
    return 0;
}

double own_cpu_time()
{
    double seconds = 0;
    if (platform::own_cpu_seconds(seconds)) return seconds;
    return runtime_state().fallback_ticks.load(std::memory_order_relaxed) * 0.1;
}
