// The run of a job: the main flow (run.cpp) and its command-line option (run_options.cpp), what it keeps between
// runs (its progress file, run_checkpoint.cpp; the processes of the run and the end of an earlier run's,
// run_processes.cpp), the client's requests met once per poll cycle (run_client_messages.cpp) and the weights the
// job's fraction done is computed from (run_progress.cpp).
#pragma once
#include <cstdint>
#include <vector>

#include "support/durable_file.h"
#include "support/slot_files.h"

class TASK;
struct JOB_RECORD;

// run.cpp.
// Runs the job with the program's words (the first is the name the supervisor was started under). Never returns:
// the process ends with the job's exit status.
[[noreturn]] void supervisor_main(int word_count, char** words);

// run_options.cpp.
// Sets the thread_count of `job` from each "--nthreads" word among the words after the first and the word that follows it
// (a decimal number: leading white space, an optional sign, the digits; 0 without digits). A "--nthreads" that is
// the last word has no value and is ignored.
void read_thread_count_option(int word_count, char** words, JOB_RECORD& job);
// Answers a start with "--version" or "--help" as the only word after the program's name: prints the version or
// the usage to the standard output and returns true; the caller then ends with 0 before anything is written into
// the current folder. False for any other command line.
bool answer_own_option(int word_count, char** words);

// run_checkpoint.cpp.

// The progress file is SUPERVISOR_CHECKPOINT_FILE of the slot (support/slot_files.h).

// Reads the tasks completed and the job's CPU time from the progress file; both are 0 when it cannot be read or
// does not hold two numbers. 0, or E_FOPEN_FAILED when the file cannot be opened or is no plain file (the first
// start of a job). Only the file's first 256 bytes are read.
int read_supervisor_checkpoint(std::int64_t& tasks_completed, double& cpu_time);
// The same for callers that keep the count in 32 bits: a count beyond them reads as the nearest one they hold.
int read_supervisor_checkpoint(std::int32_t& tasks_completed, double& cpu_time);

// Records the tasks completed and the job's CPU time inside a critical section of the runtime, and a checkpoint
// with the runtime when the new file is in place. The line goes to a temporary file that is flushed to disk and
// then renamed over the progress file, so a failure at any point leaves the previous file as it was.
void write_supervisor_checkpoint(std::int32_t tasks_completed, double cpu_time);
// The same through the calls of `calls`, for a test that fails one of the steps.
void write_supervisor_checkpoint(std::int32_t tasks_completed, double cpu_time, const DURABLE_WRITE_SEAM& calls);

// run_processes.cpp.
// The processes this run has launched are kept in RUN_PROCESSES_FILE, one "ID START" line each (the start time in
// the platform's unit), so that a restart can end what is left of them.
// Adds a launched task or daemon to the record; a process whose start time cannot be read is left out.
void record_run_process(std::uint32_t id);
// Adds every process below the supervisor not yet in the record (the orphans that came to it too, which no launch
// names), with its start time. Costs the supervisor's own tree, not the system's list of processes.
void record_run_tree();
// At a start, before any task runs: ends every recorded process of an earlier run that still runs (same id and
// same start time), waits for them (10 s at most) and clears the record.
void end_earlier_run();
// Deletes the record, once nothing of the run is left to end (before the output archive is built, so it is never
// packed).
void forget_run_processes();

// run_client_messages.cpp.
// Acts on the client's flags for the running task: a quit, an abort or a lost client ends every descendant
// process and the program (status 0, no finish marker); a suspension or resumption is passed on to the task once.
void poll_client_messages(TASK& task);
// The same, only when the timer thread has changed the client's wishes since they were met at the count `seen`
// (from kalto_status_changes), which it then updates. A look costs two atomic reads, so work that takes long may
// call it between its steps.
void meet_new_client_wishes(TASK& task, unsigned& seen);
// From now on a hangup (the terminal or session the client was started from has gone) ends the job at the next
// poll as the client's loss does, with a line of its own; a program started with hangups ignored keeps them so.
void watch_for_hangup();
// The two halves of poll_client_messages: the ending wishes, which end the program, and the suspension of `task`.
void end_if_client_wants_end();
void follow_suspension(TASK& task);

// run_retry_pause.cpp.
// Sends a report to the client as kalto_send_status does and keeps it: a retried file operation's pause (below)
// sends it again each second.
int send_report(double cpu, double checkpoint_cpu, double fraction);
// The task whose suspension the client's wishes change during such a pause; null while none runs.
void set_reporting_task(TASK* task);
// Whether the progress file is being replaced, when the runtime holds back a quit itself.
void set_progress_write_open(bool open);
// From now on the pauses of the file helpers' retries (support/file_helpers.h) meet the client's wishes and repeat
// the last report each second instead of sleeping. Main thread only, as every retried operation of the supervisor.
void pause_retries_for_client();
// Whether the client has asked for a quit or an abort, or is gone (a hangup too): what ends the program at the
// next poll. Safe to ask from any thread (the runtime's flags are atomic).
bool client_wants_end();

// run_progress.cpp.
// The weights of the job's fraction done. When the tasks' own weights do not add up to a finite number other
// than 0 (all weights 0, or an infinite one), every task counts as weight 1, so no division by 0 and no NaN or
// infinity ever reaches the client.
struct JOB_WEIGHTS {
    double total = 0;    // the denominator of every fraction
    bool equal = false;  // every task counts as 1 instead of its own weight
};
JOB_WEIGHTS job_weights(const std::vector<TASK>& tasks);
// The weight the task counts with under `weights`.
double weight_of(const TASK& task, const JOB_WEIGHTS& weights);
