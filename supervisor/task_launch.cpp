// Starting a task's process: its program file, command line, stream files and environment.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/error_text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/slot_files.h"
#include "platform/process.h"
#include "platform/thread_control.h"
#include "supervisor/archives.h"
#include "supervisor/confinement.h"
#include "supervisor/ending.h"
#include "supervisor/job.h"
#include "supervisor/run.h"
#include "supervisor/task.h"
#include "support/exit_status.h"
#include "support/file_helpers.h"
#include "support/system_error_text.h"
#include "support/log.h"
#include "support/text.h"

namespace {

constexpr size_t APPLICATION_SIZE = 256;
constexpr size_t PROGRAM_PATH_SIZE = 1024;
const char PROJECT_DIR_MACRO[] = "$PROJECT_DIR";

bool ends_with(const std::string& text, const char* tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Where the two targets visibly differ in how a task is started: Windows programs are named with backslashes and
// batch files need the command interpreter; on POSIX the path stays as written and a script runs through its own
// "#!" line.

// Case matters: only the lower-case suffixes mark a batch file.
bool is_batch_file(const std::string& path)
{
    return platform::process_capabilities().batch_files && (ends_with(path, ".bat") || ends_with(path, ".cmd"));
}

std::string native_separators(std::string path)
{
    if (platform::process_capabilities().backslash_program_paths) {
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
    }
    return path;
}

// Whether the file a task is to read its input from is a plain file. A FIFO would hold the supervisor in its open
// and a device feed the task without end; such a file is named once and the task reads the null device instead.
bool plain_input_file(const std::string& physical)
{
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    if (FILE* file = platform::open_regular_file(physical.c_str(), platform::READ_AS::BINARY, platform::LINKS::REFUSE,
                                                 kind, error)) {
        std::fclose(file);
        return true;
    }
    if (kind == platform::FILE_KIND::MISSING || kind == platform::FILE_KIND::UNREADABLE) return true;
    log_line("stdin file %s is %s, not a plain file; the task reads the null device\n", physical.c_str(),
             file_kind_text(kind));
    return false;
}

// Whether the file a task's output or errors are to be appended to may take them. A FIFO would hold the supervisor
// in its open, a link would have the task write where the job's files do not lie; such a name is told once, and
// the task writes to the null device instead. A device the job names stays writable.
bool output_file_writable(const std::string& physical, const char* stream_name)
{
    std::int64_t size = 0;
    const platform::FILE_KIND kind = platform::examine_file(physical.c_str(), platform::LINKS::REFUSE, size);
    if (kind != platform::FILE_KIND::PIPE && kind != platform::FILE_KIND::LINK &&
        kind != platform::FILE_KIND::DIRECTORY && kind != platform::FILE_KIND::OTHER)
        return true;
    log_line("std%s file %s is %s, not a plain file; the task's %s goes to the null device\n",
             std::strcmp(stream_name, "output") == 0 ? "out" : "err", physical.c_str(), file_kind_text(kind),
             stream_name);
    return false;
}

// Opens one stream file that job.xml names as the task's standard `stream` ("input", "output", "error"); on
// failure the stream stays without a handle and `message` says so.
platform::OWNED_STREAM open_named_stream(const std::string& logical, platform::STREAM_MODE mode, const char* message,
                                         const char* stream_name)
{
    std::string physical;
    resolve_job_file_name(logical.c_str(), physical);
    platform::OWNED_STREAM stream;
    if (mode == platform::STREAM_READ && !plain_input_file(physical)) return stream;
    if (mode == platform::STREAM_APPEND && !output_file_writable(physical, stream_name)) {
        (void)platform::open_null_stream(mode, stream);
        return stream;
    }
    const int rc = platform::open_stream_file(physical.c_str(), mode, stream);
    if (rc != 0) {
        log_bare_line("%s", message);
        // The message names a Windows structure; where none was involved, the line after it says what failed.
        if (!platform::messages_name_own_calls()) {
            char reason[1024];
            log_bare_line("Error: cannot open %s as the task's standard %s: %s\n", physical.c_str(), stream_name,
                          system_error_text(rc, reason, sizeof reason, physical.c_str()));
        }
    }
    return stream;
}

// "NAME=value\0" per entry and a closing NUL. An empty entry would end the block early and hide the entries
// after it, so it is left out.
std::string environment_block(const std::vector<std::string>& env_vars)
{
    std::string block;
    for (const std::string& entry : env_vars) {
        if (entry.empty()) continue;
        block += entry;
        block += '\0';
    }
    block += '\0';
    return block;
}

}  // namespace

bool task_program_path(const std::string& application, const std::string& project_dir, std::string& path)
{
    char app[APPLICATION_SIZE];
    if (text_copy(app, application.c_str(), sizeof app) >= sizeof app) return false;
    const char* macro = strstr(app, PROJECT_DIR_MACRO);
    if (macro != nullptr) {
        path = project_dir + (macro + strlen(PROJECT_DIR_MACRO));
    } else {
        resolve_job_file_name(app, path);
    }
    return path.size() < PROGRAM_PATH_SIZE;
}

std::string task_command_line(const std::string& path, const std::string& arguments)
{
    std::string program = native_separators(path);
    // The blank after the program stays also when there are no arguments.
    std::string command = "\"" + program + "\" " + arguments;
    // With /s the interpreter takes off the first and the last quotation mark of what follows /c and runs the rest
    // as written, so a quoted path and quoted arguments (with blanks, "&" or "^" inside) reach the batch file
    // unchanged; without it, its own guesswork strips quotation marks from the middle of the line.
    if (is_batch_file(program)) return "cmd.exe /s /c \"" + command + "\"";
    return command;
}

SCRIPT_LINE task_script_line(const std::string& program)
{
    SCRIPT_LINE script;
    if (!platform::starts_script_files()) return script;
    // The system reads no more of the line than this.
    std::string head;
    if (read_regular_file(program.c_str(), platform::LINKS::FOLLOW, 256, head) != 0) return script;
    if (head.compare(0, 2, "#!") != 0) return script;
    script.is_script = true;
    std::string line = head.substr(2);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        script.ends_in_cr = true;
        line.pop_back();
    }
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return script;
    const size_t end = line.find_first_of(" \t", start);
    script.interpreter = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    script.cr_in_interpreter = script.ends_in_cr && end == std::string::npos;
    return script;
}

std::string script_line_problem(const SCRIPT_LINE& script, const std::string& exec_dir)
{
    if (!script.is_script) return "";
    if (script.interpreter.empty()) return "it names no interpreter";
    if (script.cr_in_interpreter) return "its first line ends in a carriage return";
    // A relative interpreter is found from the process's own working directory.
    std::string path = script.interpreter;
    if (path[0] != '/' && !exec_dir.empty()) path = exec_dir + "/" + path;
    if (!path_exists(path.c_str())) return "its interpreter " + script.interpreter + " does not exist";
    if (!platform::is_executable_file(path.c_str())) return "its interpreter " + script.interpreter + " is not executable";
    if (script.ends_in_cr) return "its first line ends in a carriage return";
    return "";
}

int TASK::launch(int word_count, char** words) { return launch(word_count, words, running_task_context()); }

LAUNCH TASK::try_launch(int word_count, char** words, const TASK_CONTEXT& context)
{
    // A value left from an earlier run must not be reported as this run's progress.
    if (!fraction_done_filename.empty()) kalto_delete_file(fraction_done_filename.c_str());
    // The checkpoint file as the launch finds it is what the task's checkpoints are told from (the same look as
    // the watch takes): a file that appears later is the task's first checkpoint.
    if (!checkpoint_filename.empty()) {
        std::error_code ec;
        (void)std::filesystem::last_write_time(std::filesystem::u8path(checkpoint_filename), ec);
        checkpoint_absent_at_launch = static_cast<bool>(ec);
    }

    std::string path;
    if (!task_program_path(application, context.project_dir, path)) {
        log_bare_line("can't run app: program path of %s too long\n", application.c_str());
        return LAUNCH::NOT_CREATED;
    }
    if (!path_exists(path.c_str())) {
        log_bare_line("application %s missing\n", path.c_str());
        return LAUNCH::PROGRAM_MISSING;
    }

    if (append_cmdline_args) {
        for (int i = 1; i < word_count; ++i) {
            command_line += ' ';
            command_line += words[i];
        }
    }
    log_line("wrapper: running %s (%s)\n", path.c_str(), command_line.c_str());
    // The file just checked is the one that runs: by its full path, taken from the supervisor's working directory
    // as the check took it. A bare name would be searched for, first in the folder of the supervisor's own
    // program, then here, so a program of the same name beside the supervisor would run instead; and the command
    // interpreter would look for a batch file in the task's working directory.
    char full[PROGRAM_PATH_SIZE];
    if (!platform::full_path(path.c_str(), full, sizeof full)) {
        log_bare_line("can't run app: program path of %s too long\n", application.c_str());
        return LAUNCH::NOT_CREATED;
    }
    std::string program = native_separators(full);
    std::string command = task_command_line(program, command_line);
    char interpreter[PROGRAM_PATH_SIZE];
    bool batch = is_batch_file(program);
    // Without the system's own interpreter at hand the system searches for "cmd.exe" by name.
    bool interpreter_known = batch && platform::command_interpreter_path(interpreter, sizeof interpreter);

    // Closed on every path out: once the child has its own copies, ours would only leak into the next task.
    platform::OWNED_STREAM out;
    platform::OWNED_STREAM in;
    platform::OWNED_STREAM err;
    if (!stdout_filename.empty()) {
        out = open_named_stream(stdout_filename, platform::STREAM_APPEND, "Error: startup_info.hStdOutput is NULL\n",
                                "output");
    }
    if (!stdin_filename.empty()) {
        in = open_named_stream(stdin_filename, platform::STREAM_READ, "Error: startup_info.hStdInput is NULL\n",
                               "input");
    }
    // A task that reads its input, named but missing or never named, sees its end at once instead of waiting for
    // input that never comes: on Windows a task given no input handle reads the hidden console that the windowless
    // start gives it, where nobody can type.
    if (!in.valid()) (void)platform::open_null_stream(platform::STREAM_READ, in);
    if (!stderr_filename.empty()) {
        err = open_named_stream(stderr_filename, platform::STREAM_APPEND, "Error: startup_info.hStdError is NULL\n",
                                "error");
    } else {
        // The supervisor's own error file: a task without one of its own writes there, behind what is in it.
        (void)platform::open_stream_file(STANDARD_ERROR_FILE, platform::STREAM_APPEND, err);
    }

    platform::CONFINEMENT confinement;
    const bool confined = task_confinement(*this, program, context, confinement);
    std::string environment;
    if (confined) {
        // The task's temporary files go to the slot, which is where it may write them.
        std::vector<std::string> entries = env_vars;
        if (entries.empty()) platform::own_environment(entries);
        confined_environment(entries);
        environment = environment_block(entries);
    } else if (!env_vars.empty()) {
        environment = environment_block(env_vars);
    }

    platform::PROCESS_SPEC spec;
    spec.program = batch ? (interpreter_known ? interpreter : nullptr) : program.c_str();
    spec.command_line = command.c_str();
    spec.working_dir = exec_dir.empty() ? nullptr : exec_dir.c_str();
    spec.environment = environment.empty() ? nullptr : environment.data();
    spec.confinement = confined ? &confinement : nullptr;
    spec.std_in = in.get();
    spec.std_out = out.get();
    spec.std_err = err.get();
    spec.idle_priority = true;
    platform::PROCESS_INFO info;
    int rc = platform::create_process(spec, info);
    in.reset();
    out.reset();
    err.reset();
    if (rc != 0) {
        char reason[1024];
        // A script whose interpreter cannot start fails with the system's word for the interpreter, which would
        // seem to name the script.
        const std::string problem = script_line_problem(task_script_line(program), exec_dir);
        if (!problem.empty())
            log_bare_line("can't run app: %s: %s (%s)\n", program.c_str(), problem.c_str(),
                          system_error_text(rc, reason, sizeof reason, program.c_str()));
        else
            log_bare_line("can't run app: %s\n", system_error_text(rc, reason, sizeof reason, program.c_str()));
        log_bare_line("Error: command is '%s'\n", command.c_str());
        log_bare_line("Error: exec_dir is '%s'\n", exec_dir.c_str());
        return LAUNCH::NOT_CREATED;
    }

    process_handle = std::move(info.handle);
    process_id = info.id;
    record_run_process(info.id);
    thread_handle = std::move(info.main_thread);
    (void)platform::set_thread_idle_priority(thread_handle.get());  // the process already runs at idle priority
    running_seconds = 0;
    suspended = false;
    return LAUNCH::STARTED;
}

int TASK::launch(int word_count, char** words, const TASK_CONTEXT& context)
{
    switch (try_launch(word_count, words, context)) {
    case LAUNCH::STARTED: return 0;
    case LAUNCH::NOT_CREATED: return E_EXEC_FAILED;
    case LAUNCH::PROGRAM_MISSING: end_supervisor(ENDING::EXIT, EXIT_STATUS_JOB_FAILED);
    }
    return E_EXEC_FAILED;
}

int start_daemons(int word_count, char** words)
{
    return start_daemons(running_job().daemon_list, word_count, words, running_task_context());
}

int start_daemons(std::vector<TASK>& daemons, int word_count, char** words, const TASK_CONTEXT& context)
{
    for (TASK& daemon : daemons) {
        int rc = daemon.launch(word_count, words, context);
        if (rc != 0) return rc;
    }
    return 0;
}
