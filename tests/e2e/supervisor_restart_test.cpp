// Restarts of a job: what the supervisor's progress file makes a new start skip, report and check, and a
// supervisor killed the hard way in the middle of a task and started again in the same slot.
#include "supervisor_job.h"
#include "task_process.h"

#include <cstdio>
#include <filesystem>

namespace supervisor_e2e {
namespace {

// Three tasks of weights 1, 2 and 1, each leaving a file behind, and an output archive of those files. Each waits
// for the test's "go", so that the first report the client takes is the running task's.
std::string three_task_job()
{
    return task("--pid-file ran_0 --wait-for go --sleep 3.5", "  <weight>1</weight>\n") +
        task("--pid-file ran_1 --wait-for go --sleep 3.5", "  <weight>2</weight>\n") +
        task("--pid-file ran_2 --wait-for go --sleep 3.5", "  <weight>1</weight>\n") +
        "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>^ran_</filename>\n</zip_output>\n";
}

struct RESTART_CASE {
    const char* name;
    const char* checkpoint;       // the progress file found at the start; null: none (the first start)
    int status;                   // exit status
    const char* tasks_run;        // '1' for each task that ran
    bool initial_list;            // the first start's list of names was taken
    double first_fraction;        // of the first report; -1: no report expected
    double first_checkpoint_cpu;  // of the first report
    std::vector<std::string> messages;  // the supervisor's, each line's pattern
};

void PrintTo(const RESTART_CASE& c, std::ostream* os) { *os << c.name; }

const std::string CPU_OUT_OF_RANGE = logged("Checkpoint file: CPU time out of range, file ignored");
const std::string LIST_LEFT_OUT = logged(
    "initial_file_list is missing beside the progress file of a completed task: every name that matches is packed");
const std::string LIST_RESTORED = logged(
    "initial_file_list is missing beside the progress file: every name present now counts as present at the first "
    "start");
const std::string STARTING = logged("wrapper: starting");
const std::string FINISHED = logged("called kalto_finish");

// The supervisor's lines: `before`, then those of three_task_job's tasks from the `first` on (1 to 3, 4: none),
// then the packing and the end.
std::vector<std::string> run_from(std::vector<std::string> before, int first)
{
    for (int i = first; i <= 3; ++i) {
        before.push_back(
            logged("wrapper: running TASK (--pid-file ran_" + std::to_string(i - 1) + " --wait-for go --sleep 3.5)"));
        before.push_back(
            logged("wrapper: task " + std::to_string(i) + " of 3 (TASK) ended with exit status 0, {{.*}}"));
    }
    before.push_back(logged("wrapper: built out.zip: {{.*}}"));
    before.push_back(FINISHED);
    return before;
}

class RestartJob : public SupervisorJob, public ::testing::WithParamInterface<RESTART_CASE> {};

TEST_P(RestartJob, ProgressFileDecidesWhereTheJobGoesOn)
{
    const RESTART_CASE& c = GetParam();
    write_job(three_task_job());
    if (c.checkpoint) write_file(slot_.file("wrapper_checkpoint.txt"), c.checkpoint);
    ASSERT_EQ(run_job_released_by_first_report(), c.status) << messages();

    for (int i = 0; i < 3; ++i) EXPECT_EQ(has("ran_" + std::to_string(i)), c.tasks_run[i] == '1') << "task " << i;
    EXPECT_EQ(has("initial_file_list"), c.initial_list);
    if (c.initial_list) {
        std::string list = slot_file("initial_file_list");
        // The first start writes the list before its progress file; a restart that finds no list writes it with
        // the progress file it found.
        EXPECT_EQ(list.find("wrapper_checkpoint.txt\n") != std::string::npos, c.checkpoint != nullptr) << list;
        EXPECT_NE(list.find("job.xml\n"), std::string::npos) << list;
        EXPECT_EQ(list.find("initial_file_list"), std::string::npos) << list;
    }
    std::vector<LOG_LINE> reports = statuses();
    for (const LOG_LINE& r : reports) {
        EXPECT_GE(r.checkpoint_cpu, 0) << read_file(log_path());
        EXPECT_LT(r.checkpoint_cpu, 1e6) << read_file(log_path());
    }
    if (c.first_fraction >= 0) {
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0].fraction, c.first_fraction);
        EXPECT_EQ(reports[0].checkpoint_cpu, c.first_checkpoint_cpu);
        // The task's own CPU time is added to the job's time at its launch.
        EXPECT_GE(reports[0].cpu, c.first_checkpoint_cpu);
    }
    EXPECT_TRUE(messages_match(c.messages));
    EXPECT_EQ(has("kalto_finish_called"), c.status == 0);
    if (c.status == 0) {
        std::int32_t tasks = 0;
        double cpu = -1;
        ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2);
        EXPECT_EQ(tasks, 3);
        EXPECT_GE(cpu, c.first_checkpoint_cpu);
    }
}

const std::string FROM_NOTHING =
    logged("wrapper: an earlier run completed 0 of 3 tasks (0.00 CPU seconds); going on with task 1 (TASK)");
const std::vector<std::string> CPU_IGNORED = run_from({CPU_OUT_OF_RANGE, LIST_RESTORED, STARTING, FROM_NOTHING}, 1);

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, RestartJob,
    ::testing::Values(
        RESTART_CASE{"FirstStart", nullptr, 0, "111", true, 0, 0, run_from({STARTING}, 1)},
        // Every restart here finds a progress file without the first start's list. With no task completed the
        // list is made then, so nothing of the slot as the restart finds it is taken for an output; after a
        // completed task the slot holds its outputs, and the job goes on without a list.
        RESTART_CASE{"TwoTasksDone", "2 15.25", 0, "001", false, 0.75, 15.25,
                     run_from({LIST_LEFT_OUT, STARTING,
                               logged("wrapper: an earlier run completed 2 of 3 tasks (15.25 CPU seconds); going on "
                                      "with task 3 (TASK)")},
                              3)},
        // Nothing is left to run: the job's time is still the one the earlier runs checkpointed.
        RESTART_CASE{"EveryTaskDone", "3 5.0", 0, "000", false, 1, 5.0,
                     run_from({LIST_LEFT_OUT, STARTING,
                               logged("wrapper: an earlier run completed 3 of 3 tasks (5.00 CPU seconds); no task is "
                                      "left to run")},
                              4)},
        RESTART_CASE{"Unreadable", "abc", 0, "111", true, 0, 0, run_from({LIST_RESTORED, STARTING, FROM_NOTHING}, 1)},
        RESTART_CASE{"MoreTasksThanTheJobHas",
                     "4 1.0\n",
                     1,
                     "000",
                     false,
                     -1,
                     0,
                     {LIST_LEFT_OUT, STARTING, logged("Checkpoint file: ntasks_completed too large: 4 > 3"), FINISHED}},
        // A count beyond 32 bits is shown as the file holds it.
        RESTART_CASE{"FarMoreTasksThanTheJobHas",
                     "99999999999 1.0\n",
                     1,
                     "000",
                     false,
                     -1,
                     0,
                     {LIST_LEFT_OUT, STARTING, logged("Checkpoint file: ntasks_completed too large: 99999999999 > 3"),
                      FINISHED}},
        // A CPU time no write of ours could have left: the file counts as unreadable, nothing of it reaches the
        // client, and every task runs.
        RESTART_CASE{"CpuNotANumber", "1 nan\n", 0, "111", true, 0, 0, CPU_IGNORED},
        RESTART_CASE{"CpuInfinite", "2 inf\n", 0, "111", true, 0, 0, CPU_IGNORED},
        RESTART_CASE{"CpuNegative", "1 -50\n", 0, "111", true, 0, 0, CPU_IGNORED},
        RESTART_CASE{"CpuAbsurd", "1 1e308\n", 0, "111", true, 0, 0, CPU_IGNORED}),
    [](const ::testing::TestParamInfo<RESTART_CASE>& info) { return std::string(info.param.name); });

using KilledJob = SupervisorJob;

// A kill the moment the client has a task's end: what the client was told is on disk already, so a restart neither
// runs the task again nor goes back on the time it was sent.
TEST_F(KilledJob, KillRightAfterATasksEndReportFindsItInTheProgressFile)
{
    write_job(task("--sleep 0.2") + task("--pid-file second_pid --sleep 60"));
    // The kill may come before the supervisor is gone of itself, or find it gone: no status is asserted.
    (void)run_job({"--kill-at-fraction", "0.5"});
    std::vector<LOG_LINE> reports = statuses();
    ASSERT_FALSE(reports.empty()) << read_file(log_path());
    const LOG_LINE& end = reports.back();
    ASSERT_EQ(end.fraction, 0.5) << read_file(log_path());
    std::int32_t tasks = 0;
    double cpu = -1;
    ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2)
        << slot_file("wrapper_checkpoint.txt");
    EXPECT_EQ(tasks, 1) << read_file(log_path()) << messages();
    EXPECT_NEAR(cpu, end.checkpoint_cpu, 1e-5);
    if (has("second_pid")) {
        EXPECT_TRUE(process_gone(pid_in("second_pid"), 10));
    }
}

TEST_F(KilledJob, RestartAfterAHardKillSkipsTheFinishedTasksAndKeepsTheCpuTime)
{
    // The first task checkpoints after burning CPU, so its CPU time is measured before it ends.
    // The task and the supervisor run in the idle class, which a loaded machine with two cores may give a
    // hundredth of a core: minutes for the first task's half second.
    slot_timeout_ = 540;
    write_job(task("--checkpoint first_checkpoint --burn-on 8 0.5 --checkpoint first_checkpoint --sleep 1.5 "
                   "--pid-file ran_0",
                   "  <checkpoint_filename>first_checkpoint</checkpoint_filename>\n") +
              task("--pid-file second_pid --wait-for go --sleep 4"));
    platform::OWNED_PROCESS slot = start_job();
    ASSERT_TRUE(slot.valid());
    ASSERT_TRUE(e2e::wait_for_file(slot_.file("second_pid"), "\n", 480)) << messages();
    ASSERT_NE(kill_supervisor(std::move(slot)), 0u) << slot_file("stderr.txt");
    // The running task ends with its supervisor.
    ASSERT_TRUE(process_gone(pid_in("second_pid"), 10));

    std::int32_t tasks = 0;
    double cpu = 0;
    ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2);
    EXPECT_EQ(tasks, 1);
    EXPECT_GT(cpu, 0.4);
    EXPECT_FALSE(has("kalto_finish_called"));

    std::remove(slot_.file("ran_0").c_str());
    // On Windows a process of the first run may still hold the first log open for a moment.
    log_name_ = "restart_status.jsonl";
    // The second task goes on once the client has a report of it running, which a busy machine could pass over.
    ASSERT_EQ(run_job_released_by_first_report(), 0) << messages();
    EXPECT_FALSE(has("ran_0")) << "the finished task ran again";
    std::vector<LOG_LINE> reports = statuses();
    ASSERT_FALSE(reports.empty());
    EXPECT_NEAR(reports[0].checkpoint_cpu, cpu, 1e-5);
    EXPECT_GE(reports[0].cpu, reports[0].checkpoint_cpu);
    EXPECT_EQ(reports[0].fraction, 0.5);
    std::int32_t tasks_after = 0;
    double cpu_after = 0;
    ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks_after, &cpu_after), 2);
    EXPECT_EQ(tasks_after, 2);
    EXPECT_GE(cpu_after, cpu);
}

TEST_F(KilledJob, FirstCheckpointOfATaskSurvivesAHardKill)
{
    // The task writes its checkpoint file once, after its launch and after using CPU: that first checkpoint
    // must be the supervisor's too, or a kill loses it and the restart reports a CPU time of 0. Spinning by the
    // clock keeps the task busy for its seconds also when a loaded machine gives it little CPU time.
    write_job(task("--spin 1.5 --checkpoint task_checkpoint --pid-file task_pid --sleep 60",
                   "  <checkpoint_filename>task_checkpoint</checkpoint_filename>\n"));
    platform::OWNED_PROCESS slot = start_job();
    ASSERT_TRUE(slot.valid());
    const bool checkpointed = e2e::wait_for_file(slot_.file("wrapper_checkpoint.txt"), "0 ", 60);
    const uint32_t supervisor = kill_supervisor(std::move(slot));
    // The orphaned task is the test's to stop.
    ASSERT_TRUE(e2e::wait_for_file(slot_.file("task_pid"), "\n", 60)) << messages();
    platform::terminate_process_id(pid_in("task_pid"));
    ASSERT_TRUE(process_gone(pid_in("task_pid"), 10));
    ASSERT_TRUE(checkpointed) << messages();
    ASSERT_NE(supervisor, 0u) << slot_file("stderr.txt");

    std::int32_t tasks = -1;
    double cpu = 0;
    ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2);
    // Without the first checkpoint there would be no progress file at all: this job has no output archive. Its
    // CPU time may be 0 on a machine busy enough to starve an idle-priority task.
    EXPECT_EQ(tasks, 0);
    EXPECT_GE(cpu, 0.0);

    // The restart runs the task again, now with its checkpoint file there from the start; the task goes on once
    // the client has a report of it running, which a busy machine could otherwise pass over.
    write_job(task("--wait-for go --sleep 1.5", "  <checkpoint_filename>task_checkpoint</checkpoint_filename>\n"));
    log_name_ = "restart_status.jsonl";
    ASSERT_EQ(run_job_released_by_first_report(), 0) << messages();
    std::vector<LOG_LINE> reports = statuses();
    ASSERT_FALSE(reports.empty());
    EXPECT_NEAR(reports[0].checkpoint_cpu, cpu, 1e-5);
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt").substr(0, 2), "1 ");
}

using UnwritableCheckpoint = SupervisorJob;

TEST_F(UnwritableCheckpoint, FailedWriteIsReportedOnceWithTheFileAndTheReason)
{
    write_job(task("--sleep 0.5"));
    // A folder with a file in it in the place of the work file: the line cannot be written, as on a full disk.
    std::filesystem::create_directory(slot_.file("wrapper_checkpoint_temp.txt"));
    write_file(slot_.file("wrapper_checkpoint_temp.txt/inside"), "");
    ASSERT_EQ(run_job(), 0) << messages();
    // A reason follows the name.
    EXPECT_TRUE(messages_match({STARTING, logged("wrapper: running TASK (--sleep 0.5)"),
                                logged("wrapper: task 1 of 1 (TASK) ended with exit status 0, {{.*}}"),
                                logged("checkpoint not written: wrapper_checkpoint_temp.txt: {{.+}}"), FINISHED}));
    EXPECT_FALSE(has("wrapper_checkpoint.txt"));
}

}  // namespace
}  // namespace supervisor_e2e

namespace supervisor_e2e {
namespace {

// The client's elapsed time bounds the CPU time the progress file may hold: 100 s on two processors. A time beyond
// that comes from no run of this job, so the file counts as unreadable and every task runs; one within it is taken.
TEST_F(RestartJob, CpuTimeBeyondWhatTheJobCouldHaveUsedIsIgnored)
{
    write_file(logs_.file("init.xml"),
               "<app_init_data>\n<starting_elapsed_time>100</starting_elapsed_time>\n"
               "<host_info>\n<p_ncpus>2</p_ncpus>\n</host_info>\n</app_init_data>\n");
    write_job(task("--pid-file ran_0") + task("--pid-file ran_1"));
    const auto task_lines = [](int i) {
        return std::vector<std::string>{
            logged("wrapper: running TASK (--pid-file ran_" + std::to_string(i - 1) + ")"),
            logged("wrapper: task " + std::to_string(i) + " of 2 (TASK) ended with exit status 0, {{.*}}")};
    };
    const struct {
        const char* checkpoint;
        bool first_ran;
        std::vector<std::string> messages;
    } cases[] = {
        {"1 1000.000000\n",
         true,
         {STARTING, CPU_OUT_OF_RANGE,
          logged("wrapper: an earlier run completed 0 of 2 tasks (0.00 CPU seconds); going on with task 1 (TASK)"),
          task_lines(1)[0], task_lines(1)[1], task_lines(2)[0], task_lines(2)[1], FINISHED}},
        {"1 150.000000\n",
         false,
         {STARTING,
          logged("wrapper: an earlier run completed 1 of 2 tasks (150.00 CPU seconds); going on with task 2 (TASK)"),
          task_lines(2)[0], task_lines(2)[1], FINISHED}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkpoint);
        for (const char* name : {"ran_0", "ran_1", "kalto_finish_called", "stderr.txt"})
            std::remove(slot_.file(name).c_str());
        write_file(slot_.file("wrapper_checkpoint.txt"), c.checkpoint);
        log_name_ = "status_" + std::to_string(run++) + ".jsonl";
        ASSERT_EQ(run_job({"--init-data", logs_.file("init.xml")}), 0) << messages();
        EXPECT_EQ(has("ran_0"), c.first_ran);
        EXPECT_TRUE(has("ran_1"));
        EXPECT_TRUE(messages_match(c.messages));
    }
}

}  // namespace
}  // namespace supervisor_e2e
