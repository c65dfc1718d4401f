// Start-up of the runtime: diagnostics, the slot's lockfile, the init data, the client's segment, the CPU-time and
// checkpoint bookkeeping, and the timer thread.
#include "client_data/init_data_parse.h"
#include "diagnostics/diagnostics.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/runtime_state.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/slot_files.h"
#include "support/system_error_text.h"
#include "support/text.h"
#include "support/time_helpers.h"

#include <cstdio>

namespace {

constexpr int DIAGNOSTICS_FLAGS = 0x227;  // stderr appended unbuffered, every thread's stack in a crash report
constexpr int LOCK_RETRY_SECONDS = 35;

// Holds the slot's lockfile, waiting once for an earlier instance to let go; ends the process when it does not.
void acquire_lockfile(RUNTIME_STATE& s)
{
    // The name is the slot's own: what a task left there (a FIFO, a socket, a link, an empty folder) goes first.
    (void)clear_own_name(LOCKFILE);
    int e = s.lockfile.lock(LOCKFILE);
    if (e == 0) return;
    // Something that stays in the lock's place (a folder with files in it) is no holder to wait for.
    if (platform::lock_file_no_plain_file(e)) {
        log_line("Can't create lockfile (%d): %s is no plain file - exiting\n", e, LOCKFILE);
        kalto_exit_temporarily(600, "Lockfile is no plain file");
        runtime_exit(E_FOPEN_FAILED);
    }
    // A slot that cannot be written is no other instance's: waiting for it changes nothing, and it is named so.
    if (platform::lock_file_unwritable(e)) {
        log_line("Can't create lockfile (%d): the slot cannot be written - exiting\n", e);
        char text[1024];
        system_error_text(e, text, sizeof text);
        log_line("Error: %s\n", text);
        // The marker cannot be written there either, most likely; the client then sees the job's error.
        kalto_exit_temporarily(600, "Slot cannot be written");
        runtime_exit(E_FOPEN_FAILED);
    }
    log_line("Can't acquire lockfile (%d) - waiting %ds\n", e, LOCK_RETRY_SECONDS);
    sleep_seconds(LOCK_RETRY_SECONDS);
    int e2 = s.lockfile.lock(LOCKFILE);
    if (e2 == 0) return;
    log_line("Can't acquire lockfile (%d) - exiting\n", e2);
    char text[1024];
    // The lock's own result is the last error of the failed open.
    system_error_text(e2, text, sizeof text, LOCKFILE);
    log_line("Error: %s\n", text);
    kalto_exit_temporarily(600, "Waiting to acquire lock");
    // Without the marker the client would take the ending for a crash of the job; with the slot held by another
    // instance this one must not go on either, so it ends with the marker's error.
    runtime_exit(E_FOPEN_FAILED);
}

// Copies what the runtime itself uses from the init data.
void take_client_facts(RUNTIME_STATE& s, const APP_INIT_DATA& d)
{
    text_copy(s.facts.comm_obj_name, d.comm_obj_name, sizeof s.facts.comm_obj_name);
    s.facts.client_pid = d.client_pid;
    s.facts.wu_cpu_time = d.wu_cpu_time;
    s.facts.checkpoint_period = d.checkpoint_period;
    s.facts.fraction_done_start = d.fraction_done_start;
    s.facts.fraction_done_end = d.fraction_done_end;
}

int runtime_startup(const RUNTIME_OPTIONS& options)
{
    RUNTIME_STATE& s = runtime_state();
    s.options = options;
    // Diagnostics that run already (started early by the program) are no error: the start goes on with them.
    int rc = kalto_start_diagnostics();
    if (rc != 0) return rc;
    s.status.client_lost.store(0, std::memory_order_relaxed);
    s.status.is_suspended.store(0, std::memory_order_relaxed);
    s.status.quit_requested.store(0, std::memory_order_relaxed);
    s.status.abort_requested.store(0, std::memory_order_relaxed);
    if (s.options.slot_owner) acquire_lockfile(s);

    if (load_init_data() != 0) {
        s.standalone = true;
    } else {
        take_client_facts(s, runtime_init_data());
        int e = attach_client_segment();
        if (e != 0) {
            log_line("Can't set up shared mem: %d. Will run in standalone mode.\n", e);
            s.standalone = true;
        }
    }
    if (s.standalone) take_client_facts(s, runtime_init_data());

    s.initial_cpu_time = s.facts.wu_cpu_time;
    s.last_reported_cpu_time.store(s.facts.wu_cpu_time, std::memory_order_relaxed);
    s.checkpoint_cpu_time.store(s.facts.wu_cpu_time, std::memory_order_relaxed);
    s.fraction_done.store(-1, std::memory_order_relaxed);
    s.checkpoint_countdown.store(checkpoint_interval(), std::memory_order_relaxed);
    if (s.standalone) s.options.watch_client = 0;
    s.heartbeat_deadline.store(s.tick_count.load(std::memory_order_relaxed) + HEARTBEAT_TIMEOUT_TICKS,
                               std::memory_order_relaxed);
    // Left uncreated, the mutex is made at its first lock instead.
    (void)s.status_mutex.create();
    return 0;
}

}  // namespace

int kalto_start_diagnostics()
{
    if (diagnostics_running()) return 0;
    return diagnostics_start_app(DIAGNOSTICS_FLAGS);
}

int kalto_runtime_start(const RUNTIME_OPTIONS& options)
{
    int rc = runtime_startup(options);
    if (rc != 0) return rc;
    return start_timer_thread();
}

int kalto_copy_init_data(APP_INIT_DATA& init_data)
{
    return init_data.copy(runtime_init_data());  // 0 unless the project preferences cannot be duplicated
}

int kalto_get_init_data(APP_INIT_DATA& init_data) { return kalto_copy_init_data(init_data); }
