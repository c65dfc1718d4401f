// The supervisor itself crashing in the middle of a job: its report lands in the slot's "stderr.txt" after the
// messages it wrote there before, and the process ends as a crashed process does.
#include "supervisor_job.h"

#include <cctype>
#include <csignal>

#include "platform/crash.h"
#include "platform/crash_testing.h"

namespace supervisor_e2e {
namespace {

using CrashingSupervisor = SupervisorJob;

TEST_F(CrashingSupervisor, ReportGoesIntoTheSlotsStderrFile)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers install their own crash handlers in this build";
#endif
    write_job(task("--pid-file task_pid --sleep 120"));
    platform::OWNED_PROCESS job = start_job();
    ASSERT_TRUE(job.valid());
    ASSERT_TRUE(e2e::wait_for_file(slot_.file("task_pid"), "", 60)) << messages();
    // The pid file is written before the number is complete only in theory; wait until it names a process.
    uint32_t task_pid = 0;
    for (int i = 0; i < 100 && (task_pid = pid_in("task_pid")) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The task's parent may be the keeper that started it, so the supervisor is known by its own messages.
    uint32_t supervisor = supervisor_pid(slot_file("stderr.txt"));
    ASSERT_NE(supervisor, 0u);

    ASSERT_TRUE(platform::crash_other_process(supervisor));
    int status = e2e::finish(std::move(job), 120);
    // The task ends with its supervisor, crashed as it is.
    EXPECT_TRUE(process_gone(task_pid, 30)) << "the task outlived its crashed supervisor";

    std::string err = slot_file("stderr.txt");
    size_t start = err.find("wrapper: starting");
    size_t report = err.find("Unhandled Exception Detected...");
    ASSERT_NE(start, std::string::npos) << err;
    ASSERT_NE(report, std::string::npos) << err;
    EXPECT_LT(start, report) << "the earlier messages come first";
    // POSIX: the test sent SIGSEGV, and the report says so rather than tell of a fault that never happened;
    // Windows: a thread started at address 0 faults for real.
    const bool sent = platform::process_capabilities().signal_deaths;
    const std::string reason = sent ? "Reason: signal SIGSEGV (" + std::to_string(SIGSEGV) + ") sent by process " +
            std::to_string(platform::current_process_id()) + " of user "
                                    : "Reason: Access Violation (0xc0000005) at address 0x";
    if (sent) {
        EXPECT_EQ(err.find("Access Violation"), std::string::npos) << err;
    }
    size_t at = report;
    for (const char* heading :
         {reason.c_str(), "Engaging KALTO Windows Runtime Debugger...", "*** Dump of the Process Statistics: ***",
          "*** Dump of thread ID ", "*** Debug Message Dump ****", "*** Foreground Window Data ***", "Exiting...\n"}) {
        size_t found = err.find(heading, at);
        ASSERT_NE(found, std::string::npos) << heading << "\n" << err;
        at = found;
    }
    if (!sent) {
        // The window calls' library, with the graphics stack it brings, is loaded only when the settings ask the
        // report to describe the window, which they do not here.
        std::string lower = err;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.find("modload: "), std::string::npos) << err;
        EXPECT_EQ(lower.find(" user32\n"), std::string::npos) << err;
    }
    // The supervisor's main thread and the runtime's timer thread at least.
    size_t blocks = 0;
    for (size_t p = err.find("*** Dump of thread ID "); p != std::string::npos;
         p = err.find("*** Dump of thread ID ", p + 1))
        ++blocks;
    EXPECT_GE(blocks, 2u) << err;
    if (platform::process_capabilities().signal_deaths) {
        EXPECT_EQ(status, 128 + SIGSEGV) << messages();
    } else {
        EXPECT_EQ(static_cast<unsigned>(status), 0xC0000005u) << messages();
    }
}

}  // namespace
}  // namespace supervisor_e2e
