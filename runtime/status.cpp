// The status interface: the application's progress reports, its view of the client's wishes, and the critical
// sections around work that must not be cut off.
#include "platform/errors.h"
#include "runtime/runtime_state.h"
#include "support/exit_status.h"
#include "support/text.h"

#include <chrono>
#include <cstdio>

int kalto_send_status(double cpu, double checkpoint_cpu, double fraction)
{
    return kalto_send_status_ex(cpu, checkpoint_cpu, fraction, 0, 0, 0);
}

namespace {

// Appends a formatted piece to the message, cut so that the whole stays within the buffer.
template <typename... A> void append_piece(char* buf, size_t len, const char* format, A... args)
{
    char piece[CHANNEL_SIZE];
    snprintf(piece, sizeof piece, format, args...);
    text_append(buf, piece, len);
}

}  // namespace

void format_status_message(const STATUS_REPORT& report, char* message, size_t size)
{
    if (size == 0) return;
    message[0] = '\0';
    append_piece(message, size,
                 "<current_cpu_time>%e</current_cpu_time>\n<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n", report.cpu,
                 report.checkpoint_cpu);
    if (report.want_network) append_piece(message, size, "%s", "<want_network>1</want_network>\n");
    if (report.has_fraction) append_piece(message, size, "<fraction_done>%e</fraction_done>\n", report.fraction);
    if (report.other_pid != 0) append_piece(message, size, "<other_pid>%d</other_pid>\n", report.other_pid);
    if (report.bytes_sent != 0) append_piece(message, size, "<bytes_sent>%f</bytes_sent>\n", report.bytes_sent);
    if (report.bytes_received != 0)
        append_piece(message, size, "<bytes_received>%f</bytes_received>\n", report.bytes_received);
}

int kalto_send_status_ex(double cpu, double checkpoint_cpu, double fraction, int other_pid, double bytes_sent,
                         double bytes_received)
{
    RUNTIME_STATE& s = runtime_state();
    if (s.standalone || !s.segment) return 0;
    s.app_cpu_time.store(cpu, std::memory_order_relaxed);
    s.app_checkpoint_cpu_time.store(checkpoint_cpu, std::memory_order_relaxed);
    if (!client_segment_usable()) return E_WRITE_FAILED;
    STATUS_REPORT report;
    report.cpu = cpu;
    report.checkpoint_cpu = checkpoint_cpu;
    // The application's own report gives its fraction as it is, whatever its value.
    report.has_fraction = true;
    report.fraction = fraction;
    report.other_pid = other_pid;
    report.bytes_sent = bytes_sent;
    report.bytes_received = bytes_received;
    char message[CHANNEL_SIZE];
    format_status_message(report, message, sizeof message);
    return channel_send(s.segment->status, message) ? 0 : E_WRITE_FAILED;
}

int kalto_read_status(RUNTIME_STATUS& status)
{
    const SHARED_STATUS& st = runtime_state().status;
    each_status_field(st, status, [](const auto& shared, auto& copy) { copy = shared.load(std::memory_order_acquire); });
    return 0;
}

unsigned kalto_status_changes() { return runtime_state().status_changes.load(std::memory_order_acquire); }

bool kalto_wait_status_change(unsigned seen, double seconds)
{
    RUNTIME_STATE& s = runtime_state();
    // The steady clock, not the platform's tick count, whose steps of up to 16 ms on Windows would end the wait early.
    const auto deadline = std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    for (;;) {
        // The wake's count before the flags' count: a change counted after this look raises the wake after it.
        unsigned woken = s.status_wake.raised();
        if (s.status_changes.load(std::memory_order_acquire) != seen) return true;
        if (!(seconds > 0)) return false;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        s.status_wake.wait(woken, std::chrono::duration<double>(left).count());
    }
}

platform::WAKE_SIGNAL& kalto_status_wake() { return runtime_state().status_wake; }

void signal_status_change()
{
    RUNTIME_STATE& s = runtime_state();
    s.status_changes.fetch_add(1, std::memory_order_acq_rel);
    s.status_wake.raise();
}

void kalto_enter_critical() { runtime_state().critical_depth.fetch_add(1, std::memory_order_acq_rel); }

void kalto_leave_critical()
{
    RUNTIME_STATE& s = runtime_state();
    int depth = s.critical_depth.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (depth < 0) {
        s.critical_depth.store(0, std::memory_order_release);
        depth = 0;
    }
    if (depth > 0) return;
    if (s.status.quit_requested.load(std::memory_order_acquire)) client_request_exit(EXIT_STATUS_DONE);
    if (s.status.abort_requested.load(std::memory_order_acquire)) client_request_exit(EXIT_STATUS_ABORTED);
    if (!s.options.act_on_control) return;
    bool suspend_now = false;
    {
        platform::MUTEX_HOLD hold(s.status_mutex);
        if (s.suspend_pending.load(std::memory_order_relaxed)) {
            s.suspend_pending.store(false, std::memory_order_relaxed);
            s.status.is_suspended.store(1, std::memory_order_release);
            suspend_now = true;
        }
    }
    // The worker stops itself here: it must hold nothing the timer thread needs.
    if (suspend_now) suspend_worker();
}

int kalto_checkpoint_done()
{
    RUNTIME_STATE& s = runtime_state();
    double cpu = s.facts.wu_cpu_time + own_cpu_time();
    s.last_reported_cpu_time.store(cpu, std::memory_order_relaxed);
    s.checkpoint_cpu_time.store(cpu, std::memory_order_relaxed);
    s.checkpoint_countdown.store(checkpoint_interval(), std::memory_order_relaxed);
    kalto_leave_critical();
    s.time_to_checkpoint.store(false, std::memory_order_relaxed);
    return 0;
}
