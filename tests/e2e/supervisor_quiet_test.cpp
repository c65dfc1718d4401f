// The supervisor beside a task that sleeps: it does its once-a-second work and otherwise sleeps itself, since on a
// volunteer's computer every wake-up keeps a core out of its deep sleep states.
#include "supervisor_job.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace supervisor_e2e {
namespace {

using QuietJob = SupervisorJob;

// ThreadSanitizer runs a thread of its own in every process it watches, which wakes several times a second; the
// program's own wake-ups cannot be told apart from its in the whole process's count.
#if defined(__SANITIZE_THREAD__)
constexpr bool SANITIZER_THREAD_RUNS = true;
#else
constexpr bool SANITIZER_THREAD_RUNS = false;
#endif

// How often the thread `tid` of process `pid` has given up the processor by itself: each such switch is one sleep
// it woke from. -1 when it cannot be read.
long long voluntary_switches(uint32_t pid, uint32_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.c_str() + 24);
    return -1;
}

// The same, summed over every thread the process has now.
long long process_switches(uint32_t pid)
{
    std::error_code ec;
    long long sum = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        long long n =
            voluntary_switches(pid, static_cast<uint32_t>(std::atoll(entry.path().filename().string().c_str())));
        if (n > 0) sum += n;
    }
    return ec ? -1 : sum;
}

uint32_t parent_of(uint32_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    uint32_t parent = 0;
    rest >> state >> parent;
    return parent;
}

TEST_F(QuietJob, SleepsBetweenItsCyclesWhileTheTaskSleeps)
{
    if (!platform::process_capabilities().proc_filesystem) GTEST_SKIP() << "the threads' wake-ups are counted in /proc";
    write_job(task("--pid-file task_pid --sleep 25"));
    platform::OWNED_PROCESS slot = start_job();
    ASSERT_TRUE(slot.valid());
    uint32_t supervisor = 0, keeper = 0;
    ASSERT_TRUE(testing_support::wait_until(
        [&] {
            supervisor = supervisor_pid(slot_file("stderr.txt"));
            uint32_t task_pid = pid_in("task_pid");
            keeper = task_pid != 0 ? parent_of(task_pid) : 0;
            return supervisor != 0 && keeper != 0 && !statuses().empty();
        },
        120))
        << messages();

    // The main thread of the process has its id.
    const long long main_before = voluntary_switches(supervisor, supervisor);
    const long long all_before = process_switches(supervisor);
    const long long keeper_before = process_switches(keeper);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const long long main_after = voluntary_switches(supervisor, supervisor);
    const long long all_after = process_switches(supervisor);
    const long long keeper_after = process_switches(keeper);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(main_before, 0);
    ASSERT_GE(main_after, 0) << "the supervisor ended while it was watched\n" << messages();

    // Once a second its cycle, a few sleeps within it (the report, the files it reads); a thread that looked at
    // its task every 20 ms would wake 50 times a second. The timer thread ticks 10 times a second for the client,
    // and the whole process may wake at most 12 times: the ticks, the cycle and one to spare.
    EXPECT_LE(static_cast<double>(main_after - main_before) / seconds, 5.0);
    if (!SANITIZER_THREAD_RUNS) {
        EXPECT_LE(static_cast<double>(all_after - all_before) / seconds, 12.0);
    }
    // The keeper waits for its child's end or the supervisor's and has nothing else to do.
    EXPECT_LE(keeper_after - keeper_before, 1);

    EXPECT_EQ(e2e::finish(std::move(slot), slot_timeout_ + 20), 0) << messages();
}

}  // namespace
}  // namespace supervisor_e2e
