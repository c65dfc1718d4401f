// Starting the scriptable test task (kalto_task) from a test, and waiting for what it does, on both targets.
// Header only: KALTO_BIN_DIR is defined for each test program.
#pragma once
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace testing_support {

// The test task's program file as the target sees it.
inline std::string task_program()
{
    return std::string(KALTO_BIN_DIR) + "/kalto_task" + platform::process_capabilities().program_suffix;
}

// A command line that gives kalto_task exactly these words on both targets (no word may hold '"').
inline std::string task_command_line(const std::vector<std::string>& args)
{
    std::string line = "\"" + task_program() + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    return line;
}

// A started kalto_task; killed (when still running) and released at the end of the test.
struct TASK_PROCESS {
    platform::PROCESS_INFO info;
    TASK_PROCESS() = default;
    TASK_PROCESS(const TASK_PROCESS&) = delete;
    TASK_PROCESS& operator=(const TASK_PROCESS&) = delete;
    ~TASK_PROCESS()
    {
        if (info.handle == platform::NO_PROCESS) return;
        int code = 0;
        if (platform::process_exit_code(info.handle, code) == platform::PROCESS_RUNNING) {
            platform::terminate_process(info.handle, 1);
            platform::wait_process_exit(info.handle, 10, code);
        }
        platform::close_thread(info.main_thread);
        platform::close_process(info.handle);
    }
    // The exit code, waiting up to `seconds`; -1000 when it has not ended by then.
    int wait(double seconds = 60)
    {
        int code = 0;
        return platform::wait_process_exit(info.handle, seconds, code) == platform::PROCESS_ENDED ? code : -1000;
    }
};

// What start_task gives kalto_task unless told otherwise: the test's own priority. At idle priority a loaded
// machine starves the task of the CPU time its tests wait for.
inline platform::PROCESS_SPEC test_task_spec()
{
    platform::PROCESS_SPEC spec;
    spec.idle_priority = false;
    return spec;
}

// Starts kalto_task with `args` and the given spec fields (command line and program are filled in). 0 or the
// platform's error number.
inline int start_task(const std::vector<std::string>& args, TASK_PROCESS& task,
                      platform::PROCESS_SPEC spec = test_task_spec())
{
    std::string program = task_program();
    std::string line = task_command_line(args);
    spec.program = program.c_str();
    spec.command_line = line.c_str();
    return platform::create_process(spec, task.info);
}

// Polls `done` every 20 ms until it holds or `seconds` have passed; whether it held.
inline bool wait_until(const std::function<bool()>& done, double seconds = 30)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The process id that kalto_task --pid-file wrote, waiting up to 30 s for the file; 0 when none came.
inline uint32_t read_pid_file(const std::string& path)
{
    uint32_t pid = 0;
    wait_until([&] {
        std::ifstream in(path);
        std::string line;
        // The task writes the whole line at once; a line end shows that it is complete.
        if (!std::getline(in, line) || in.eof()) return false;
        pid = static_cast<uint32_t>(std::stoul(line));
        return true;
    });
    return pid;
}

}  // namespace testing_support
