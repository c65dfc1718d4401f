// The job: everything job.xml says, in one record that the reader fills and the steps take, and its reader. The
// record and the run's one job are job.cpp's; the reader is job_description.cpp (the task element, the document
// and its messages), job_archives.cpp (the archive elements) and job_macros.cpp (the macros of the values), with
// job_findings.h, private to them, for what their loops share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "supervisor/task.h"

class XML_READER;
class XML_FINDINGS;
struct APP_INIT_DATA;
struct regexp;

// Room of the text buffers that exec_dir, setenv and command_line are read and macro-expanded in.
constexpr int JOB_TEXT_SIZE = 8192;
// Length at which an item read by the job description's loops is cut before it is compared and printed.
constexpr int JOB_ITEM_CUT = 246;

// What stops the job while job.xml is read, beside the reading's result: the supervisor ends with status 1 before
// anything runs.
enum class JOB_REFUSAL {
    NONE,
    PATTERN_REJECTED,  // a zip_output pattern was rejected: the reading stopped there, the message printed
    NAME_REFUSED,      // a name, path, command line or environment value is not UTF-8 where the system's names are
                       // Unicode: the reading went on to its end, every such value has its message
};

// job.cpp.
// Everything read from job.xml, plus the thread count of the command line. It owns its compiled patterns, so it
// moves but is never copied.
struct JOB_RECORD {
    std::vector<TASK> task_list;                 // ordinary tasks, run one after another, in file order
    std::vector<TASK> daemon_list;               // daemon tasks, started before the first task, stopped at the end
    std::vector<std::string> unzip_list;         // logical names of the input archives to unpack
    std::string zip_file_name;                   // logical name of the output archive; empty: none
    std::vector<regexp*> zip_patterns;           // compiled patterns that select output files; released with it
    std::vector<std::string> zip_pattern_texts;  // the same patterns as job.xml writes them
    std::int32_t thread_count = 1;               // the value of "$NTHREADS", from --nthreads
    bool confined = false;                       // <confine/>: each task held to the slot (confinement.h)
    JOB_REFUSAL refusal = JOB_REFUSAL::NONE;     // set by the reading: the job must not run

    JOB_RECORD() = default;
    JOB_RECORD(JOB_RECORD&& other) noexcept;
    JOB_RECORD& operator=(JOB_RECORD&& other) noexcept;
    JOB_RECORD(const JOB_RECORD&) = delete;
    JOB_RECORD& operator=(const JOB_RECORD&) = delete;
    ~JOB_RECORD();
};

// What the tasks of `job` are launched with under the client's `init_data`.
TASK_CONTEXT task_context(const JOB_RECORD& job, const APP_INIT_DATA& init_data);
// The same for the running job under the runtime's init data (empty until the runtime has started).
TASK_CONTEXT running_task_context();

// The job this run of the supervisor carries out, filled once by the main flow. Only the entry points that take no
// job of their own (load_job_description(), unzip_inputs(), zip_outputs(), the daemons' start and stop, the ending)
// reach it; every step below them takes the job it works on.
JOB_RECORD& running_job();

// job_description.cpp.
// Reads job.xml from the working directory into `job`, which holds the thread count already, with "$PROJECT_DIR"
// as `project_dir` (empty: "."), and prints what the reading found as the supervisor's messages. 0; E_FOPEN_FAILED
// when it cannot be opened; E_XML_SYNTAX when the root element is wrong or the document ends before "/job_desc",
// or when a rejected pattern stopped the reading. What refuses the job is `job.refusal`, whatever the result.
int load_job_description(JOB_RECORD& job, const char* project_dir = "");
// The same into the running job, before the client's project directory is known.
int load_job_description();
// The same reading, printing nothing: every finding goes to `findings`, in the order of the file, each with the
// message the supervisor prints for it (if any).
// `file` names the document to read instead of the logical name "job.xml" (the job checker reads a job file of
// any name this way).
int read_job_description(JOB_RECORD& job, XML_FINDINGS& findings, const char* file = nullptr,
                         const char* project_dir = "");
// Prints the supervisor's messages of a reading's findings, in their order; of each kind of message the first
// XML_FINDINGS::KEPT_PER_KIND, then one line with the count of the others.
void print_job_messages(const XML_FINDINGS& findings);
// job_archives.cpp.
// The two archive elements, each called just after its start tag, into `job`: 0 at the end tag, E_XML_SYNTAX when
// the input ends first; read_zip_output also E_XML_SYNTAX when it rejects a pattern, with `job.refusal` set.
int read_unzip_input(XML_READER& reader, JOB_RECORD& job);
int read_zip_output(XML_READER& reader, JOB_RECORD& job);

// job_macros.cpp.
// Replaces "$PROJECT_DIR" by `macros.project_dir` (empty: ".") and then "$NTHREADS" by `macros.thread_count` in a
// text buffer of JOB_TEXT_SIZE bytes. 0, or E_BUFFER_OVERFLOW when the result had to be cut to JOB_TEXT_SIZE - 1
// characters.
int expand_job_macros(char* text, const JOB_MACROS& macros);
// The same with the running job's thread count, before the client's project directory is known.
int expand_job_macros(char* text);
// Replaces every occurrence of `name` that the text holds by `value`, in place in a buffer of `size` bytes; the
// search goes on behind each inserted value, so a value that contains the name is not expanded again. 0, or
// E_BUFFER_OVERFLOW when the result was cut to size - 1 characters.
int replace_every(char* text, std::size_t size, const char* name, const char* value);
