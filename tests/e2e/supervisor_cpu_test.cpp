// The CPU time the client sees: every process of a task's tree counts, the ended ones too, and the figure never
// goes back, through suspension, checkpoints and a restart after a hard kill.
#include "supervisor_job.h"

#include <algorithm>
#include <cstdio>

namespace supervisor_e2e {
namespace {

// The job's progress file: tasks completed and CPU time; false when it cannot be read.
bool read_progress(const std::string& text, std::int32_t& tasks, double& cpu)
{
    return std::sscanf(text.c_str(), "%d %lf", &tasks, &cpu) == 2;
}

// No report's CPU time or checkpoint CPU time is smaller than the one before it.
void expect_never_decreasing(const std::vector<LOG_LINE>& reports, const std::string& log)
{
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].cpu, reports[i - 1].cpu) << "report " << i << "\n" << log;
        EXPECT_GE(reports[i].checkpoint_cpu, reports[i - 1].checkpoint_cpu) << "report " << i << "\n" << log;
    }
}

struct ENDED_CPU_CASE {
    const char* name;
    const char* command_line;  // CPU time that has ended before the task's tenth cycle could measure it
    double at_least;           // what the report and the checkpoint must say
};

void PrintTo(const ENDED_CPU_CASE& c, std::ostream* os) { *os << c.name; }

class EndedCpuJob : public SupervisorJob, public ::testing::WithParamInterface<ENDED_CPU_CASE> {};

TEST_P(EndedCpuJob, CountsInTheReportsAndTheCheckpoint)
{
    if (!platform::process_capabilities().keeps_ended_times)
        GTEST_SKIP() << "this platform keeps no CPU time of processes that have ended";
    // A ceiling for a hang: the task burns at idle priority, and beside a busy loop on every core even its eight
    // threads may take minutes for their seconds of CPU time.
    slot_timeout_ = 540;
    write_job(task(GetParam().command_line));
    ASSERT_EQ(run_job(), 0) << messages();

    std::vector<LOG_LINE> reports = statuses();
    ASSERT_FALSE(reports.empty()) << read_file(log_path());
    expect_never_decreasing(reports, read_file(log_path()));
    // The task's end report carries the ledger's last reading. The finish's report after it may say more: it also
    // knows the supervisor's own CPU time, which under a slow sanitizer can outgrow a short task's.
    auto end = std::find_if(reports.begin(), reports.end(), [](const LOG_LINE& r) { return r.fraction >= 1; });
    ASSERT_NE(end, reports.end()) << read_file(log_path());
    EXPECT_GE(end->cpu, GetParam().at_least) << read_file(log_path());
    EXPECT_EQ(end->cpu, end->checkpoint_cpu) << read_file(log_path());
    EXPECT_GE(reports.back().cpu, end->cpu) << read_file(log_path());
    std::int32_t tasks = 0;
    double cpu = 0;
    ASSERT_TRUE(read_progress(slot_file("wrapper_checkpoint.txt"), tasks, cpu)) << slot_file("wrapper_checkpoint.txt");
    EXPECT_EQ(tasks, 1);
    EXPECT_GE(cpu, GetParam().at_least);
    EXPECT_NEAR(cpu, end->cpu, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, EndedCpuJob,
    // Tasks run at idle priority, where a loaded machine gives one thread a few thousandths of a core: each burns
    // on eight threads, which share the scheduler's favour eightfold and end their seconds in a minute or so.
    ::testing::Values(ENDED_CPU_CASE{"TaskEndsInItsFirstCycles", "--burn-on 8 2", 1.8},
                      ENDED_CPU_CASE{"ChildEndsAndIsWaitedFor", "--child [ --burn-on 8 1 ] --wait --sleep 1", 0.9},
                      ENDED_CPU_CASE{"TwoChildrenOneAfterTheOther",
                                     "--child [ --burn-on 8 0.5 ] --wait --child [ --burn-on 8 0.5 ] --wait", 0.9}),
    [](const ::testing::TestParamInfo<ENDED_CPU_CASE>& info) { return std::string(info.param.name); });

using LedgerJob = SupervisorJob;

TEST_F(LedgerJob, CpuTimeNeverDecreasesAcrossSuspensionCheckpointsAndARestart)
{
    bool ended_count = platform::process_capabilities().keeps_ended_times;
    // The first task burns, checkpoints, has a child burn and end, and is suspended for a while; the second one
    // burns and is where the supervisor is killed.
    // Its checkpoints are more than a cycle apart, so each one is seen. The tasks and the supervisor run in the
    // idle class, which a loaded machine with two cores may give a hundredth of a core: the first task's few
    // seconds can take minutes.
    slot_timeout_ = 540;
    write_job(task("--checkpoint first_checkpoint --burn-on 8 0.5 --sleep 1.5 --checkpoint first_checkpoint "
                   "--child [ --burn-on 8 0.5 ] --wait --sleep 1.5 --checkpoint first_checkpoint --sleep 1.5",
                   "  <checkpoint_filename>first_checkpoint</checkpoint_filename>\n") +
              task("--pid-file second_pid --burn-on 8 0.3 --sleep 4"));
    platform::OWNED_PROCESS slot = start_job({"--event", "2:suspend", "--event", "4:resume"});
    ASSERT_TRUE(slot.valid());
    ASSERT_TRUE(e2e::wait_for_file(slot_.file("second_pid"), "\n", 480)) << messages();
    ASSERT_NE(kill_supervisor(std::move(slot)), 0u) << slot_file("stderr.txt");
    platform::terminate_process_id(pid_in("second_pid"));
    ASSERT_TRUE(process_gone(pid_in("second_pid"), 10));

    // The first task's end was recorded before the second one started.
    std::int32_t tasks = 0;
    double cpu = 0;
    std::vector<LOG_LINE> first_run = statuses();
    std::string first_log = read_file(log_path());
    ASSERT_FALSE(first_run.empty()) << first_log;
    expect_never_decreasing(first_run, first_log);
    ASSERT_TRUE(read_progress(slot_file("wrapper_checkpoint.txt"), tasks, cpu));
    EXPECT_EQ(tasks, 1);
    // The first task's own half second and, where ended processes keep their time, its child's.
    EXPECT_GE(cpu, ended_count ? 0.9 : 0.4) << first_log;
    EXPECT_LE(cpu, first_run.back().cpu + 1e-5) << first_log;

    log_name_ = "restart_status.jsonl";
    ASSERT_EQ(run_job(), 0) << messages();
    std::vector<LOG_LINE> second_run = statuses();
    std::string second_log = read_file(log_path());
    ASSERT_FALSE(second_run.empty()) << second_log;
    expect_never_decreasing(second_run, second_log);
    EXPECT_NEAR(second_run.front().checkpoint_cpu, cpu, 1e-5) << second_log;
    EXPECT_GE(second_run.front().cpu, cpu) << second_log;
    std::int32_t tasks_after = 0;
    double cpu_after = 0;
    ASSERT_TRUE(read_progress(slot_file("wrapper_checkpoint.txt"), tasks_after, cpu_after));
    EXPECT_EQ(tasks_after, 2);
    // The second task ran again in full: its burning counts once more (where the time of an ended process is
    // kept: it ends before its tenth cycle).
    EXPECT_GE(cpu_after, ended_count ? cpu + 0.25 : cpu) << second_log;
}

}  // namespace
}  // namespace supervisor_e2e
