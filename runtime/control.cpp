// The client's messages: heartbeats with their memory and network figures, and the control messages that
// suspend, resume, quit or abort the application.
#include "client_data/message_fields.h"
#include "diagnostics/diagnostics.h"
#include "runtime/runtime_state.h"
#include "support/exit_status.h"
#include "support/xml.h"

#include <cstring>

void handle_heartbeat_message(const char* message)
{
    RUNTIME_STATE& s = runtime_state();
    s.status.suspend_network.store(0, std::memory_order_relaxed);
    if (strstr(message, "<heartbeat/>"))
        s.heartbeat_deadline.store(s.tick_count.load(std::memory_order_relaxed) + HEARTBEAT_TIMEOUT_TICKS,
                                   std::memory_order_relaxed);
    double v;
    if (number_after(message, "<wss>", v)) s.status.wss.store(v, std::memory_order_relaxed);
    if (number_after(message, "<max_wss>", v)) s.status.max_wss.store(v, std::memory_order_relaxed);
    bool flag = false;
    if (find_bool_value(message, "suspend_network", flag))
        s.status.suspend_network.store(flag ? 1 : 0, std::memory_order_relaxed);
}

namespace {

// What the caller of apply_control_message still has to do once the mutex is released.
enum CONTROL_OUTCOME {
    CONTROL_HANDLED,    // nothing more
    CONTROL_ABORT_NOW,  // an abort to act on: resume the worker if it is suspended, then end
};

// The message's effect on the shared status, under the status mutex.
CONTROL_OUTCOME apply_control_message(RUNTIME_STATE& s, const char* message)
{
    SHARED_STATUS& st = s.status;
    bool act = s.options.act_on_control != 0;
    platform::MUTEX_HOLD hold(s.status_mutex);
    bool in_critical = s.critical_depth.load(std::memory_order_acquire) > 0;

    if (strstr(message, "<suspend/>")) {
        if (act) {
            if (in_critical) {
                s.suspend_pending.store(true, std::memory_order_relaxed);
            } else if (!st.is_suspended.load(std::memory_order_relaxed)) {
                // A second "<suspend/>" must not stack a second suspension that one "<resume/>" would not undo.
                st.is_suspended.store(1, std::memory_order_release);
                s.suspend_pending.store(false, std::memory_order_relaxed);
                suspend_worker();
            }
        } else {
            st.is_suspended.store(1, std::memory_order_release);
        }
    }
    if (strstr(message, "<resume/>")) {
        if (act) {
            if (st.is_suspended.load(std::memory_order_relaxed))
                resume_worker();
            else if (s.suspend_pending.load(std::memory_order_relaxed))
                s.suspend_pending.store(false, std::memory_order_relaxed);
        }
        st.is_suspended.store(0, std::memory_order_release);
    }
    if (st.quit_requested.load(std::memory_order_relaxed) || strstr(message, "<quit/>")) {
        st.quit_requested.store(1, std::memory_order_release);
        if (!in_critical && act) {
            if (st.is_suspended.load(std::memory_order_relaxed)) resume_worker();
            client_request_exit(EXIT_STATUS_DONE);
        }
    }
    if (st.abort_requested.load(std::memory_order_relaxed) || strstr(message, "<abort/>")) {
        st.abort_requested.store(1, std::memory_order_release);
        if (!in_critical && act) {
            diagnostics_mark_aborted();
            return CONTROL_ABORT_NOW;
        }
    }
    if (strstr(message, "<reread_app_info/>")) st.reread_requested.store(1, std::memory_order_release);
    if (strstr(message, "<network_available/>")) s.network_available.store(true, std::memory_order_relaxed);
    return CONTROL_HANDLED;
}

}  // namespace

void handle_control_message(const char* message)
{
    RUNTIME_STATE& s = runtime_state();
    if (apply_control_message(s, message) == CONTROL_ABORT_NOW) {
        if (s.status.is_suspended.load(std::memory_order_relaxed)) resume_worker();
        client_request_exit(EXIT_STATUS_ABORTED);
    }
    signal_status_change();
}
