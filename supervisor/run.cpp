// The supervisor's main flow: from the job description through the daemons and every remaining task, polled once
// a second and reported to the client, to the output archive and the runtime's finish. Where the job cannot go on,
// the flow decides how the supervisor ends; the steps it calls only report what they found.
#include "supervisor/run.h"

#include "client_data/init_data.h"
#include "diagnostics/exception_names.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "runtime/runtime.h"
#include "supervisor/archives.h"
#include "supervisor/confinement.h"
#include "supervisor/ending.h"
#include "supervisor/job.h"
#include "supervisor/task.h"
#include "support/exit_status.h"
#include "support/log.h"
#include "support/system_error_text.h"
#include "support/time_helpers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// CPU time is measured only every tenth cycle: a measurement reads every process of the task's tree, and a tree
// can be large.
constexpr int CPU_MEASURE_CYCLES = 10;
constexpr long long CYCLE_MILLISECONDS = 1000;
constexpr int END_REPORT_RETRY_MILLISECONDS = 5;
// Where the system forgets an ended process's time, how often the ledger is read within the cycles while the tree
// uses the processor: a member that ends loses what it used since the last reading, so at most this much.
constexpr long long LEDGER_SAMPLE_MILLISECONDS = 200;
// Each reading that finds the tree idle doubles the wait for the next, up to the client's own interval, so that a
// sleeping task is read as seldom as where the system keeps the times (under Wine a reading lists every process
// Wine runs, each call to its server a wakeup). A member that starts and ends within such a wait loses what it used; the first
// reading that sees the tree's time grow goes back to LEDGER_SAMPLE_MILLISECONDS.
constexpr long long LEDGER_IDLE_MILLISECONDS = CPU_MEASURE_CYCLES * CYCLE_MILLISECONDS;
// Idle: the tree used less than this share of a processor since the reading before.
constexpr double LEDGER_BUSY_SHARE = 0.01;

// When the ledger is read next within the cycles.
struct LEDGER_SAMPLER {
    long long interval = LEDGER_SAMPLE_MILLISECONDS;
    long long next = 0;  // monotonic milliseconds; 0 before the first reading
    double last_cpu = -1;

    void take(TASK& task, long long now)
    {
        const double cpu = task.measure_cpu_time();
        const bool busy =
            last_cpu < 0 || (cpu - last_cpu) * 1000.0 >= static_cast<double>(interval) * LEDGER_BUSY_SHARE;
        interval = busy ? LEDGER_SAMPLE_MILLISECONDS : std::min(interval * 2, LEDGER_IDLE_MILLISECONDS);
        last_cpu = cpu;
        next = now + interval;
    }
};

// Whether the job can have used `cpu` seconds: no more than every processor of the host for the whole time the
// client has run it, with room for the rounding of both. Without the client's elapsed time there is no such bound.
bool cpu_time_possible(double cpu, const APP_INIT_DATA& data)
{
    if (data.starting_elapsed_time <= 0) return true;
    double processors = data.ncpus > data.host_info.p_ncpus ? data.ncpus : data.host_info.p_ncpus;
    if (processors < 1) processors = 1;
    return cpu <= data.starting_elapsed_time * processors * 1.05 + 60;
}

// Sleeps out the cycle that began at `cycle_start` (monotonic milliseconds) in one wait for whichever comes first:
// the task's end, a change of the client's wishes, or the cycle's end. The wishes are met as soon as the timer
// thread has taken them, not at the next cycle, and the next task starts at once after the task's end; between
// those the thread does not wake. `wishes_seen` is the count of changes already met. True when the whole second
// has passed; false when the task ended first. With a `sampler` the wait also ends when it wants a reading of the
// ledger, which the client is not sent.
bool sleep_out_cycle(TASK& task, long long cycle_start, unsigned& wishes_seen, LEDGER_SAMPLER* sampler)
{
#ifdef KALTO_SLEEP_WHOLE_CYCLES
    // Benchmark builds only: the reference that measures what the early wake saves.
    (void)task;
    (void)cycle_start;
    (void)wishes_seen;
    (void)sampler;
    sleep_seconds(1.0);
    return true;
#else
    const long long cycle_end = cycle_start + CYCLE_MILLISECONDS;
    platform::WAKE_SIGNAL& wake = kalto_status_wake();
    for (;;) {
        // The wake's count before the look at the wishes: a change after the look ends the wait at once.
        unsigned woken = wake.raised();
        meet_new_client_wishes(task, wishes_seen);
        long long now = platform::monotonic_milliseconds();
        long long left = cycle_end - now;
        if (left <= 0) return true;
        if (sampler != nullptr && now >= sampler->next) sampler->take(task, now);
        if (sampler != nullptr && sampler->next - now < left) left = sampler->next - now;
        int code = 0;
        if (platform::wait_process_exit_or_wake(task.process_handle.get(), wake, woken,
                                                static_cast<double>(left) / 1000.0, code) == platform::PROCESS_ENDED)
            return false;
    }
#endif
}

// The report of a task's end, which the client must see. A task that ends early in its cycle finds the cycle's
// own report still unread: the end report waits for the client to take it, but no longer than the rest of that
// second, where it would have been sent had the cycle been slept out.
void send_end_report(long long cycle_end, double cpu, double fraction)
{
    while (send_report(cpu, cpu, fraction) != 0) {
        if (platform::monotonic_milliseconds() >= cycle_end) return;
        platform::sleep_milliseconds(END_REPORT_RETRY_MILLISECONDS);
    }
}

// Ends the supervisor when a step of the archives says the job cannot go on as it is.
void end_unless_done(ARCHIVE_STEP step)
{
    switch (step) {
    case ARCHIVE_STEP::DONE: return;
    case ARCHIVE_STEP::FAILED: end_supervisor(ENDING::EXIT, EXIT_STATUS_JOB_FAILED);
    case ARCHIVE_STEP::RETRY_LATER:
        end_supervisor_later(UNPACK_RETRY_SECONDS, UNPACK_RETRY_REASON, EXIT_STATUS_JOB_FAILED,
                             "kalto_unzip() error: %d\n", UNZIP_STATUS_DISK_FULL);
    case ARCHIVE_STEP::STOPPED: end_supervisor(ENDING::CLIENT_WISH, EXIT_STATUS_DONE);
    }
}

// What ended the task beyond its status, for its end line: ", killed by SIGSEGV (11)" after a death by a signal,
// or the name of the exception whose code a Windows task ended with; empty for an exit of its own.
std::string end_cause(const TASK& task, int exit_status)
{
    char text[96] = "";
    int signal = 0;
    if (platform::process_end_signal(task.process_handle.get(), signal) == platform::PROCESS_ENDED && signal > 0) {
        const char* name = platform::signal_name(signal);
        std::snprintf(text, sizeof text, ", killed by %s (%d)", name != nullptr ? name : "signal", signal);
        return text;
    }
    const auto code = static_cast<std::uint32_t>(exit_status);
    // Only the error and warning codes of the system's statuses: a program's own small or negative codes are none.
    if (!platform::process_capabilities().full_exit_codes || code < 0x80000000u || code >= 0xF0000000u) return "";
    const char* name = exception_name(code);
    if (name[0] == '\0' || std::strcmp(name, "Unknown exception") == 0) return "";
    std::snprintf(text, sizeof text, ", %s (0x%08X)", name, static_cast<unsigned>(code));
    return text;
}

// Runs task i of the job until it ends and reports its end; returns the job's CPU time at that end. Ends the
// program when the task cannot be started or ends with a non-zero code, and through poll_client_messages.
double run_task(JOB_RECORD& job, const TASK_CONTEXT& context, int i, int word_count, char** words,
                double checkpoint_cpu, double weight_done, const JOB_WEIGHTS& weights)
{
    TASK& task = job.task_list[static_cast<size_t>(i)];
    double weight = weight_of(task, weights);
    double fraction_before = weight_done / weights.total;
    double cpu_now = 0;
    task.base_cpu_time = checkpoint_cpu;
    const long long launched = platform::monotonic_milliseconds();
    int e = task.launch(word_count, words, context);
    if (e != 0) {
        stop_daemons(job.daemon_list);
        end_supervisor(ENDING::FINISH, e);
    }

    int exit_status = 0;
    long long cycle_end = 0;  // when the last cycle's second is over
    unsigned wishes_seen = 0;
    // Where the system forgets an ended process's time, the ledger keeps only what it has read of it: read within
    // the cycles too (sleep_out_cycle). The client still sees the tenth cycle's.
    LEDGER_SAMPLER sampler;
    LEDGER_SAMPLER* const ledger_sampler = platform::process_capabilities().keeps_ended_times ? nullptr : &sampler;
    set_reporting_task(&task);
    for (int cycle = 0; !task.check_exit(exit_status); ++cycle) {
        const long long cycle_start = platform::monotonic_milliseconds();
        cycle_end = cycle_start + CYCLE_MILLISECONDS;
        wishes_seen = kalto_status_changes();
        poll_client_messages(task);
        task.sample_resident();
        double task_fraction = task.read_fraction_done() * weight / weights.total;
        if (cycle % CPU_MEASURE_CYCLES == 0) {
            cpu_now = task.measure_cpu_time();
            // Read as seldom as the ledger the client sees: what a killed run leaves is ended by the next start.
            record_run_tree();
        }
        // A report that finds the channel still occupied is lost; the next cycle sends a fresh one.
        send_report(cpu_now + task.base_cpu_time, checkpoint_cpu, task_fraction + fraction_before);
        if (task.checkpoint_changed()) {
            cpu_now = task.measure_cpu_time();
            checkpoint_cpu = cpu_now + task.base_cpu_time;
            // The running task is not completed yet: a restart runs it again from its own checkpoint.
            write_supervisor_checkpoint(i, checkpoint_cpu);
        }
        // A second cut short by the task's own end does not count towards its time limit: the end is its own.
        if (!sleep_out_cycle(task, cycle_start, wishes_seen, ledger_sampler)) continue;
        // A suspended task's time limit does not run on.
        if (!task.suspended) task.running_seconds += 1.0;
    }

    // What the task left below the supervisor (an orphan whose keeper it killed) goes into the record before the
    // next task runs, whenever the next reading of the tree would come.
    record_run_tree();
    set_reporting_task(nullptr);
    // The one line that tells how far a job got when its stderr.txt is all the project gets back.
    // A task stopped at its time limit counts as ended with 0, whatever its kill gave.
    const std::string cause = exit_status != 0 ? end_cause(task, exit_status) : std::string();
    log_line("wrapper: task %d of %d (%s) ended with exit status %d%s, %.2f CPU seconds, %.1f wall seconds%s\n", i + 1,
             static_cast<int>(job.task_list.size()), task.application.c_str(), exit_status, cause.c_str(),
             task.cpu_time_at_exit, static_cast<double>(platform::monotonic_milliseconds() - launched) / 1000.0,
             task.end_notes(context).c_str());
    if (exit_status != 0) {
        log_line("app exit status: 0x%x\n", static_cast<unsigned>(exit_status));
        stop_daemons(job.daemon_list);
        end_supervisor(ENDING::FINISH, EXIT_STATUS_TASK_FAILED);
    }
    checkpoint_cpu = task.cpu_time_at_exit + task.base_cpu_time;
    // The progress file first: a client told of the end before it is on disk would see a crash in between run the
    // task again and take back the checkpointed time it was sent.
    write_supervisor_checkpoint(i + 1, checkpoint_cpu);
    send_end_report(cycle_end, checkpoint_cpu, fraction_before + weight / weights.total);
    return checkpoint_cpu;
}

// Where a restarted job picks up: what the earlier runs finished and which task runs next.
void report_restart(const JOB_RECORD& job, std::int32_t tasks_completed, double checkpoint_cpu)
{
    const int task_count = static_cast<int>(job.task_list.size());
    // A count below 0 in a damaged file runs every task, so the next one is the first.
    const int next = tasks_completed < 0 ? 0 : static_cast<int>(tasks_completed);
    if (next < task_count) {
        log_line("wrapper: an earlier run completed %d of %d tasks (%.2f CPU seconds); going on with task %d (%s)\n",
                 static_cast<int>(tasks_completed), task_count, checkpoint_cpu, next + 1,
                 job.task_list[static_cast<size_t>(next)].application.c_str());
    } else {
        log_line("wrapper: an earlier run completed %d of %d tasks (%.2f CPU seconds); no task is left to run\n",
                 static_cast<int>(tasks_completed), task_count, checkpoint_cpu);
    }
}

}  // namespace

void supervisor_main(int word_count, char** words)
{
    // The client may have started the supervisor at a low priority; its tasks get idle priority of their own.
    (void)platform::set_own_priority_normal();  // best effort: a supervisor left low still does its work
    // The run's one job: the ending stops its daemons from wherever the program ends.
    JOB_RECORD& job = running_job();
    read_thread_count_option(word_count, words, job);
    watch_for_hangup();

    // The client's project directory is known only once the runtime has started: "$PROJECT_DIR" reads ".".
    int e = load_job_description(job);
    // The rejected pattern or refused name has had its message; the job cannot run as written, so it ends here.
    if (job.refusal != JOB_REFUSAL::NONE) end_supervisor(ENDING::EXIT, EXIT_STATUS_JOB_FAILED);
    if (e != 0) {
        log_line("can't parse job file: %d\n", e);
        end_supervisor(ENDING::FINISH, e);
    }
    end_unless_done(unzip_inputs(job));
    remember_client_data();

    std::int64_t tasks_completed = 0;
    double checkpoint_cpu = 0;
    const bool restarted = read_supervisor_checkpoint(tasks_completed, checkpoint_cpu) == 0;
    // No progress file means the first start of the job: the names present now are not outputs.
    if (!job.zip_file_name.empty()) {
        if (!restarted) {
            // The list goes first and reaches the disk before the progress file exists: a progress file without
            // the list would have a restart take every file of the slot, the client's secrets in init_data.xml
            // among them, for an output.
            end_unless_done(write_initial_file_list());
            write_supervisor_checkpoint(0, 0.0);
        } else {
            end_unless_done(restore_initial_file_list(tasks_completed > 0));
        }
    }

    RUNTIME_OPTIONS options{};
    options.slot_owner = 1;
    options.watch_client = 1;
    options.read_control = 1;
    // The runtime's finish and temporary exit end what is left of the job too: a task that killed its keeper
    // leaves its orphans below the supervisor alone.
    options.kill_descendants = 1;
    // Without a client the runtime runs standalone by itself; its result changes nothing here.
    kalto_runtime_start(options);
    pause_retries_for_client();

    log_line("wrapper: starting\n");
    // The runtime's own record, read once: the supervisor keeps no copy of it.
    const APP_INIT_DATA& init_data = runtime_init_data();
    if (!cpu_time_possible(checkpoint_cpu, init_data)) {
        log_line("Checkpoint file: CPU time out of range, file ignored\n");
        tasks_completed = 0;
        checkpoint_cpu = 0;
    }
    // The lockfile is ours now: nothing of an earlier run of this slot may run beside this one's tasks.
    end_earlier_run();

    int task_count = static_cast<int>(job.task_list.size());
    if (tasks_completed > task_count) {
        log_line("Checkpoint file: ntasks_completed too large: %lld > %d\n", static_cast<long long>(tasks_completed),
                 task_count);
        end_supervisor(ENDING::FINISH, EXIT_STATUS_JOB_FAILED);
    }
    if (restarted) report_restart(job, tasks_completed, checkpoint_cpu);
    JOB_WEIGHTS weights = job_weights(job.task_list);

    // Where the system lets no process keep its orphans (an old kernel, an emulator), a task's orphan can leave the
    // job: suspension, the CPU time and the end no longer reach it, and the project should read that in the log.
    if (const platform::SYSTEM_ERROR refused = platform::child_subreaper_error()) {
        char reason[256];
        log_line("wrapper: no child subreaper here (%s): the orphans of a task can leave the job\n",
                 system_error_text(refused, reason, sizeof reason));
    }
    const TASK_CONTEXT context = task_context(job, init_data);
    start_confinement(context);
    e = start_daemons(job.daemon_list, word_count, words, context);
    if (e != 0) {
        log_line("start_daemons(): %d\n", e);
        stop_daemons(job.daemon_list);
        end_supervisor(ENDING::FINISH, e);
    }

    double weight_done = 0;
    for (int i = 0; i < task_count; ++i) {
        double weight = weight_of(job.task_list[static_cast<size_t>(i)], weights);
        // Tasks that ended well in an earlier run count as done and are not run again.
        if (i >= tasks_completed)
            checkpoint_cpu = run_task(job, context, i, word_count, words, checkpoint_cpu, weight_done, weights);
        weight_done += weight;
    }

    // A restart that finds every task done runs none, so nothing told the runtime the job's time: its last report
    // would say only what this start used.
    if (tasks_completed >= task_count) (void)send_report(checkpoint_cpu, checkpoint_cpu, 1.0);

    stop_daemons(job.daemon_list);
    forget_run_processes();
    end_unless_done(zip_outputs(job, init_data, checkpoint_cpu));
    end_supervisor(ENDING::FINISH, EXIT_STATUS_DONE);
}
