// Starting diag_probe from a test, one process or several at once; header only (KALTO_BIN_DIR comes from the test
// program's build).
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"
#include "run_program.h"

namespace testing_support {

// A probe program (diag_probe unless named) started in `dir` with these words; killed when still running at the end
// of the test.
class PROBE_PROCESS {
public:
    PROBE_PROCESS(const std::string& dir, const std::vector<std::string>& words, const char* name = "diag_probe")
    {
        std::string program = std::string(KALTO_BIN_DIR) + "/" + name + platform::process_capabilities().program_suffix;
        platform::PROCESS_SPEC spec = test_program_spec();
        spec.working_dir = dir.c_str();
        started_ = start_program(program, words, info_, spec) == 0;
    }
    ~PROBE_PROCESS()
    {
        if (started_) finish_program(info_, 0);
    }
    PROBE_PROCESS(const PROBE_PROCESS&) = delete;
    PROBE_PROCESS& operator=(const PROBE_PROCESS&) = delete;

    // The exit code, waiting up to `seconds`; -1 when it could not be started or has not ended by then.
    int wait(double seconds = 120)
    {
        int code = -1;
        if (!started_ || platform::wait_process_exit(info_.handle.get(), seconds, code) != platform::PROCESS_ENDED)
            return -1;
        return code;
    }

private:
    platform::PROCESS_INFO info_;
    bool started_ = false;
};

}  // namespace testing_support
