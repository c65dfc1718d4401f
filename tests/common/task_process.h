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
#include "run_program.h"

namespace testing_support {

// The test task's program file as the target sees it.
inline std::string task_program()
{
    return std::string(KALTO_BIN_DIR) + "/kalto_task" + platform::process_capabilities().program_suffix;
}

// A started kalto_task; killed (when still running) and released at the end of the test.
struct TASK_PROCESS {
    platform::PROCESS_INFO info;
    TASK_PROCESS() = default;
    TASK_PROCESS(const TASK_PROCESS&) = delete;
    TASK_PROCESS& operator=(const TASK_PROCESS&) = delete;
    ~TASK_PROCESS()
    {
        if (info.handle.valid()) finish_program(info, 0);
    }
    // The exit code, waiting up to `seconds`; -1000 when it has not ended by then.
    int wait(double seconds = 60)
    {
        int code = 0;
        return platform::wait_process_exit(info.handle.get(), seconds, code) == platform::PROCESS_ENDED ? code : -1000;
    }
};

// Starts kalto_task with `args` and the given spec fields (command line and program are filled in). 0 or the
// platform's error number.
inline int start_task(const std::vector<std::string>& args, TASK_PROCESS& task,
                      platform::PROCESS_SPEC spec = test_program_spec())
{
    return start_program(task_program(), args, task.info, spec);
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
