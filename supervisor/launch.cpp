// Starting a task's process: its program file, command line, stream files and environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"
#include "platform/thread_control.h"
#include "supervisor/archives.h"
#include "supervisor/launch.h"
#include "supervisor/task.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace {

// The one place where the two targets visibly differ in how a task is started: Windows programs are named with
// backslashes and batch files need the command interpreter; on POSIX the path stays as written and a script runs
// through its own "#!" line.
#ifdef _WIN32
constexpr bool windows_command_line = true;
#else
constexpr bool windows_command_line = false;
#endif

constexpr size_t APPLICATION_SIZE = 256;
constexpr size_t PROGRAM_PATH_SIZE = 1024;
const char PROJECT_DIR_MACRO[] = "$PROJECT_DIR";

bool ends_with(const std::string& text, const char* tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Opens one stream file that job.xml names; on failure the stream stays without a handle and `message` says so.
platform::STREAM_HANDLE open_named_stream(const std::string& logical, platform::STREAM_MODE mode, const char* message)
{
    std::string physical;
    resolve_job_file_name(logical.c_str(), physical);
    platform::STREAM_HANDLE stream = platform::NO_STREAM;
    if (platform::open_stream_file(physical.c_str(), mode, stream) != 0) {
        fputs(message, stderr);
        return platform::NO_STREAM;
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

bool task_program_path(const std::string& application, std::string& path)
{
    char app[APPLICATION_SIZE];
    if (strlcpy(app, application.c_str(), sizeof app) >= sizeof app) return false;
    const char* macro = strstr(app, PROJECT_DIR_MACRO);
    if (macro != nullptr) {
        path = std::string(supervisor_project_dir()) + (macro + strlen(PROJECT_DIR_MACRO));
    } else {
        resolve_job_file_name(app, path);
    }
    return path.size() < PROGRAM_PATH_SIZE;
}

std::string task_command_line(std::string path, const std::string& arguments)
{
    std::string command;
    if (windows_command_line) {
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
        // Case matters: only the lower-case suffixes mark a batch file.
        if (ends_with(path, ".bat") || ends_with(path, ".cmd")) command = "cmd.exe /c ";
    }
    // The blank stays also when there are no arguments.
    return command + "\"" + path + "\" " + arguments;
}

int TASK::launch(int word_count, char** words)
{
    char prefix[256];
    // A value left from an earlier run must not be reported as this run's progress.
    if (!fraction_done_filename.empty()) kalto_delete_file(fraction_done_filename.c_str());
    // The checkpoint file as the launch finds it is what the task's checkpoints are told from (the same look as
    // the watch takes): a file that appears later is the task's first checkpoint.
    if (!checkpoint_filename.empty()) {
        std::error_code ec;
        (void)std::filesystem::last_write_time(checkpoint_filename, ec);
        checkpoint_absent_at_launch = static_cast<bool>(ec);
    }

    std::string path;
    if (!task_program_path(application, path)) {
        fprintf(stderr, "can't run app: program path of %s too long\n", application.c_str());
        return E_EXEC_FAILED;
    }
    if (!path_exists(path.c_str())) {
        fprintf(stderr, "application %s missing\n", path.c_str());
        exit(1);
    }

    if (append_cmdline_args) {
        for (int i = 1; i < word_count; ++i) {
            command_line += ' ';
            command_line += words[i];
        }
    }
    fprintf(stderr, "%s wrapper: running %s (%s)\n", log_line_prefix(prefix, sizeof prefix), path.c_str(),
            command_line.c_str());
    std::string command = task_command_line(path, command_line);

    platform::STREAM_HANDLE out = platform::NO_STREAM;
    platform::STREAM_HANDLE in = platform::NO_STREAM;
    platform::STREAM_HANDLE err = platform::NO_STREAM;
    if (!stdout_filename.empty()) {
        out = open_named_stream(stdout_filename, platform::STREAM_APPEND, "Error: startup_info.hStdOutput is NULL\n");
    }
    if (!stdin_filename.empty()) {
        in = open_named_stream(stdin_filename, platform::STREAM_READ, "Error: startup_info.hStdInput is NULL\n");
    }
    if (!stderr_filename.empty()) {
        err = open_named_stream(stderr_filename, platform::STREAM_APPEND, "Error: startup_info.hStdError is NULL\n");
    } else if (platform::open_stream_file("stderr.txt", platform::STREAM_APPEND, err) != 0) {
        // The supervisor's own error file: a task without one of its own writes there, behind what is in it.
        err = platform::NO_STREAM;
    }

    std::string environment;
    if (!env_vars.empty()) environment = environment_block(env_vars);

    platform::PROCESS_SPEC spec;
    spec.command_line = command.c_str();
    spec.working_dir = exec_dir.empty() ? nullptr : exec_dir.c_str();
    spec.environment = env_vars.empty() ? nullptr : environment.data();
    spec.std_in = in;
    spec.std_out = out;
    spec.std_err = err;
    spec.idle_priority = true;
    platform::PROCESS_INFO info;
    int rc = platform::create_process(spec, info);
    // The child has its own copies by now; ours would only leak into the next task.
    platform::close_stream(in);
    platform::close_stream(out);
    platform::close_stream(err);
    if (rc != 0) {
        char reason[1024];
        fprintf(stderr, "can't run app: %s\n", system_error_text(rc, reason, sizeof reason));
        fprintf(stderr, "Error: command is '%s'\n", command.c_str());
        fprintf(stderr, "Error: exec_dir is '%s'\n", exec_dir.c_str());
        return E_EXEC_FAILED;
    }

    process_handle = info.handle;
    process_id = info.id;
    thread_handle = info.main_thread;
    platform::set_thread_idle_priority(info.main_thread);
    running_seconds = 0;
    suspended = false;
    return 0;
}

int start_daemons(int word_count, char** words)
{
    for (TASK& daemon : job.daemon_list) {
        int rc = daemon.launch(word_count, words);
        if (rc != 0) return rc;
    }
    return 0;
}
