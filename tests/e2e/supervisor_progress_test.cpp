// What the client sees of a running job: the fraction done of the whole job across weighted tasks, the CPU time
// measured only every tenth cycle and at checkpoints, and jobs with no tasks or no usable weights.
#include "supervisor_job.h"
#include "task_process.h"

#include <algorithm>
#include <set>

namespace supervisor_e2e {
namespace {

using ProgressJob = SupervisorJob;

TEST_F(ProgressJob, FractionRisesThroughEachTaskByItsWeight)
{
    // Each task reports half of its work and goes on only once the client has seen a fraction inside its stretch
    // of the job, so that a slow machine cannot pass over it between two reports.
    std::string body;
    const char* weights[] = {"1", "2", "1"};
    for (int i = 0; i < 3; ++i) {
        std::string file = "fraction_" + std::to_string(i);
        body +=
            task("--fraction-file " + file + " --fraction 0.5 --wait-for seen_" + std::to_string(i) + " --progress 2 1",
                 "  <weight>" + std::string(weights[i]) + "</weight>\n  <fraction_done_filename>" + file +
                     "</fraction_done_filename>\n");
    }
    write_job(body);
    platform::OWNED_PROCESS slot = start_job();
    ASSERT_TRUE(slot.valid());
    const double stretch[4] = {0, 0.25, 0.75, 1};
    for (int i = 0; i < 3; ++i) {
        bool came = testing_support::wait_until(
            [&] {
                for (const LOG_LINE& r : statuses())
                    if (r.fraction > stretch[i] && r.fraction < stretch[i + 1]) return true;
                return false;
            },
            120);
        EXPECT_TRUE(came) << "task " << i << "\n" << read_file(log_path());
        write_file(slot_.file("seen_" + std::to_string(i)), "");
    }
    ASSERT_EQ(e2e::finish(std::move(slot), 170), 0) << messages();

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
    // Busy until the client has had 12 reports, with a second checkpoint once the supervisor has recorded the first one:
    // were the CPU time measured every cycle, each report would bring a new value. Spinning keeps the task busy
    // also when a loaded machine gives an idle-priority task little CPU time, and it goes on for as many cycles
    // as the reports take, however slow they come.
    // The burn before the second checkpoint makes its measurement larger than the first one's also where the test
    // writes "first_seen" before the starved task has had any CPU time since.
    write_job(task("--burn 0.05 --checkpoint task_checkpoint --spin-until first_seen --burn-on 8 0.05 "
                   "--checkpoint task_checkpoint --spin-until enough_reports",
                   "  <checkpoint_filename>task_checkpoint</checkpoint_filename>\n"));
    auto reports_while_running = [&] {
        std::vector<LOG_LINE> running;  // the task's end brings fraction 1
        for (const LOG_LINE& r : statuses())
            if (r.fraction < 1) running.push_back(r);
        return running;
    };
    platform::OWNED_PROCESS slot = start_job();
    ASSERT_TRUE(slot.valid());
    // The supervisor's progress file holds CPU time once it has recorded the first checkpoint, which comes after
    // some burning; until then it holds the first start's zero.
    bool first_seen = testing_support::wait_until(
        [&] {
            int tasks = 0;
            double cpu = 0;
            return std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu) == 2 && cpu > 0;
        },
        120);
    write_file(slot_.file("first_seen"), "");
    // Enough reports for a tenth-cycle measurement, and one of them showing a checkpoint's own measurement: on a
    // loaded machine the burning before the first checkpoint can take longer than the twelve reports.
    bool enough = testing_support::wait_until(
        [&] {
            std::vector<LOG_LINE> running = reports_while_running();
            if (running.size() < 12) return false;
            for (const LOG_LINE& r : running)
                if (r.checkpoint_cpu > running[0].cpu) return true;
            return false;
        },
        120);
    write_file(slot_.file("enough_reports"), "");
    ASSERT_EQ(e2e::finish(std::move(slot), 170), 0) << messages();
    ASSERT_TRUE(first_seen) << read_file(log_path());
    ASSERT_TRUE(enough) << read_file(log_path());

    std::vector<LOG_LINE> running = reports_while_running();
    std::set<double> values;
    bool at_checkpoint = false;
    for (size_t i = 0; i < running.size(); ++i) {
        values.insert(running[i].cpu);
        if (i > 0 && running[i].checkpoint_cpu != running[i - 1].checkpoint_cpu) {
            // The checkpoint's own measurement is the new checkpoint CPU time; the next report shows it as the
            // CPU time too, unless that cycle measures afresh. The task's first checkpoint, written at its start,
            // counts too but comes before most of the CPU time; the second one, after some spinning, must show
            // more than cycle 0 measured.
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

TEST_F(ProgressJob, ShortTasksEachReportTheirEndAndTheFinishReportsAfterThem)
{
    // Tasks that end early in their second: each end report must still reach the client, though the cycle's own
    // report may be unread yet, and kalto_finish's last report must follow the last task's end report.
    std::string body;
    for (int i = 0; i < 4; ++i) body += task("--sleep 0.3");
    write_job(body);
    ASSERT_EQ(run_job(), 0) << messages();
    std::vector<LOG_LINE> reports = statuses();
    std::set<double> seen;
    for (const LOG_LINE& r : reports) seen.insert(r.fraction);
    for (double end : {0.25, 0.5, 0.75, 1.0}) EXPECT_TRUE(seen.count(end)) << end << "\n" << read_file(log_path());
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[reports.size() - 1].fraction, 1.0) << read_file(log_path());
    EXPECT_EQ(reports[reports.size() - 2].fraction, 1.0) << "the last task's end, then the finish\n"
                                                         << read_file(log_path());
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt").substr(0, 2), "4 ");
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
