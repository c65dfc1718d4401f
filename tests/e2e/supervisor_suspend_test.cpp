// The client's suspension and resumption of a running task: the task stands still while suspended, goes on
// after the resumption, and its time limit counts only the seconds it was allowed to run.
#include "supervisor_job.h"

#include <cstdio>
#include <set>

namespace supervisor_e2e {
namespace {

using SuspendedJob = SupervisorJob;

TEST_F(SuspendedJob, TaskStandsStillUntilResumed)
{
    // The task's progress comes from its own clock: a stopped task writes no more fractions.
    write_job(task("--fraction-file fraction --progress 40 12",
                   "  <fraction_done_filename>fraction</fraction_done_filename>\n"));
    // Ten seconds of suspension hold two reports also when a loaded machine stretches a cycle to a few seconds.
    ASSERT_EQ(run_job({"--event", "3:suspend", "--event", "13:resume"}), 0) << messages();

    double suspended = event_time("suspend");
    double resumed = event_time("resume");
    ASSERT_GT(suspended, 0);
    ASSERT_GT(resumed, suspended);
    std::vector<double> held, after;
    for (const LOG_LINE& r : statuses()) {
        // A cycle and a half for the suspension to reach the task and its last fraction to be read.
        if (r.time > suspended + 1.5 && r.time < resumed) held.push_back(r.fraction);
        if (r.time > resumed + 1.5 && r.fraction < 1) after.push_back(r.fraction);
    }
    ASSERT_GE(held.size(), 2u) << read_file(log_path());
    for (double f : held) EXPECT_EQ(f, held.front()) << read_file(log_path());
    ASSERT_FALSE(after.empty()) << read_file(log_path());
    EXPECT_GT(after.back(), held.front()) << "the task did not go on after the resumption";
}

TEST_F(SuspendedJob, CpuTimeStopsWhileSuspendedAndGoesOnAfterwards)
{
    // Suspended across two of the tenth cycles that measure: a task that still ran would show two different
    // figures there. It spins by the clock, so it is busy after the resumption also when a loaded machine gives
    // an idle-priority task little CPU time, and then lives on idle past the fortieth cycle, which measures it
    // also where the time of an ended process is not kept.
    write_job(task("--spin 40 --sleep 15"));
    // Thirty seconds of suspension hold the 18 reports below also when a loaded machine slows the cycles down.
    ASSERT_EQ(run_job({"--event", "2:suspend", "--event", "34:resume"}), 0) << messages();

    double suspended = event_time("suspend");
    double resumed = event_time("resume");
    ASSERT_GT(resumed, suspended);
    std::set<double> held;
    size_t reports = 0;
    for (const LOG_LINE& r : statuses()) {
        if (r.time > suspended + 1.5 && r.time < resumed) {
            held.insert(r.cpu);
            ++reports;
        }
    }
    ASSERT_GE(reports, 18u) << read_file(log_path());
    // The figure of cycle 0, then one figure for the tenth and the twentieth cycle alike.
    EXPECT_LE(held.size(), 2u) << read_file(log_path());
    std::int32_t tasks = 0;
    double cpu = 0;
    ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2);
    EXPECT_GT(cpu, *held.rbegin()) << "the task did not go on burning after the resumption";
}

TEST_F(SuspendedJob, TimeLimitCountsOnlyUnsuspendedSeconds)
{
    // Stopped at its limit of 4 seconds, the first task counts as done and the second one runs. Were the
    // suspended seconds counted, the limit would pass during the suspension, long before the resumption.
    write_job(task("--sleep 60", "  <time_limit>4</time_limit>\n") + task("--pid-file ran_second"));
    ASSERT_EQ(run_job({"--event", "2:suspend", "--event", "9:resume"}), 0) << messages();
    EXPECT_TRUE(has("ran_second"));
    EXPECT_TRUE(messages_match(
        {logged("wrapper: starting"), logged("wrapper: running TASK (--sleep 60)"),
         logged("wrapper: suspending at the client's request"), logged("wrapper: resuming at the client's request"),
         logged("task TASK reached time limit 4"),
         logged("wrapper: task 1 of 2 (TASK) ended with exit status 0, {{.*}}"),
         logged("wrapper: running TASK (--pid-file ran_second)"),
         logged("wrapper: task 2 of 2 (TASK) ended with exit status 0, {{.*}}"), logged("called kalto_finish")}));
    double resumed = event_time("resume");
    ASSERT_GT(resumed, 0);
    bool first_task_after_resume = false;
    for (const LOG_LINE& r : statuses())
        if (r.time > resumed && r.fraction == 0) first_task_after_resume = true;
    EXPECT_TRUE(first_task_after_resume) << read_file(log_path());
}

}  // namespace
}  // namespace supervisor_e2e
