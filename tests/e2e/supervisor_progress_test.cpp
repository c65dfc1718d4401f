// What the client sees of a running job: the fraction done of the whole job across weighted tasks, the CPU time
// measured only every tenth cycle and at checkpoints, and jobs with no tasks or no usable weights.
#include "supervisor_job.h"

#include <algorithm>
#include <set>

namespace supervisor_e2e {
namespace {

using ProgressJob = SupervisorJob;

TEST_F(ProgressJob, FractionRisesThroughEachTaskByItsWeight)
{
    std::string body;
    const char* weights[] = {"1", "2", "1"};
    for (int i = 0; i < 3; ++i) {
        std::string file = "fraction_" + std::to_string(i);
        body += task("--fraction-file " + file + " --progress 4 3",
                     "  <weight>" + std::string(weights[i]) + "</weight>\n  <fraction_done_filename>" + file +
                         "</fraction_done_filename>\n");
    }
    write_job(body);
    ASSERT_EQ(run_job(), 0) << messages();

    std::vector<LOG_LINE> reports = statuses();
    ASSERT_FALSE(reports.empty());
    double previous = 0;
    bool inside[3] = {false, false, false};  // a value strictly inside each task's stretch was reported
    std::set<double> seen;
    for (const LOG_LINE& r : reports) {
        EXPECT_GE(r.fraction, previous) << "the job's fraction never goes back";
        EXPECT_LE(r.fraction, 1.0);
        previous = r.fraction;
        seen.insert(r.fraction);
        if (r.fraction > 0 && r.fraction < 0.25) inside[0] = true;
        if (r.fraction > 0.25 && r.fraction < 0.75) inside[1] = true;
        if (r.fraction > 0.75 && r.fraction < 1) inside[2] = true;
    }
    // The reports at the tasks' ends are exact.
    EXPECT_TRUE(seen.count(0.25));
    EXPECT_TRUE(seen.count(0.75));
    EXPECT_TRUE(seen.count(1.0));
    EXPECT_TRUE(inside[0] && inside[1] && inside[2]) << read_file(log_path());
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt").substr(0, 2), "3 ");
    EXPECT_TRUE(has("kalto_finish_called"));
}

TEST_F(ProgressJob, CpuTimeIsMeasuredEveryTenthCycleAndAtCheckpoints)
{
    // Busy for about 20 seconds, with a checkpoint after the first 4: were the CPU time measured every cycle, each
    // report would bring a new value. Spinning by the clock keeps the task busy for those seconds also when a
    // loaded machine gives an idle-priority task little CPU time, and 20 seconds give the 12 reports below also
    // when it slows the cycles down.
    write_job(task("--checkpoint task_checkpoint --spin 4 --checkpoint task_checkpoint --spin 16",
                   "  <checkpoint_filename>task_checkpoint</checkpoint_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();

    std::vector<LOG_LINE> running;  // the reports made while the task ran: the task's end brings fraction 1
    for (const LOG_LINE& r : statuses())
        if (r.fraction < 1) running.push_back(r);
    ASSERT_GE(running.size(), 12u) << read_file(log_path());
    std::set<double> values;
    bool at_checkpoint = false;
    for (size_t i = 0; i < running.size(); ++i) {
        values.insert(running[i].cpu);
        if (i > 0 && running[i].checkpoint_cpu != running[i - 1].checkpoint_cpu) {
            // The checkpoint's own measurement is the new checkpoint CPU time; the next report shows it as the
            // CPU time too, unless that cycle measures afresh. The task's first checkpoint, written at its start,
            // counts too but comes before most of the CPU time; the second one, after 4 seconds, must show more
            // than cycle 0 measured.
            EXPECT_GE(running[i].cpu, running[i].checkpoint_cpu);
            if (running[i].checkpoint_cpu > running[0].cpu) at_checkpoint = true;
        }
    }
    EXPECT_TRUE(at_checkpoint) << read_file(log_path());
    // Cycle 0, the two checkpoints, cycle 10 and, on a slow machine, cycle 20.
    EXPECT_GE(values.size(), 3u) << read_file(log_path());
    EXPECT_LE(values.size(), 3 + (running.size() + 9) / 10) << read_file(log_path());
    std::int32_t tasks = 0;
    double cpu = 0;
    EXPECT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2);
    EXPECT_EQ(tasks, 1);
    // The task's end reads its CPU time once more: never less than what was reported.
    EXPECT_GE(cpu, *std::max_element(values.begin(), values.end()) - 1e-4);
}

TEST_F(ProgressJob, WeightsOfZeroCountEveryTaskAlike)
{
    write_job(task("--sleep 0.5", "  <weight>0</weight>\n") + task("--sleep 0.5", "  <weight>0</weight>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    std::set<double> seen;
    for (const LOG_LINE& r : statuses()) {
        EXPECT_GE(r.fraction, 0.0);
        EXPECT_LE(r.fraction, 1.0);
        seen.insert(r.fraction);
    }
    EXPECT_TRUE(seen.count(0.5)) << read_file(log_path());
    EXPECT_TRUE(seen.count(1.0)) << read_file(log_path());
    // The log keeps only numbers it could read: a NaN or an infinity would have left the field out.
    EXPECT_EQ(read_file(log_path()).find("nan"), std::string::npos);
    EXPECT_EQ(read_file(log_path()).find("inf"), std::string::npos);
}

TEST_F(ProgressJob, JobWithoutTasksStillBuildsItsArchiveAndFinishes)
{
    write_job(daemon("--sleep 60") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>^no such file$</filename>\n"
              "</zip_output>\n");
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_TRUE(has("out.zip"));
    EXPECT_TRUE(zip_names(slot_.file("out.zip")).empty());
    EXPECT_TRUE(has("kalto_finish_called"));
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt"), "0 0.000000\n") << "only the first start's checkpoint";
}

}  // namespace
}  // namespace supervisor_e2e
