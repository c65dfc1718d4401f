// The run of a job: the main flow (run.cpp) and its command-line option (run_options.cpp), what it keeps between
// runs (its progress file, run_checkpoint.cpp; the processes of the run and the end of an earlier run's,
// run_processes.cpp), the client's requests met once per poll cycle (run_client_messages.cpp) and the weights the
// job's fraction done is computed from (run_progress.cpp).
#pragma once
#include <cstdint>
#include <vector>

class TASK;

// run.cpp.
// Runs the job with the program's words (the first is the name the supervisor was started under). Never returns:
// the process ends with the job's exit status.
[[noreturn]] void supervisor_main(int word_count, char** words);

// run_options.cpp.
// Sets job.thread_count from each "--nthreads" word among the words after the first and the word that follows it
// (a decimal number: leading white space, an optional sign, the digits; 0 without digits). A "--nthreads" that is
// the last word has no value and is ignored.
void read_thread_count_option(int word_count, char** words);
// Answers a start with "--version" or "--help" as the only word after the program's name: prints the version or
// the usage to the standard output and returns true; the caller then ends with 0 before anything is written into
// the current folder. False for any other command line.
bool answer_own_option(int word_count, char** words);

// run_checkpoint.cpp.

// The supervisor's progress file, in the working directory.
constexpr const char* SUPERVISOR_CHECKPOINT_FILE = "wrapper_checkpoint.txt";
// Where a new checkpoint line is written before it replaces the file, so that a crash never leaves it empty.
constexpr const char* SUPERVISOR_CHECKPOINT_TEMP = "wrapper_checkpoint_temp.txt";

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

// run_processes.cpp.
// The processes this run has launched, one "ID START" line each (the start time in the platform's unit), so that a
// restart can end what is left of them.
constexpr const char* RUN_PROCESSES_FILE = "kalto_run_processes";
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
// Whether the client has asked for a quit or an abort, or is gone (a hangup too): what ends the program at the next poll. Safe to
// ask from any thread (the runtime's flags are atomic).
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
