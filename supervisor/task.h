// A task: one program of the job with its settings from job.xml and the run-time state of its process; how it is
// launched (task_launch.cpp) and watched until it ends (task_watch.cpp), and the same for the daemons. The job
// record that holds the tasks, and the reader that fills them, are job.h's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

class XML_READER;

// What a task's launch and its end line take from the job and the client beyond the task's own element.
struct TASK_CONTEXT {
    std::string project_dir;            // the client's project folder, for "$PROJECT_DIR" in <application>
    bool confined = false;              // the job asks for confinement (<confine/>)
    std::uint64_t file_size_limit = 0;  // the largest file a confined task may write; 0: no bound
};

// What job.xml's macros stand for while a job is read.
struct JOB_MACROS {
    const char* project_dir = "";   // "$PROJECT_DIR"; empty: "." (the client's folder is not known yet)
    std::int32_t thread_count = 1;  // "$NTHREADS"
};

// What TASK::try_launch comes to; each outcome but the first has said why on the standard error.
enum class LAUNCH {
    STARTED,          // the process runs
    NOT_CREATED,      // the process could not be created
    PROGRAM_MISSING,  // the program file is missing
};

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
    // Where the task's elements stand in job.xml (line and column of each start tag, 0 when not given), for the
    // job checker's findings.
    struct PLACE {
        int line = 0;
        int column = 0;
    };
    PLACE element_place;      // its <task>
    PLACE application_place;  // the last of each, which the reading keeps
    PLACE exec_dir_place;
    PLACE stdin_place;
    // What a confined job lets this task do beyond the slot and the system's folders.
    bool network_allowed = false;            // <allow_network/>: TCP bind and connect
    std::vector<std::string> read_folders;   // <allow_read>: absolute paths it may read and run below
    PLACE loosening_place;                   // the first of those two, for the finding of a job not confined

    // Run-time state.
    double cpu_time_seen = 0;                  // largest CPU time read from the task's ledger, seconds
    double cpu_time_at_exit = 0;               // the ledger read when the task was found ended (its total), seconds
    double base_cpu_time = 0;                  // the job's checkpointed CPU time when this task was launched
    bool suspended = false;                    // the supervisor has suspended the task
    bool ended_by_supervisor = false;          // a daemon the supervisor ended while it ran (its end is a stop)
    double time_limit = 0;                     // seconds; 0: no limit (read from the file)
    double running_seconds = 0;                // seconds counted while the task runs and is not suspended
    platform::OWNED_PROCESS process_handle;    // the started process, released when the task goes; empty: none
    std::uint32_t process_id = 0;              // 0: never started
    platform::OWNED_THREAD thread_handle;      // the process's main thread, released when the task goes
    std::int64_t checkpoint_file_time = 0;     // modification time of checkpoint_filename at the last look
    bool checkpoint_unseen = true;             // the checkpoint file has not been seen yet
    bool checkpoint_absent_at_launch = false;  // there was no checkpoint file when the task was launched
    std::uint64_t peak_resident = 0;           // the largest resident size of the task's tree sampled, bytes

    // Reads the task element whose start tag was just read, after setting the parse defaults, with `macros` in its
    // values. 0 when "/task" was reached, E_XML_SYNTAX when the input ended first. Part of the job's reader:
    // job_description.cpp.
    int parse(XML_READER& reader, const JOB_MACROS& macros);
    // The same with the running job's thread count, before the client's project directory is known.
    int parse(XML_READER& reader);

    // task_launch.cpp.
    // Starts the process with the supervisor's own command-line words (for append_cmdline_args) in `context`.
    LAUNCH try_launch(int word_count, char** words, const TASK_CONTEXT& context);
    // try_launch as the main flow wants it: 0, or E_EXEC_FAILED when the process could not be created. A missing
    // program file ends the supervisor at once (EXIT_STATUS_JOB_FAILED), before anything else is said: the daemons
    // are left to the ending, and the client hears nothing of it.
    int launch(int word_count, char** words, const TASK_CONTEXT& context);
    // The same in the running job's context (running_task_context, job.h).
    int launch(int word_count, char** words);

    // task_watch.cpp.
    // True when the task has ended (status: its exit code) or was stopped at its time limit (status: 0).
    bool check_exit(int& status);
    // Suspend or resume the task's threads (every descendant of the supervisor for multi_process).
    void suspend();
    void resume();
    // The largest CPU time read so far from the ledger of the task's process tree (every process of it since the
    // launch, the ended ones included), seconds.
    double measure_cpu_time();
    // Takes one sample of the resident size of the task's tree into peak_resident.
    void sample_resident();
    // What the end line tells beyond the exit status and the times, each part led by ", ": a death by the
    // confinement's file-size bound of `context`, and the peak resident size.
    std::string end_notes(const TASK_CONTEXT& context) const;
    // True when the checkpoint file's modification time differs from the one seen at the previous call, and at
    // the first sight of a file that was not there at the launch.
    bool checkpoint_changed();
    // The task's own fraction done from its file, 0 to 1.
    double read_fraction_done();
};

// task_launch.cpp.
// Launches every daemon of `daemons` in list order with the supervisor's words in `context`; the first non-zero
// launch result, else 0.
int start_daemons(std::vector<TASK>& daemons, int word_count, char** words, const TASK_CONTEXT& context);
// The same for the running job's daemons.
int start_daemons(int word_count, char** words);
// The program file of `application`: `project_dir` in place of "$PROJECT_DIR" and of anything in front of it, else
// the file behind the logical name. False when the application (at most 255 characters) or the path (at most 1023)
// is too long.
bool task_program_path(const std::string& application, const std::string& project_dir, std::string& path);
// The process command line for the program at `path` with `arguments` after it. Windows: backslashes in the path,
// and batch files (".bat", ".cmd") through the command interpreter, as "cmd.exe /s /c" and the whole command
// in one more pair of quotation marks.
std::string task_command_line(const std::string& path, const std::string& arguments);

// The interpreter that the first line of a program file beginning with "#!" names, as the system's start reads it:
// the first word after "#!", up to a blank or the line's end.
struct SCRIPT_LINE {
    bool is_script = false;   // the file begins with "#!" and the system starts such files
    std::string interpreter;  // as named, without a carriage return that ends the line; empty: none named
    bool ends_in_cr = false;  // the line ends in a carriage return (a file saved with Windows line ends)
    bool cr_in_interpreter = false;  // ... right after the interpreter, which the system then looks for with it
};
SCRIPT_LINE task_script_line(const std::string& program);
// Why the script's interpreter cannot be started, for a working directory `exec_dir` (empty: the current one),
// or empty when it can: "it names no interpreter", "its interpreter X does not exist", "its interpreter X is not
// executable", "its first line ends in a carriage return".
std::string script_line_problem(const SCRIPT_LINE& script, const std::string& exec_dir);

// task_watch.cpp.
// Terminates the processes of the daemons that were started, with one line each: "stopped" for those ended here
// or by the supervisor before (see mark_daemons_ending), "had ended" with their status for those that ended alone.
void stop_daemons(const std::vector<TASK>& daemons);
// The same for the running job's daemons.
void stop_daemons();
// Marks the running job's daemons still running as ended by the supervisor, before an ending of every process of
// the job takes them too, so that their line says they were stopped rather than show the kill's status.
void mark_daemons_ending();
