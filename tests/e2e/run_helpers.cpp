// Running programs from the end-to-end tests.
#include "run_helpers.h"

#include "platform/clock.h"
#include "platform/thread.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <utility>

namespace e2e {

// Launches a program with its output sent to a file, and waits for it or for a file it writes. The
// process handle moves from start to finish, and run chains the two. A failed launch is recorded
// as a test failure and travels on as an invalid handle, which finish turns into -1000.
std::string program(const char* name) { return std::string(KALTO_BIN_DIR) + "/" + name + KALTO_EXE_SUFFIX; }

platform::OWNED_PROCESS start(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                              const std::string& output)
{
    std::string line = "\"" + exe + "\"";
    // An empty argument is quoted too, or it would vanish from the line: -n, "a b" and an empty
    // one become -n "a b" "".
    for (const std::string& a : args)
        line += a.find_first_of(" \t") == std::string::npos && !a.empty() ? " " + a : " \"" + a + "\"";
    platform::OWNED_STREAM out;
    if (!output.empty()) {
        EXPECT_EQ(platform::open_stream_file(output.c_str(), platform::STREAM_APPEND, out), 0);
    }
    platform::PROCESS_SPEC spec;
    spec.program = exe.c_str();
    spec.command_line = line.c_str();
    spec.working_dir = cwd.c_str();
    // Both outputs share one stream, so they land in the same file.
    spec.std_out = out.get();
    spec.std_err = out.get();
    spec.idle_priority = false;
    platform::PROCESS_INFO info;
    int rc = platform::create_process(spec, info);
    out.reset();
    EXPECT_EQ(rc, 0) << "cannot start " << line;
    return std::move(info.handle);
}

int finish(platform::OWNED_PROCESS process, double timeout)
{
    if (!process.valid()) return -1000;
    int code = 0;
    if (platform::wait_process_exit(process.get(), timeout, code) != platform::PROCESS_ENDED) {
        platform::terminate_process(process.get(), 1);
        // Waits up to 10 seconds more for the killed process to be gone; the code it leaves is
        // ignored.
        platform::wait_process_exit(process.get(), 10, code);
        return -1000;
    }
    return code;
}

int run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd, const std::string& output,
        double timeout)
{
    return finish(start(exe, args, cwd, output), timeout);
}

bool wait_for_file(const std::string& path, const std::string& text, double timeout)
{
    // A timeout of 1.5 gives a deadline 1500 ms ahead; with 0 the loop is not entered and the
    // answer is false, even if the file exists.
    long long end = platform::monotonic_milliseconds() + static_cast<long long>(timeout * 1000);
    while (platform::monotonic_milliseconds() < end) {
        if (testing_support::file_exists(path) &&
            (text.empty() || testing_support::read_file(path).find(text) != std::string::npos))
            return true;
        platform::sleep_milliseconds(50);
    }
    return false;
}

}  // namespace e2e
