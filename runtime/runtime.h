// The application runtime: what an application of the client calls to start, report its progress, learn the
// client's wishes and end. The task supervisor is one such application; any other may link this library too.
#pragma once

struct APP_INIT_DATA;
namespace platform {
class WAKE_SIGNAL;
}

// Flags for kalto_runtime_start, each 0 (off) or nonzero (on). The start-up keeps its own copy.
struct RUNTIME_OPTIONS {
    int keep_worker_priority;  // off: the thread that starts the runtime is lowered to idle priority
    int slot_owner;            // the slot's main program: holds "kalto_lockfile", writes "kalto_finish_called"
    int watch_client;          // read heartbeats, and end or flag the application when the client is gone
    int relay_trickle_up;      // relay trickle-up notices (not carried by this runtime)
    int relay_trickle_down;    // read trickle-down notices (not carried by this runtime)
    int read_control;          // read the client's control messages
    int auto_status;           // the timer thread sends the status once a second
    int act_on_control;        // the runtime itself suspends, resumes and ends the process on the client's wish
    int suspend_all_threads;   // a suspension stops every thread but the timer's, not only the worker
    int kill_descendants;      // the exit kills every descendant process first
};

// What the client has asked for and what it last told about memory and network, as seen by the timer thread: one
// layout for the application's copy (RUNTIME_STATUS: FLAG int, FIGURE double) and for the runtime's own record,
// whose fields its two threads share as atomics.
template <class FLAG, class FIGURE>
struct STATUS_RECORD {
    FLAG client_lost;       // the client was found dead (only raised while act_on_control is off)
    FLAG is_suspended;      // "<suspend/>" came and no "<resume/>" since
    FLAG quit_requested;    // "<quit/>" came; never cleared
    FLAG reread_requested;  // "<reread_app_info/>" came
    FLAG abort_requested;   // "<abort/>" came; never cleared
    FIGURE wss;             // working-set size the client last reported
    FIGURE max_wss;         // the limit the client last reported
    FLAG suspend_network;   // the last heartbeat asked the application to keep off the network
};

// Calls `each(a's field, b's field)` for every field of two status records, in their order: the one list of the
// fields beside the record itself.
template <class A, class B, class EACH>
void each_status_field(A& a, B& b, EACH each)
{
    each(a.client_lost, b.client_lost);
    each(a.is_suspended, b.is_suspended);
    each(a.quit_requested, b.quit_requested);
    each(a.reread_requested, b.reread_requested);
    each(a.abort_requested, b.abort_requested);
    each(a.wss, b.wss);
    each(a.max_wss, b.max_wss);
    each(a.suspend_network, b.suspend_network);
}

using RUNTIME_STATUS = STATUS_RECORD<int, double>;

// Starts the diagnostics with the runtime's own flag word (standard error appended to "stderr.txt", unbuffered)
// unless they run already, so that a program can send its standard error into the slot before its first message,
// long before it starts the runtime. 0 when they run already; else the result of the diagnostics start, which
// counts them as running even when it failed (the messages then stay on the inherited stream).
int kalto_start_diagnostics();

// Starts diagnostics (unless kalto_start_diagnostics did already), takes the slot's lockfile, reads "init_data.xml", attaches the client's segment and starts
// the timer thread. Without a client (no init data or no segment) everything works in standalone mode.
// 0, or the error of the diagnostics start or of the timer thread's creation.
int kalto_runtime_start(const RUNTIME_OPTIONS& options);

// Ends the application: a last status report, the finish marker for status 0, then the process ends with
// `status`. Does not return.
[[noreturn]] void kalto_finish(int status);

// Ends the application for the time being: writes "kalto_temporary_exit" with the delay in seconds and the
// reason (may be null), then ends with status 0. Returns E_FOPEN_FAILED only when the marker cannot be written.
int kalto_exit_temporarily(int delay, const char* reason);

// The one exit path: releases the lockfile, kills descendants when asked, stops diagnostics, flushes the
// streams and terminates the process at once with `status`.
[[noreturn]] void runtime_exit(int status);

// Reports CPU time, CPU time at the last checkpoint and fraction done to the client. 0 when sent (or in
// standalone mode), E_WRITE_FAILED when the client has not read the previous report yet.
int kalto_send_status(double cpu, double checkpoint_cpu, double fraction);
// The same, adding another process's id and the network bytes when they are not 0.
int kalto_send_status_ex(double cpu, double checkpoint_cpu, double fraction, int other_pid, double bytes_sent,
                         double bytes_received);
// Copies the current status flags (one by one, without a lock). 0.
int kalto_read_status(RUNTIME_STATUS& status);
// How many times the timer thread has changed the status flags (a control message taken, the client found gone):
// the number to pass to kalto_wait_status_change. Read it before the flags, so that no change slips between.
unsigned kalto_status_changes();
// Waits until the timer thread has changed the status flags since kalto_status_changes gave `seen`, or until
// `seconds` have passed. True when a change came. A wait may end a little later than the change on a busy
// system, never earlier than either.
bool kalto_wait_status_change(unsigned seen, double seconds);
// What the timer thread raises after each change it counts for kalto_status_changes, for a worker that waits for
// the client's wishes beside something else (platform::wait_process_exit_or_wake with the task's process). Its own
// count is no count of changes: such waits may raise it for other reasons.
platform::WAKE_SIGNAL& kalto_status_wake();
// Copies the init data the runtime read; the copy owns its own project preferences text. 0.
int kalto_copy_init_data(APP_INIT_DATA& init_data);
// The same under the second name applications call it by; the supervisor uses kalto_copy_init_data.
int kalto_get_init_data(APP_INIT_DATA& init_data);

// Brackets work that a suspension, quit or abort must not interrupt; sections nest.
void kalto_enter_critical();
// Ends a section; at the outermost end a pending quit or abort ends the process and a pending suspension starts.
void kalto_leave_critical();
// Records a checkpoint: CPU time bookkeeping, a new checkpoint countdown, then kalto_leave_critical. 0.
int kalto_checkpoint_done();

// Seconds of CPU time (kernel and user) the process has used; the timer's own count when the system cannot say.
double own_cpu_time();
