// The supervisor killed the hard way, as a crash or the task manager would: every process of the job ends with
// it, the orphans and the daemons too, and the restart that follows never runs a task beside one of the first run.
#include "supervisor_job.h"

#include <algorithm>

#include "emulator.h"
#include "platform/clock.h"
#include "platform/process_list.h"
#include "platform/thread.h"
#include "support/process_control.h"
#include "task_process.h"

namespace supervisor_e2e {
namespace {

// Each process of the job holds a lock file of its own for its whole life: one started while its counterpart of
// an earlier run still runs fails on that lock and says so.
std::string job_of_holders(const std::string& sleep, const std::string& more)
{
    return daemon("--hold daemon_lock --pid-file daemon_pid --sleep 60") +
        task("--hold task_lock --pid-file task_pid --child [ --hold child_lock --pid-file child_pid --sleep " + sleep +
                 " ] --child [ --child [ --hold orphan_lock --pid-file orphan_pid --sleep " + sleep +
                 " ] --pid-file parent_pid ] --sleep " + sleep + " --wait",
             more);
}

struct KILL_CASE {
    const char* name;
    std::vector<std::string> slot_args;  // what the client does before the kill
    const char* more;                    // further elements of the task
    const char* event;                   // the event to see in the status log before the kill; null: none
};

void PrintTo(const KILL_CASE& c, std::ostream* os) { *os << c.name; }

class KilledSupervisor : public SupervisorJob, public ::testing::WithParamInterface<KILL_CASE> {};

TEST_P(KilledSupervisor, EveryProcessOfTheJobEndsWithItAndTheRestartRunsNothingTwice)
{
    const KILL_CASE& c = GetParam();
    // A task's orphan comes to the task's keeper, which ends it with the rest when the supervisor is killed. qemu-user
    // before 9.0 lets no guest become a child subreaper, and the keepers are forked inside it (the launcher gives
    // the flag only to the programs it starts): there the orphan passes its keeper and the killed supervisor by.
    if (const char* emulator = testing_support::test_emulator())
        GTEST_SKIP() << "under " << emulator << " the keepers are no child subreapers, so the orphans of a task "
                     << "outlive a killed supervisor; the native configurations check this";
    write_job(job_of_holders("60", c.more));
    platform::OWNED_PROCESS slot = start_job(c.slot_args);
    ASSERT_TRUE(slot.valid());
    const char* names[] = {"daemon_pid", "task_pid", "child_pid", "orphan_pid", "parent_pid"};
    for (const char* name : names) ASSERT_TRUE(e2e::wait_for_file(slot_.file(name), "\n", 60)) << name << messages();
    // The orphan's parent has ended by now: the orphan is below nobody of the job any more.
    ASSERT_TRUE(process_gone(pid_in("parent_pid"), 30));
    // A suspension before the parent's end would hold it in the tree; the client waits for this word.
    write_file(slot_.file("parent_gone"), "yes\n");
    if (c.event != nullptr) {
        ASSERT_TRUE(testing_support::wait_until([&] { return event_time(c.event) >= 0; }, 60)) << c.event;
        // The supervisor acts on the client's wish in its next poll cycle, a second later at most.
        platform::sleep_milliseconds(3000);
    }
    uint32_t supervisor = supervisor_pid(slot_file("stderr.txt"));
    ASSERT_NE(supervisor, 0u) << slot_file("stderr.txt");
    std::vector<uint32_t> job_processes = {supervisor, pid_in("daemon_pid"), pid_in("task_pid"), pid_in("child_pid"),
                                           pid_in("orphan_pid")};

    long long killed_at = platform::monotonic_milliseconds();
    ASSERT_EQ(platform::terminate_process_id(supervisor), 0);
    long long gone_at = -1;
    uint32_t last_running = 0;
    bool all_gone = testing_support::wait_until(
        [&] {
            // Still running: in the system's list, which leaves out an ended process not yet collected.
            std::vector<platform::SYSTEM_PROCESS> list;
            if (platform::list_system_processes(list) != 0) return false;
            for (const platform::SYSTEM_PROCESS& p : list) {
                if (std::find(job_processes.begin(), job_processes.end(), p.id) != job_processes.end()) {
                    last_running = p.id;
                    return false;
                }
            }
            gone_at = platform::monotonic_milliseconds();
            return true;
        },
        60);
    ASSERT_TRUE(all_gone) << "process " << last_running << " of the job outlived the supervisor";
    RecordProperty("ms_until_all_gone", static_cast<int>(gone_at - killed_at));
    EXPECT_LE(gone_at - killed_at, 2000) << "the job's processes ended " << gone_at - killed_at
                                         << " ms after the kill, process " << last_running << " last";
    e2e::finish(std::move(slot), 60);
    EXPECT_FALSE(has("kalto_finish_called"));

    // The restart: the same processes again, briefly; each would fail on its lock beside one of the first run.
    write_job(job_of_holders("1", c.more));
    log_name_ = "restart_status.jsonl";
    EXPECT_EQ(run_job(), 0) << messages();
    // stderr.txt holds both runs: the first one's up to the kill, then the restart's, with no lock failure.
    std::vector<std::string> expected = {logged("wrapper: starting"),
                                         logged("wrapper: running TASK (--hold daemon_lock {{.*}})"),
                                         logged("wrapper: running TASK (--hold task_lock {{.*}})")};
    if (c.event != nullptr) expected.push_back(logged("wrapper: suspending at the client's request"));
    for (const char* line : {"wrapper: starting", "wrapper: running TASK (--hold daemon_lock {{.*}})",
                             "wrapper: running TASK (--hold task_lock {{.*}})",
                             "wrapper: task 1 of 1 (TASK) ended with exit status 0, {{.*}}",
                             "wrapper: daemon 1 (TASK) stopped", "called kalto_finish"})
        expected.push_back(logged(line));
    EXPECT_TRUE(messages_match(expected));
    EXPECT_TRUE(has("kalto_finish_called"));
}

INSTANTIATE_TEST_SUITE_P(
    Kill, KilledSupervisor,
    ::testing::Values(KILL_CASE{"WhileItRuns", {}, "", nullptr},
                      // The whole tree stands still when the kill comes. The suspension comes once every process
                      // of the tree has started and written its id and the orphan's parent has ended, however
                      // long that takes.
                      KILL_CASE{"WhileSuspended",
                                {"--events-after", "daemon_pid", "--events-after", "task_pid", "--events-after",
                                 "child_pid", "--events-after", "orphan_pid", "--events-after", "parent_gone",
                                 "--event", "1:suspend"},
                                "  <multi_process/>\n",
                                "suspend"}),
    [](const ::testing::TestParamInfo<KILL_CASE>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace supervisor_e2e

namespace supervisor_e2e {
namespace {

// What the containment cannot reach (a keeper killed from outside, a Windows where the job cannot be joined) the
// run's record in the slot still names: at the restart a process there with the same id and start time is ended
// before any task runs, while one whose start time differs is a later process that took the id and is left alone.
using EarlierRun = SupervisorJob;

TEST_F(EarlierRun, ALeftoverIsEndedBeforeTheFirstTaskAndALaterProcessOfTheSameIdIsNot)
{
    testing_support::TASK_PROCESS leftover;
    testing_support::TASK_PROCESS unrelated;
    ASSERT_EQ(testing_support::start_task({"--sleep", "60"}, leftover), 0);
    ASSERT_EQ(testing_support::start_task({"--sleep", "60"}, unrelated), 0);
    PROCESS_TABLE table;
    snapshot_processes(table);
    ASSERT_TRUE(table.count(leftover.info.id) && table.count(unrelated.info.id));
    uint64_t leftover_start = table.at(leftover.info.id).create_time;
    uint64_t unrelated_start = table.at(unrelated.info.id).create_time;
    if (leftover_start == 0) GTEST_SKIP() << "the system's process list gives no start times here";
    write_file(slot_.file("kalto_run_processes"),
               std::to_string(leftover.info.id) + " " + std::to_string(leftover_start) + "\n" +
                   std::to_string(unrelated.info.id) + " " + std::to_string(unrelated_start + 1) + "\n");
    // The task finds the leftover gone when it starts.
    write_job(task("--sleep 0.5"));
    ASSERT_EQ(run_job(), 0) << messages();

    EXPECT_EQ(leftover.wait(30), exit_status(platform::process_capabilities().signal_deaths ? 137 : 0))
        << "the leftover of the earlier run still runs";
    EXPECT_TRUE(platform::process_exists(unrelated.info.id)) << "a process that only shares the id was ended";
    std::string text = messages();
    EXPECT_NE(text.find(" wrapper: ending process " + std::to_string(leftover.info.id) + " of an earlier run\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ending process " + std::to_string(unrelated.info.id) + " "), std::string::npos) << text;
    EXPECT_LT(text.find("ending process "), text.find(" wrapper: running ")) << text;
    EXPECT_FALSE(has("kalto_run_processes")) << "the record outlived the finished job";
}

}  // namespace
}  // namespace supervisor_e2e

namespace supervisor_e2e {
namespace {

// An orphan that no launch names (its task killed its keeper, so it came to the supervisor) is in the record by
// the time the next task runs, so that a hard kill of the supervisor cannot leave it to outlive the job: the next
// start ends it before any task runs.
TEST_F(EarlierRun, AnOrphanThatCameToTheSupervisorIsEndedByTheNextStart)
{
    if (!platform::process_capabilities().orphans_stay_in_tree)
        GTEST_SKIP() << "a task's parent is the supervisor itself here, and the job object ends every member with it";
    write_job(task("--kill-parent --child [ --child [ --pid-file orphan_pid --sleep 600 ] ] --wait-for orphan_pid") +
              task("--pid-file second_pid --wait-for go"));
    platform::OWNED_PROCESS slot = start_job();
    ASSERT_TRUE(slot.valid());
    const bool second_started = e2e::wait_for_file(slot_.file("second_pid"), "\n", 120);
    (void)kill_supervisor(std::move(slot));
    const uint32_t orphan = pid_in("orphan_pid");
    ASSERT_TRUE(second_started) << messages();
    ASSERT_NE(orphan, 0u);
    // The orphan outlives the killed supervisor and its client, as it would below a real client.
    uint64_t orphan_start = 0;
    ASSERT_TRUE(platform::process_start_time(orphan, orphan_start)) << "the orphan did not outlive the kill";

    write_file(slot_.file("go"), "");
    log_name_ = "restart_status.jsonl";
    const int status = run_job();
    // Found by its own id and start time only, never by its program's name, which other runs share.
    uint64_t start_now = 0;
    const bool survived = platform::process_start_time(orphan, start_now) && start_now == orphan_start;
    if (survived) (void)platform::terminate_process_id(orphan);
    EXPECT_EQ(status, 0) << messages();
    EXPECT_FALSE(survived) << "orphan " << orphan << " outlived the restart";
    const std::string text = messages();
    const size_t restart = text.rfind(" wrapper: starting\n");
    ASSERT_NE(restart, std::string::npos) << text;
    EXPECT_LT(text.find(" wrapper: ending process " + std::to_string(orphan) + " of an earlier run\n", restart),
              text.find(" wrapper: running ", restart))
        << text;
}

}  // namespace
}  // namespace supervisor_e2e
