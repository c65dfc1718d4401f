// Running a program from a test or from a helper program of the tests, on both targets: the command line that
// gives it exactly its words, and a run to its end that leaves no process behind. Header only; it needs nothing but
// the platform layer.
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

namespace testing_support {

// A command line that gives `program` exactly these words on both targets (no word may hold '"').
inline std::string quoted_command_line(const std::string& program, const std::vector<std::string>& words)
{
    std::string line = "\"" + program + "\"";
    for (const std::string& word : words) line += " \"" + word + "\"";
    return line;
}

// What a program started from the tests runs with unless told otherwise: the test's own priority. At idle priority
// a loaded machine starves it of the CPU time its tests wait for.
inline platform::PROCESS_SPEC test_program_spec()
{
    platform::PROCESS_SPEC spec;
    spec.idle_priority = false;
    return spec;
}

// Starts `program` with `words` and the given spec fields (command line and program are filled in). 0 or the
// platform's error number.
inline int start_program(const std::string& program, const std::vector<std::string>& words,
                         platform::PROCESS_INFO& info, platform::PROCESS_SPEC spec = test_program_spec())
{
    std::string line = quoted_command_line(program, words);
    spec.program = program.c_str();
    spec.command_line = line.c_str();
    return platform::create_process(spec, info);
}

// Waits up to `seconds` for the end of a program that start_program started, kills it when it still runs then,
// and releases it. Its exit code, or -1 when it did not end in time.
inline int finish_program(platform::PROCESS_INFO& info, double seconds)
{
    int code = -1;
    if (platform::wait_process_exit(info.handle.get(), seconds, code) != platform::PROCESS_ENDED) {
        platform::terminate_process(info.handle.get(), 1);
        platform::wait_process_exit(info.handle.get(), 10, code);
        code = -1;
    }
    info.handle.reset();
    info.main_thread.reset();
    return code;
}

// Runs `program` with `words` to its end, waiting up to `seconds`. Its exit code, or -1 when it could not be
// started or did not end in time.
inline int run_program(const std::string& program, const std::vector<std::string>& words, double seconds,
                       platform::PROCESS_SPEC spec = test_program_spec())
{
    platform::PROCESS_INFO info;
    if (start_program(program, words, info, spec) != 0) return -1;
    return finish_program(info, seconds);
}

}  // namespace testing_support
