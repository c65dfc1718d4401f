// Starting the project's programs from a test and waiting for them, over the platform's process layer.
#pragma once
#include "platform/process.h"

#include <string>
#include <vector>

namespace e2e {

// KALTO_BIN_DIR + "/" + name + the target's program suffix.
std::string program(const char* name);

// Starts `exe` with `args` in `cwd`, its standard output and error appended to `output` (when not empty).
// The process, or none (the test fails).
platform::OWNED_PROCESS start(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                              const std::string& output);

// Waits up to `timeout` seconds; the exit code, or -1000 when it did not end (it is then killed). The process is
// released either way.
int finish(platform::OWNED_PROCESS process, double timeout);

// start + finish.
int run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd, const std::string& output,
        double timeout);

// Waits up to `timeout` seconds for `path` to exist and, when `text` is not empty, to contain it.
bool wait_for_file(const std::string& path, const std::string& text, double timeout);

}  // namespace e2e
