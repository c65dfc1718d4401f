// The supervisor's chief header: TASK, one program of the job with its settings from job.xml and the run-time
// state of its process, and the job record that holds every task, daemon and archive setting of the job.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

class XML_READER;
class XML_FINDINGS;
struct APP_INIT_DATA;
struct regexp;

// Room of the text buffers that exec_dir, setenv and command_line are read and macro-expanded in.
constexpr int JOB_TEXT_SIZE = 8192;
// Length at which an item read by the job description's loops is cut before it is compared and printed.
constexpr int JOB_ITEM_CUT = 246;

class TASK {
public:
    // Settings from the task element.
    std::string application;            // logical name of the program file; may hold "$PROJECT_DIR"
    std::string exec_dir;               // working directory of the process; empty: the supervisor's own
    std::vector<std::string> env_vars;  // "name=value" entries, one per setenv, in file order
    std::string stdin_filename;         // logical names of the standard-stream files; empty: none
    std::string stdout_filename;
    std::string stderr_filename;         // empty: the supervisor's "stderr.txt"
    std::string checkpoint_filename;     // its changed modification time signals a checkpoint of the task
    std::string fraction_done_filename;  // the task writes its fraction done there
    std::string command_line;            // arguments placed after the program in the process command line
    double weight = 1.0;                 // share of this task in the job's fraction done
    bool daemon = false;                 // runs beside the ordinary tasks for the whole job
    bool append_cmdline_args = false;    // the supervisor's own arguments are appended to command_line at launch
    bool multi_process = false;          // suspend and resume act on every descendant of the supervisor
    int element_line = 0;                // line of its <task> in job.xml, for the job checker's findings

    // Run-time state.
    double cpu_time_seen = 0;                  // largest CPU time read from the task's ledger, seconds
    double cpu_time_at_exit = 0;               // the ledger read when the task was found ended (its total), seconds
    double base_cpu_time = 0;                  // the job's checkpointed CPU time when this task was launched
    bool suspended = false;                    // the supervisor has suspended the task
    double time_limit = 0;                     // seconds; 0: no limit (read from the file)
    double running_seconds = 0;                // seconds counted while the task runs and is not suspended
    platform::OWNED_PROCESS process_handle;    // the started process, released when the task goes; empty: none
    std::uint32_t process_id = 0;              // 0: never started
    platform::OWNED_THREAD thread_handle;      // the process's main thread, released when the task goes
    std::int64_t checkpoint_file_time = 0;     // modification time of checkpoint_filename at the last look
    bool checkpoint_unseen = true;             // the checkpoint file has not been seen yet
    bool checkpoint_absent_at_launch = false;  // there was no checkpoint file when the task was launched

    // Reads the task element whose start tag was just read, after setting the parse defaults. 0 when "/task" was
    // reached, E_XML_SYNTAX when the input ended first.
    int parse(XML_READER& reader);

    // Starts the process with the supervisor's own command-line words (for append_cmdline_args). 0, or
    // E_EXEC_FAILED; ends the program with status 1 when the program file is missing.
    int launch(int word_count, char** words);
    // True when the task has ended (status: its exit code) or was stopped at its time limit (status: 0).
    bool check_exit(int& status);
    // Suspend or resume the task's threads (every descendant of the supervisor for multi_process).
    void suspend();
    void resume();
    // The largest CPU time read so far from the ledger of the task's process tree (every process of it since the
    // launch, the ended ones included), seconds.
    double measure_cpu_time();
    // True when the checkpoint file's modification time differs from the one seen at the previous call, and at
    // the first sight of a file that was not there at the launch.
    bool checkpoint_changed();
    // The task's own fraction done from its file, 0 to 1.
    double read_fraction_done();
};

// Everything read from job.xml, plus the thread count of the command line; filled once, never freed.
struct JOB_RECORD {
    std::vector<TASK> task_list;                 // ordinary tasks, run one after another, in file order
    std::vector<TASK> daemon_list;               // daemon tasks, started before the first task, stopped at the end
    std::vector<std::string> unzip_list;         // logical names of the input archives to unpack
    std::string zip_file_name;                   // logical name of the output archive; empty: none
    std::vector<regexp*> zip_patterns;           // compiled patterns that select output files; released at the end
    std::vector<std::string> zip_pattern_texts;  // the same patterns as job.xml writes them
    std::int32_t thread_count = 1;               // the value of "$NTHREADS", from --nthreads
};

// The one job record of the program.
extern JOB_RECORD job;
// Releases the compiled patterns of the job record, which no longer selects anything; for the supervisor's end.
void release_zip_patterns();

// The supervisor's own copy of the client's init data (client_data/init_data.h), taken by the main flow after the
// runtime start; cleared until then.
extern APP_INIT_DATA supervisor_init_data;
// Its project directory: empty until the main flow has taken the copy.
const char* supervisor_project_dir();

// What load_job_description returns when a zip_output pattern is rejected: the reading stops there, the message
// is printed, and the supervisor ends with this status.
constexpr int JOB_PATTERN_REJECTED = 1;

// Reads job.xml from the working directory into `job`, and prints what the reading found as the supervisor's
// messages. 0; E_FOPEN_FAILED when it cannot be opened; E_XML_SYNTAX when the root element is wrong or the
// document ends before "/job_desc"; JOB_PATTERN_REJECTED.
int load_job_description();
// The same reading, printing nothing: every finding goes to `findings`, in the order of the file, each with the
// message the supervisor prints for it (if any).
// `file` names the document to read instead of the logical name "job.xml" (the job checker reads a job file of
// any name this way).
int read_job_description(XML_FINDINGS& findings, const char* file = nullptr);
// Prints the supervisor's messages of a reading's findings, in their order; of each kind of message the first
// XML_FINDINGS::KEPT_PER_KIND, then one line with the count of the others.
void print_job_messages(const XML_FINDINGS& findings);
// The two archive elements, each called just after its start tag: 0 at the end tag, E_XML_SYNTAX when the input
// ends first; read_zip_output also JOB_PATTERN_REJECTED.
int read_unzip_input(XML_READER& reader);
int read_zip_output(XML_READER& reader);

// Replaces "$PROJECT_DIR" and then "$NTHREADS" in a text buffer of JOB_TEXT_SIZE bytes. 0, or
// E_BUFFER_OVERFLOW when the result had to be cut to JOB_TEXT_SIZE - 1 characters.
int expand_job_macros(char* text);
// Replaces every occurrence of `name` that the text holds by `value`, in place in a buffer of `size` bytes; the
// search goes on behind each inserted value, so a value that contains the name is not expanded again. 0, or
// E_BUFFER_OVERFLOW when the result was cut to size - 1 characters.
int replace_every(char* text, std::size_t size, const char* name, const char* value);

// Launches every daemon in list order with the supervisor's words; the first non-zero launch result, else 0.
int start_daemons(int word_count, char** words);
// Terminates the processes of the daemons that were started.
void stop_daemons();
