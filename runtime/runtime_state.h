// The runtime's module state, one instance per process, shared by the worker thread and the timer thread. Private
// to runtime/ (and its tests, which prepare it to drive the tick handler directly).
#pragma once
#include "platform/mutex.h"
#include "platform/thread_control.h"
#include "platform/wake.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "support/file_helpers.h"

#include <atomic>

constexpr int TICKS_PER_SECOND = 10;
constexpr int TICK_MILLISECONDS = 100;
constexpr int HEARTBEAT_TIMEOUT_TICKS = 300;  // 30 seconds without "<heartbeat/>"
constexpr int CLIENT_PID_TEST_TICKS = 100;    // the client's process is looked up every 10 seconds
constexpr int DEFAULT_CHECKPOINT_SECONDS = 300;

// RUNTIME_STATUS as the two threads share it: the timer thread writes, the worker reads one field at a time.
struct SHARED_STATUS : STATUS_RECORD<std::atomic<int>, std::atomic<double>> {
    SHARED_STATUS() { clear(); }
    // Every field back to 0.
    void clear()
    {
        each_status_field(*this, *this, [](auto& field, auto&) { field.store(0, std::memory_order_relaxed); });
    }
};

// What the runtime takes from the init data for its own work.
struct CLIENT_FACTS {
    char comm_obj_name[256] = "";    // the segment is "shm_" + this
    int client_pid = 0;              // 0: the client is watched through heartbeats only
    double wu_cpu_time = 0;          // CPU time of earlier runs of the job
    double checkpoint_period = 0;    // seconds between checkpoints the client wants
    double fraction_done_start = 0;  // the periodic status maps fraction done into [start, end]
    double fraction_done_end = 1;
};

struct RUNTIME_STATE {
    RUNTIME_OPTIONS options{};  // the start-up's copy of the caller's options
    bool standalone = false;    // no client: no channel is touched; fixed at start-up
    CLIENT_FACTS facts;
    platform::MUTEX status_mutex;  // held while a control message is handled and around the deferred suspension
    LOCKED_FILE lockfile;

    CONTROL_SEGMENT* segment = nullptr;      // null in standalone mode
    platform::OWNED_SEGMENT segment_handle;  // never closed: the mapping goes with the process

    SHARED_STATUS status;

    // CPU time bookkeeping, seconds.
    double initial_cpu_time = 0;
    std::atomic<double> last_reported_cpu_time{0};
    std::atomic<double> checkpoint_cpu_time{0};
    // What the application itself last reported: an application that measures the CPU time of work done in other
    // processes (the supervisor's tasks) reports far more than this process's own time, and the final report
    // must not take that back.
    std::atomic<double> app_cpu_time{0};
    std::atomic<double> app_checkpoint_cpu_time{0};
    std::atomic<double> fraction_done{-1};  // below 0: not known, left out of the periodic status
    std::atomic<int> checkpoint_countdown{0};
    std::atomic<bool> time_to_checkpoint{false};
    int min_checkpoint_interval = 0;
    std::atomic<int> critical_depth{0};
    std::atomic<bool> suspend_pending{false};
    int want_network = 0;
    std::atomic<bool> network_available{true};
    double bytes_sent = 0;
    double bytes_received = 0;

    // Timer thread.
    platform::OWNED_THREAD worker_handle;  // the starting thread, for its priority
    uint32_t worker_thread_id = 0;         // the thread a suspension stops
    std::atomic<unsigned long> timer_thread_id{0};
    std::atomic<int> tick_count{0};
    std::atomic<int> run_ticks{0};
    std::atomic<int> fallback_ticks{0};
    std::atomic<int> heartbeat_deadline{0};
    std::atomic<bool> finishing{false};
    std::atomic<bool> final_status_sent{false};
    std::atomic<bool> exiting{false};  // runtime_exit has begun

    // Changes the timer thread made to the status flags, so that the worker can wait for the client's wishes
    // instead of meeting them only at its next poll. The wake is raised after each count, without a lock: the
    // worker may be suspended anywhere (act_on_control), and the timer thread must never wait for it.
    std::atomic<unsigned> status_changes{0};
    platform::WAKE_SIGNAL status_wake;
    // kalto_finish wakes the timer thread for the last report instead of leaving it to the next tick. A raise takes
    // no lock: the worker may be suspended at any instruction and must hold nothing the timer thread needs. (Under
    // Wine a wait on it costs two wakeups a tick where a condition variable's costs three.)
    platform::WAKE_SIGNAL finish_signal;
};

// The process's one instance.
RUNTIME_STATE& runtime_state();

// Puts every field back to its start value (the tests' fresh runtime); the mutex and the segment stay.
void runtime_state_reset();

// The checkpoint interval in whole seconds: checkpoint_period or the minimum interval, whichever is larger;
// 300 when that is 0.
int checkpoint_interval();

// One tick of the timer thread (every 100 ms).
void timer_tick();

// Starts the timer thread; see the Part's start_timer_thread. 0 or the errno value of the failure.
int start_timer_thread();

// Builds and sends the periodic status with the given CPU times (nothing in standalone mode). True when sent.
bool send_periodic_status(double cpu, double checkpoint_cpu);

// The figures of one status report, the application's own and the periodic one alike.
struct STATUS_REPORT {
    double cpu = 0;             // CPU seconds of the job so far
    double checkpoint_cpu = 0;  // CPU seconds at the last checkpoint
    bool want_network = false;
    bool has_fraction = false;  // off: the report carries no fraction done
    double fraction = 0;
    int other_pid = 0;  // these three are left out when 0
    double bytes_sent = 0;
    double bytes_received = 0;
};
// The status message of `report`, in the order the client reads it, cut to fit `message` of `size` bytes.
void format_status_message(const STATUS_REPORT& report, char* message, size_t size);

// Ends the process because the client asked for it (quit, abort) or is gone: the application's descendant
// processes go first, as they would if the application had acted itself, then runtime_exit(status).
[[noreturn]] void client_request_exit(int status);

// Suspends / resumes the worker (or every thread but the timer's). 0.
int suspend_worker();
int resume_worker();

// Handlers of the two client-to-application channels, run by timer_tick.
void handle_heartbeat_message(const char* message);
void handle_control_message(const char* message);

// Counts a change of the status flags and wakes a worker that waits for one (kalto_wait_status_change).
void signal_status_change();

// True unless the client is found gone on this tick; prints the reason when it is.
bool client_alive();
