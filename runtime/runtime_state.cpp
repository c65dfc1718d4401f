// The runtime's one state instance and its start values.
#include "runtime/runtime_state.h"

RUNTIME_STATE& runtime_state()
{
    // Never destroyed: the timer thread may still tick while an ordinary exit runs the static destructors.
    static RUNTIME_STATE* state = new RUNTIME_STATE;
    return *state;
}

void runtime_state_reset()
{
    RUNTIME_STATE& s = runtime_state();
    s.options = RUNTIME_OPTIONS{};
    s.standalone = false;
    s.facts = CLIENT_FACTS{};
    s.status.clear();
    s.initial_cpu_time = 0;
    s.last_reported_cpu_time = 0;
    s.checkpoint_cpu_time = 0;
    s.app_cpu_time = 0;
    s.app_checkpoint_cpu_time = 0;
    s.fraction_done = -1;
    s.checkpoint_countdown = 0;
    s.time_to_checkpoint = false;
    s.min_checkpoint_interval = 0;
    s.critical_depth = 0;
    s.suspend_pending = false;
    s.want_network = 0;
    s.network_available = true;
    s.bytes_sent = 0;
    s.bytes_received = 0;
    s.tick_count = 0;
    s.run_ticks = 0;
    s.fallback_ticks = 0;
    s.heartbeat_deadline = 0;
    s.finishing = false;
    s.final_status_sent = false;
}

int checkpoint_interval()
{
    const RUNTIME_STATE& s = runtime_state();
    // Truncated toward zero; a period too large for an int counts as the largest interval.
    double period = s.facts.checkpoint_period;
    int from_period = period >= 2147483647.0 ? 2147483647 : (period > 0 ? static_cast<int>(period) : 0);
    int interval = from_period > s.min_checkpoint_interval ? from_period : s.min_checkpoint_interval;
    return interval == 0 ? DEFAULT_CHECKPOINT_SECONDS : interval;
}
