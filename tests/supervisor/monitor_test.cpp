// Watching running tasks: time limit, suspension, CPU time of the tree, checkpoints, fraction done, daemons.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "supervisor/job.h"
#include "support/process_control.h"
#include "line_check.h"
#include "task_fixture.h"

using task_testing::pause_seconds;
using task_testing::TASK_TEST;

namespace {

class Monitor : public TASK_TEST {
protected:
    // The process id kalto_task wrote into `name`, once it is there.
    uint32_t pid_from(const std::string& name)
    {
        for (int i = 0; i < 1000; ++i) {
            std::string t = text(name);
            if (!t.empty() && t.back() == '\n') return static_cast<uint32_t>(std::stoul(t));
            pause_seconds(0.02);
        }
        ADD_FAILURE() << name << " never written";
        return 0;
    }
    // Waits until the process's tree time has grown by `by` seconds from now; false when it did not within `timeout`.
    // A task runs at idle priority: on a loaded machine a little CPU time can take long.
    static bool cpu_grows(uint32_t pid, double by = 0.05, double timeout = 60)
    {
        double start = tree_cpu_time(pid);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < deadline) {
            if (tree_cpu_time(pid) >= start + by) return true;
            pause_seconds(0.05);
        }
        return false;
    }
    // CPU time gained over a short while; a stopped process gains none.
    static double cpu_gain(uint32_t pid, double seconds)
    {
        double start = tree_cpu_time(pid);
        pause_seconds(seconds);
        return tree_cpu_time(pid) - start;
    }
    // Whether the process stops using CPU time: less than 0.02 s over some half second within `timeout`. Wine
    // suspends a thread asynchronously and reports times with a lag, so on a loaded machine the standstill can
    // start a little after the call; a process that keeps burning gains half a second in every window.
    static bool cpu_stands_still(uint32_t pid, double timeout = 5)
    {
        for (double waited = 0; waited < timeout; waited += 0.5) {
            if (cpu_gain(pid, 0.5) < 0.02) return true;
        }
        return false;
    }
};

TEST_F(Monitor, TimeLimitStopsTheTaskAfterItsCycles)
{
    TASK task = task_with("--sleep 60");
    task.time_limit = 2;
    task.cpu_time_seen = 1.5;
    ASSERT_EQ(task.launch(0, nullptr), 0);
    int status = -1;
    // The main flow counts one second per unsuspended cycle; the limit holds until the count passes it.
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_FALSE(task.check_exit(status)) << "cycle " << cycle;
        task.running_seconds += 1;
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(task.check_exit(status));
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(task.cpu_time_at_exit, 1.5);
    EXPECT_TRUE(testing_support::lines_match(
        messages, {testing_support::LOG_STAMP + testing_support::literal_line("task " + task.application +
                                                                             " reached time limit 2")}));
    int code = 0;
    EXPECT_EQ(platform::wait_process_exit(task.process_handle.get(), 30, code), platform::PROCESS_ENDED);
}

TEST_F(Monitor, SuspendedTaskIsStillRunning)
{
    TASK task = task_with("--sleep 60");
    task.time_limit = 2;
    ASSERT_EQ(task.launch(0, nullptr), 0);
    task.suspend();
    EXPECT_TRUE(task.suspended);
    int status = -1;
    // A stopped process has not ended, and without unsuspended cycles the limit is not reached.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(task.check_exit(status));
        pause_seconds(0.1);
    }
    task.resume();
    EXPECT_FALSE(task.suspended);
    EXPECT_FALSE(task.check_exit(status));
    // Ended here and waited for, so that nothing of it can outlive the test.
    auto handle = task.process_handle.get();
    EXPECT_EQ(platform::terminate_process(handle, 1), 0);
    int code = 0;
    EXPECT_EQ(platform::wait_process_exit(handle, 60, code), platform::PROCESS_ENDED);
}

TEST_F(Monitor, SuspendStopsTheTasksCpuTimeAndResumeRestartsIt)
{
    TASK task = task_with("--burn 60");
    ASSERT_EQ(task.launch(0, nullptr), 0);
    ASSERT_TRUE(cpu_grows(task.process_id));
    task.suspend();
    EXPECT_TRUE(cpu_stands_still(task.process_id));
    task.resume();
    EXPECT_TRUE(cpu_grows(task.process_id));
}

TEST_F(Monitor, SuspendReachesChildrenOnlyForMultiProcessTasks)
{
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi_process" : "single process");
        std::string pid_file = multi ? "child_multi.pid" : "child_single.pid";
        TASK task = task_with("--child [ --pid-file " + pid_file + " --burn 60 ] --burn 60");
        task.multi_process = multi;
        ASSERT_EQ(task.launch(0, nullptr), 0);
        uint32_t child = pid_from(pid_file);
        ASSERT_TRUE(cpu_grows(child));
        task.suspend();
        if (multi) {
            EXPECT_TRUE(cpu_stands_still(child));
        } else {
            EXPECT_TRUE(cpu_grows(child));
        }
        // The task's own process is stopped either way (allowing for the lag described at cpu_stands_still).
        auto own = [&] { return tree_cpu_time(task.process_id) - tree_cpu_time(child); };
        bool own_still = false;
        for (int window = 0; window < 10 && !own_still; ++window) {
            double own_before = own();
            pause_seconds(0.5);
            own_still = own() - own_before < 0.05;
        }
        EXPECT_TRUE(own_still);
        task.resume();
        EXPECT_TRUE(cpu_grows(child));
        terminate_descendants();
    }
}

TEST_F(Monitor, CpuTimeCoversTheTreeAndNeverDecreases)
{
    // Two children burn a second each; where the time of ended processes is kept they end at once, so the
    // figure can only come from the ledger, never from two of them seen alive at the same moment.
    bool ended_count = platform::process_capabilities().keeps_ended_times;
    // The task outlives the deadline below: its end would freeze the figure however slowly the children burn.
    std::string child = ended_count ? "--child [ --burn-on 8 1 ] " : "--child [ --burn-on 8 1 --sleep 600 ] ";
    TASK task = task_with(child + child + (ended_count ? "--wait --sleep 600" : "--sleep 600"));
    ASSERT_EQ(task.launch(0, nullptr), 0);
    double last = 0;
    bool reached = false;
    // The children burn at idle priority: on a loaded machine their two seconds can take minutes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(480);
    while (std::chrono::steady_clock::now() < deadline && !reached) {
        double seen = task.measure_cpu_time();
        ASSERT_GE(seen, last);
        last = seen;
        reached = seen >= 1.8;
        pause_seconds(0.1);
    }
    EXPECT_TRUE(reached) << last;
    double living = tree_cpu_time(task.process_id);
    EXPECT_GE(task.measure_cpu_time(), living - 1e-6);
    EXPECT_EQ(task.cpu_time_seen, task.measure_cpu_time());
}

TEST_F(Monitor, CpuTimeAtExitIsTheTreesTotal)
{
    if (!platform::process_capabilities().keeps_ended_times)
        GTEST_SKIP() << "this platform keeps no CPU time of processes that have ended";
    // Nothing measured while it ran: the end alone reads the ledger, with the child the task waited for.
    TASK task = task_with("--burn-on 8 0.5 --child [ --burn-on 8 0.5 ] --wait");
    EXPECT_EQ(run(task), 0);
    EXPECT_GE(task.cpu_time_at_exit, 0.9);
    EXPECT_EQ(task.measure_cpu_time(), task.cpu_time_at_exit);
}

TEST_F(Monitor, CpuTimeOfAnEndedTaskKeepsTheLargestValue)
{
    TASK task = task_with("--burn-on 8 0.3");
    task.cpu_time_seen = 5;
    int status = -1;
    EXPECT_EQ(run(task), 0);
    EXPECT_EQ(task.measure_cpu_time(), 5);
    EXPECT_TRUE(task.check_exit(status));
    EXPECT_EQ(task.cpu_time_at_exit, 5);
}

struct FRACTION_CASE {
    const char* fixture;  // null: no file
    double expected;
};

void PrintTo(const FRACTION_CASE& c, std::ostream* os) { *os << (c.fixture != nullptr ? c.fixture : "no file"); }

std::string fraction_case_name(const testing::TestParamInfo<FRACTION_CASE>& info)
{
    // "fraction_over_one.txt" becomes "OverOne".
    std::string file = info.param.fixture != nullptr ? info.param.fixture : "fraction_no_file.txt";
    file = file.substr(9, file.find('.') - 9);
    std::string name;
    bool upper = true;
    for (char c : file) {
        if (c == '_') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

class FractionDone : public TASK_TEST, public testing::WithParamInterface<FRACTION_CASE> {};

TEST_P(FractionDone, LastNumberOfTheTail)
{
    TASK task;
    task.fraction_done_filename = "fraction.txt";
    if (GetParam().fixture != nullptr) {
        write("fraction.txt", testing_support::read_file(std::string(KALTO_FIXTURES) + "/" + GetParam().fixture));
    }
    EXPECT_DOUBLE_EQ(task.read_fraction_done(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, FractionDone,
                         testing::Values(FRACTION_CASE{"fraction_over_one.txt", 1},
                                         FRACTION_CASE{"fraction_negative.txt", 0},
                                         FRACTION_CASE{"fraction_empty.txt", 0},
                                         FRACTION_CASE{"fraction_200_lines.txt", 0.8},
                                         FRACTION_CASE{"fraction_nan.txt", 0.4},
                                         FRACTION_CASE{"fraction_text_after.txt", 0.3}, FRACTION_CASE{nullptr, 0}),
                         fraction_case_name);

TEST_F(Monitor, FractionWithoutFileNameIsZero)
{
    write("fraction.txt", "0.5\n");
    TASK task;
    EXPECT_EQ(task.read_fraction_done(), 0);
}

TEST_F(Monitor, FractionWrittenByTheTask)
{
    TASK task = task_with("--fraction-file fraction.txt --progress 4 0.2");
    task.fraction_done_filename = "fraction.txt";
    EXPECT_EQ(run(task), 0);
    EXPECT_DOUBLE_EQ(task.read_fraction_done(), 1);
}

// Sets a file's modification time to a fixed point, so the tests do not depend on the file system's resolution.
void stamp(const std::string& name, int seconds)
{
    using std::filesystem::file_time_type;
    static const file_time_type base =
        std::chrono::time_point_cast<std::chrono::seconds>(file_time_type::clock::now()) - std::chrono::hours(1);
    std::filesystem::last_write_time(name, base + std::chrono::seconds(seconds));
}

TEST_F(Monitor, CheckpointFileThatAppearsAfterTheLaunchIsTheFirstCheckpoint)
{
    TASK task;
    task.checkpoint_filename = "ckpt";
    task.checkpoint_absent_at_launch = true;
    EXPECT_FALSE(task.checkpoint_changed());  // not there yet
    write("ckpt", "state 1");
    stamp("ckpt", 0);
    EXPECT_TRUE(task.checkpoint_changed());  // the task's first checkpoint
    EXPECT_FALSE(task.checkpoint_changed());
    write("ckpt", "state 2");
    stamp("ckpt", 10);
    EXPECT_TRUE(task.checkpoint_changed());
}

TEST_F(Monitor, CheckpointFileSeenFirstIsNoCheckpoint)
{
    TASK task;
    task.checkpoint_filename = "ckpt";
    EXPECT_FALSE(task.checkpoint_changed());  // not there yet
    EXPECT_TRUE(task.checkpoint_unseen);
    write("ckpt", "state 1");
    stamp("ckpt", 0);
    EXPECT_FALSE(task.checkpoint_changed());  // first sighting
    EXPECT_FALSE(task.checkpoint_unseen);
    EXPECT_FALSE(task.checkpoint_changed());  // unchanged
    write("ckpt", "state 2");
    stamp("ckpt", 10);
    EXPECT_TRUE(task.checkpoint_changed());
    EXPECT_FALSE(task.checkpoint_changed());
    // Two writes within one tick of the file system's clock look like one.
    write("ckpt", "state 3");
    stamp("ckpt", 20);
    write("ckpt", "state 4");
    stamp("ckpt", 20);
    EXPECT_TRUE(task.checkpoint_changed());
    EXPECT_FALSE(task.checkpoint_changed());
}

TEST_F(Monitor, CheckpointWrittenByTheTask)
{
    write("ckpt", "from an earlier run");
    stamp("ckpt", 0);
    TASK task = task_with("--checkpoint ckpt");
    task.checkpoint_filename = "ckpt";
    EXPECT_FALSE(task.checkpoint_changed());
    EXPECT_EQ(run(task), 0);
    EXPECT_TRUE(task.checkpoint_changed());
    TASK unnamed;
    EXPECT_FALSE(unnamed.checkpoint_changed());
}

TEST_F(Monitor, StopDaemonsEndsTheStartedDaemonsOnly)
{
    std::vector<TASK> daemons;
    daemons.push_back(task_with("--child [ --pid-file grandchild.pid --sleep 60 ] --sleep 60"));
    TASK never_started = task_with("--sleep 60");
    daemons.push_back(std::move(never_started));
    daemons.push_back(task_with("--sleep 60"));
    ASSERT_EQ(daemons[0].launch(0, nullptr), 0);
    ASSERT_EQ(daemons[2].launch(0, nullptr), 0);
    uint32_t grandchild = pid_from("grandchild.pid");
    stop_daemons(daemons);
    int code = 0;
    for (int i : {0, 2}) {
        auto handle = daemons[i].process_handle.get();
        EXPECT_EQ(platform::wait_process_exit(handle, 30, code), platform::PROCESS_ENDED) << i;
    }
    EXPECT_EQ(daemons[1].process_id, 0u);
    // What a daemon started itself is not the daemon's to take along.
    EXPECT_TRUE(platform::process_exists(grandchild));
    // On Windows the orphan has left the tree, so the fixture's clean-up would not find it.
    terminate_processes({grandchild});
}

TEST_F(Monitor, StopDaemonsLeavesTheIdOfAnEndedDaemonAlone)
{
    std::vector<TASK> daemons;
    daemons.push_back(task_with("--exit 0"));
    TASK& ended = daemons[0];
    ASSERT_EQ(ended.launch(0, nullptr), 0);
    int code = -1;
    ASSERT_EQ(platform::wait_process_exit(ended.process_handle.get(), 30, code), platform::PROCESS_ENDED);
    // The ended daemon's id now names another process, as after the system has given the id out again.
    TASK other = task_with("--sleep 60");
    ASSERT_EQ(other.launch(0, nullptr), 0);
    ended.process_id = other.process_id;
    stop_daemons(daemons);
    // Still running two seconds later: a terminated process would have ended at once.
    EXPECT_EQ(platform::wait_process_exit(other.process_handle.get(), 2, code), platform::PROCESS_RUNNING);
}

TEST_F(Monitor, StartDaemonsStopsAtTheFirstFailure)
{
    write("not_a_program.exe", "just text\n");
    std::vector<TASK> daemons;
    daemons.push_back(task_with("--sleep 60"));
    TASK broken;
    broken.application = "not_a_program.exe";
    daemons.push_back(std::move(broken));
    daemons.push_back(task_with("--sleep 60"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(start_daemons(daemons, 0, nullptr, TASK_CONTEXT()), -148);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(daemons[0].process_id, 0u);
    EXPECT_EQ(daemons[2].process_id, 0u);
}

}  // namespace
