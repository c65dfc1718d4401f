// Process control over real process trees of the test task: descendants in order, termination of a whole tree
// (with an orphan), suspension and resumption, and the CPU time of a tree.
#include "support/process_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <iterator>
#include <thread>

#include "platform/process.h"
#include "platform/thread.h"
#include "platform/thread_control.h"
#include "fake_process_query.h"
#include "scratch.h"
#include "task_process.h"

using namespace testing_support;

namespace {

const platform::PROCESS_CAPABILITIES caps = platform::process_capabilities();

// The CPU seconds of one process in a fresh snapshot; -1 when it is not running.
double cpu_of(uint32_t pid)
{
    PROCESS_TABLE table;
    snapshot_processes(table);
    auto it = table.find(pid);
    return it == table.end() ? -1 : it->second.user_time + it->second.kernel_time;
}

// Whether the process's CPU time comes to stand still over half a second within five seconds. Wine stops a thread
// asynchronously and reports times with a lag, so on a loaded machine the standstill may begin a little after the
// call; a process that keeps burning never stands still in any window.
bool standing_still(uint32_t pid)
{
    for (int window = 0; window < 10; ++window) {
        double before = cpu_of(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (before >= 0 && cpu_of(pid) == before) return true;
    }
    return false;
}

bool growing(uint32_t pid)
{
    double before = cpu_of(pid);
    return wait_until([&] { return cpu_of(pid) > before; }, 10);
}

bool all_gone(const std::vector<uint32_t>& ids)
{
    return wait_until(
        [&] { return std::none_of(ids.begin(), ids.end(), [](uint32_t id) { return platform::process_exists(id); }); });
}

}  // namespace

TEST(ProcessTree, DescendantsDepthFirstAndTerminatedTogether)
{
    // task -> c1 -> g, task -> c2
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0,
              start_task({"--child", "[",  "--pid-file", dir.file("c1"), "--child", "[",  "--pid-file", dir.file("g"),
                          "--sleep", "60", "]",          "--sleep",      "60",      "]",  "--sleep",    "0.2",
                          "--child", "[",  "--pid-file", dir.file("c2"), "--sleep", "60", "]",          "--sleep",
                          "60"},
                         task));
    uint32_t c1 = read_pid_file(dir.file("c1"));
    uint32_t c2 = read_pid_file(dir.file("c2"));
    uint32_t g = read_pid_file(dir.file("g"));
    ASSERT_TRUE(c1 != 0 && c2 != 0 && g != 0);
    std::vector<uint32_t> expected = c1 < c2 ? std::vector<uint32_t>{c1, g, c2} : std::vector<uint32_t>{c2, c1, g};
    std::vector<uint32_t> got;
    list_descendants(task.info.id, got);
    // Windows gives each console program a console host process of its own, listed below it; only the order of
    // the task's own processes matters here.
    std::vector<uint32_t> own;
    std::copy_if(got.begin(), got.end(), std::back_inserter(own),
                 [&](uint32_t id) { return id == c1 || id == c2 || id == g; });
    EXPECT_EQ(expected, own);
    if (caps.orphans_stay_in_tree) {
        EXPECT_EQ(expected, got);
    }

    list_descendants(platform::current_process_id(), got);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(task.info.id, got.front());
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), g));

    terminate_descendants();
    EXPECT_TRUE(all_gone({task.info.id, c1, c2, g}));
    // A killed process of several threads (every program under qemu-user) stays in the list while its last threads
    // end, a moment after it no longer counts as running.
    EXPECT_TRUE(wait_until([&] {
        list_descendants(platform::current_process_id(), got);
        return got.empty();
    }));
}

TEST(ProcessTree, OrphanThatOutlivedItsParentIsTerminated)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(
        0, start_task({"--child", "[", "--pid-file", dir.file("orphan"), "--sleep", "60", "]", "--exit", "0"}, task));
    uint32_t orphan = read_pid_file(dir.file("orphan"));
    ASSERT_NE(0u, orphan);
    ASSERT_EQ(0, task.wait());
    std::vector<uint32_t> got;
    list_descendants(platform::current_process_id(), got);
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), orphan)) << "the orphan is still a descendant";
    // Windows also lists the console hosts of the processes it started.
    if (caps.orphans_stay_in_tree) {
        EXPECT_EQ(std::vector<uint32_t>{orphan}, got);
    }
    terminate_descendants();
    EXPECT_TRUE(all_gone({orphan}));
}

// A process whose first thread has ended runs on in its other threads, and a child it started is still its own
// until the last of them ends: on a busy machine that can take long, and the child must be found and ended meanwhile.
TEST(ProcessTree, ChildOfAProcessWithoutItsFirstThreadIsTerminated)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--child", "[", "--pid-file", dir.file("child"), "--sleep", "60", "]", "--wait-for",
                             dir.file("child"), "--first-thread-ends", "--sleep", "60"},
                            task));
    uint32_t child = read_pid_file(dir.file("child"));
    ASSERT_NE(0u, child);
    // Until its first thread has gone the process shows nothing unusual; where the system gives no start time for a
    // process in that state, that tells when it has come.
    if (caps.orphans_stay_in_tree) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint64_t start = 0;
        while (platform::process_start_time(task.info.id, start) && std::chrono::steady_clock::now() < limit)
            platform::sleep_milliseconds(20);
        ASSERT_FALSE(platform::process_start_time(task.info.id, start)) << "the first thread did not end";
        ASSERT_TRUE(platform::process_exists(task.info.id));
    }
    std::vector<uint32_t> got;
    list_descendants(platform::current_process_id(), got);
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), task.info.id)) << "the process is still there";
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), child)) << "its child is still its descendant";
    terminate_descendants();
    EXPECT_TRUE(all_gone({task.info.id, child}));
}

TEST(ProcessTree, UnknownProcessHasNoDescendantsNorTime)
{
    std::vector<uint32_t> got{1, 2, 3};
    list_descendants(0x7ffffffdu, got);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(0.0, tree_cpu_time(0x7ffffffdu));
    EXPECT_EQ(0, toggle_process(0x7ffffffdu, false));
    EXPECT_EQ(0, toggle_process(0x7ffffffdu, true));
}

TEST(ProcessTree, SnapshotLinksChildrenInAscendingOrder)
{
    PROCESS_TABLE table;
    ASSERT_EQ(0, snapshot_processes(table));
    ASSERT_NE(table.end(), table.find(platform::current_process_id()));
    for (const auto& [id, entry] : table) {
        EXPECT_FALSE(entry.visited);
        EXPECT_TRUE(std::is_sorted(entry.children.begin(), entry.children.end())) << id;
        for (uint32_t child : entry.children) EXPECT_EQ(id, table.at(child).parent_id);
    }
}

TEST(ProcessSuspend, OneProcessOrTheWholeTree)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0,
              start_task({"--child", "[", "--pid-file", dir.file("child"), "--burn", "120", "]", "--pid-file",
                          dir.file("task"), "--burn", "120"},
                         task));
    uint32_t child = read_pid_file(dir.file("child"));
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("task")));
    ASSERT_NE(0u, child);

    // The task alone: its child keeps burning.
    EXPECT_EQ(0, toggle_process(task.info.id, false));
    EXPECT_TRUE(standing_still(task.info.id));
    EXPECT_TRUE(growing(child));
    EXPECT_EQ(0, toggle_process(task.info.id, true));
    EXPECT_TRUE(growing(task.info.id));

    // Every descendant: the child stops too.
    EXPECT_EQ(0, toggle_descendants(false));
    EXPECT_TRUE(standing_still(task.info.id));
    EXPECT_TRUE(standing_still(child));
    EXPECT_EQ(0, toggle_descendants(true));
    EXPECT_TRUE(growing(task.info.id));
    EXPECT_TRUE(growing(child));

    terminate_descendants();
    EXPECT_TRUE(all_gone({task.info.id, child}));
}

TEST(ProcessSuspend, TwoSuspensionsNeedTwoResumptions)
{
    if (!caps.counts_process_suspensions) GTEST_SKIP() << "SIGSTOP does not count: one SIGCONT resumes the process";
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--pid-file", dir.file("task"), "--burn", "120"}, task));
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("task")));
    toggle_process(task.info.id, false);
    toggle_process(task.info.id, false);
    toggle_process(task.info.id, true);
    EXPECT_TRUE(standing_still(task.info.id));
    toggle_process(task.info.id, true);
    EXPECT_TRUE(growing(task.info.id));
}

TEST(ProcessSuspend, OwnThreadsSpareTheGivenOnes)
{
    struct WORKER {
        std::atomic<uint32_t> id{0};
        std::atomic<unsigned long> count{0};
        std::atomic<bool> stop{false};
        std::thread thread;
        WORKER()
        {
            thread = std::thread([this] {
                id = platform::current_thread_id();
                while (!stop) ++count;
            });
            wait_until([this] { return id != 0; });
        }
        ~WORKER()
        {
            stop = true;
            thread.join();
        }
        bool still()
        {
            unsigned long before = count;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return count == before;
        }
        bool moving()
        {
            unsigned long before = count;
            return wait_until([&] { return count != before; }, 10);
        }
    };
    WORKER plain, helper;
    std::vector<uint32_t> self{platform::current_process_id()};
    // Called the way the runtime's timer thread would call it: sparing itself and a helper of its own (the
    // diagnostics monitors, say). Every other thread stops, the test's main thread too (it only waits here).
    int suspended = -2, resumed = -2;
    bool plain_still = false, helper_moving = false, plain_moving = false;
    std::thread controller([&] {
        std::vector<uint32_t> spared{platform::current_thread_id(), helper.id.load()};
        suspended = toggle_threads(self, spared, false);
        plain_still = plain.still();
        helper_moving = helper.moving();
        resumed = toggle_threads(self, spared, true);
        plain_moving = plain.moving();
    });
    controller.join();
    EXPECT_EQ(0, suspended);
    EXPECT_EQ(0, resumed);
    EXPECT_TRUE(plain_still);
    EXPECT_TRUE(helper_moving);
    EXPECT_TRUE(plain_moving);
}

TEST(ProcessCpu, TreeTimeCountsLivingChildren)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0,
              start_task({"--child", "[", "--burn", "1", "--sleep", "60", "]", "--child", "[", "--burn", "1", "--sleep",
                          "60", "]", "--sleep", "60"},
                         task));
    double last = 0;
    bool decreased = false;
    bool reached = wait_until(
        [&] {
            double now = tree_cpu_time(task.info.id);
            decreased = decreased || now < last;
            last = now;
            return now >= 1.8;
        },
        60);
    EXPECT_TRUE(reached) << last;
    EXPECT_FALSE(decreased);
    terminate_descendants();
}

TEST(ProcessCpu, EndedMainProcessGivesZeroThoughItsChildRuns)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0,
              start_task({"--child", "[", "--pid-file", dir.file("child"), "--burn", "0.3", "--sleep", "60", "]",
                          "--exit", "0"},
                         task));
    uint32_t child = read_pid_file(dir.file("child"));
    ASSERT_EQ(0, task.wait());
    EXPECT_EQ(0.0, tree_cpu_time(task.info.id));
    EXPECT_TRUE(wait_until([&] { return tree_cpu_time(child) > 0.2; }));
    terminate_descendants();
}

struct LEDGER_CASE {
    const char* name;
    std::vector<std::string> args;  // a kalto_task of about 2 s of CPU over its tree
    bool task_ends;                 // the task ends by itself; otherwise it sleeps on after the burning
    bool needs_ended_times;         // the time comes from processes that have ended
    bool one_pass = false;          // read in one pass over every process, as a tree that is most of the system
};

void PrintTo(const LEDGER_CASE& c, std::ostream* os) { *os << c.name; }

class Ledger : public testing::TestWithParam<LEDGER_CASE> {};

// The ledger holds every process of the tree and is never below the living tree's time. (A single reading may
// miss a child collected while the tree is read; the task's figure keeps the largest reading.)
TEST_P(Ledger, CountsTheWholeTreeSinceItsStart)
{
    const LEDGER_CASE& c = GetParam();
    if (c.needs_ended_times && !caps.keeps_ended_times)
        GTEST_SKIP() << "this platform keeps no CPU time of processes that have ended";
    SCRATCH_DIR dir;
    platform::read_trees_in_one_pass_for_testing(c.one_pass);
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task(c.args, task));
    double last = 0;
    bool below_tree = false;
    bool reached = wait_until(
        [&] {
            double living = tree_cpu_time(task.info.id);
            double now = ledger_cpu_time(task.info.handle.get());
            below_tree = below_tree || now + 0.02 < living;
            last = now;
            return now >= 1.8;
        },
        90);
    EXPECT_TRUE(reached) << last;
    EXPECT_FALSE(below_tree);
    if (c.task_ends) {
        EXPECT_EQ(0, task.wait());
        // The ended task's final account.
        EXPECT_GE(ledger_cpu_time(task.info.handle.get()), last);
    }
    terminate_descendants();
}

INSTANTIATE_TEST_SUITE_P(Trees, Ledger,
                         testing::Values(LEDGER_CASE{"LivingChildren",
                                                     {"--child", "[", "--burn", "1", "--sleep", "60", "]", "--child",
                                                      "[", "--burn", "1", "--sleep", "60", "]", "--sleep", "60"},
                                                     false,
                                                     false},
                                         // One after the other: never more than one second of them is alive at a time.
                                         LEDGER_CASE{"ChildrenThatEnded",
                                                     {"--child", "[", "--burn", "1", "]", "--wait", "--child", "[",
                                                      "--burn", "1", "]", "--wait", "--sleep", "60"},
                                                     false,
                                                     true},
                                         LEDGER_CASE{"GrandchildrenThatEnded",
                                                     {"--child", "[", "--child", "[", "--burn", "1", "]", "--wait",
                                                      "--child", "[", "--burn", "1", "]", "--wait", "--sleep", "60",
                                                      "]", "--sleep", "60"},
                                                     false,
                                                     true},
                                         LEDGER_CASE{"TaskAndChildThatEnded",
                                                     {"--burn", "1", "--child", "[", "--burn", "1", "]", "--wait"},
                                                     true,
                                                     true},
                                         LEDGER_CASE{"LivingChildrenInOnePass",
                                                     {"--child", "[", "--burn", "1", "--sleep", "60", "]", "--child",
                                                      "[", "--burn", "1", "--sleep", "60", "]", "--sleep", "60"},
                                                     false,
                                                     false,
                                                     true},
                                         LEDGER_CASE{"GrandchildrenThatEndedInOnePass",
                                                     {"--child", "[", "--child", "[", "--burn", "1", "]", "--wait",
                                                      "--child", "[", "--burn", "1", "]", "--wait", "--sleep", "60",
                                                      "]", "--sleep", "60"},
                                                     false,
                                                     true,
                                                     true}),
                         [](const testing::TestParamInfo<LEDGER_CASE>& info) { return std::string(info.param.name); });

// Read once a second, as the supervisor reads it where the system forgets ended processes, the ledger keeps what
// it last read of a child that has ended: the child loses at most the second before its end.
TEST(Ledger, ReadEachSecondKeepsAnEndedChildsLastReading)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0,
              start_task({"--child", "[", "--burn", "2", "]", "--wait", "--pid-file", dir.file("child_ended"),
                          "--sleep", "60"},
                         task));
    double last = 0;
    bool ended = false;
    // A burning child at idle priority may take minutes on a loaded machine; once it has ended, one more reading.
    for (int second = 0; second < 300 && !ended; ++second) {
        ended = file_exists(dir.file("child_ended"));
        last = ledger_cpu_time(task.info.handle.get());
        if (!ended) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(ended);
    // Two seconds of burning, of which one second at most fell after the last reading while the child lived.
    EXPECT_GE(last, 0.9);
    terminate_descendants();
}

TEST(Ledger, UnknownProcessHasNone)
{
    EXPECT_EQ(0.0, ledger_cpu_time(platform::NO_PROCESS));
    uint64_t user = 7, kernel = 7;
    EXPECT_FALSE(platform::process_tree_cpu_times(platform::NO_PROCESS, user, kernel));
    EXPECT_EQ(7u, user);
    EXPECT_EQ(7u, kernel);
}

TEST(ProcessCpu, OwnProcessSeconds)
{
    double seconds = -1;
    volatile double sink = 1;
    for (long i = 0; i < 20000000; ++i) sink = sink * 1.0000001;
    ASSERT_EQ(0, cpu_seconds_of_process(platform::current_process(), seconds));
    EXPECT_GT(seconds, 0.0);
    double unchanged = 12.5;
    EXPECT_EQ(-1, cpu_seconds_of_process(platform::NO_PROCESS, unchanged));
    EXPECT_EQ(12.5, unchanged);
}

TEST(ProcessTreeRecords, ReusedIdsAndOwnParentsStayFinite)
{
    // 12 and 16 name each other as parent (an id reused after its process ended); 0 names itself, as the system's
    // idle process does; 20 appears twice and keeps its first record.
    FAKE_QUERY setup;
    setup.records = {{0, 0, 0, 0},   {12, 16, 10000000, 0}, {16, 12, 0, 20000000},
                     {20, 12, 0, 0}, {20, 0, 99, 99},       {24, 20, 5000000, 5000000}};
    FAKE_QUERY_SCOPE scope(setup);
    if (!scope.active) GTEST_SKIP() << "the process list comes from /proc on this target";
    std::vector<uint32_t> got;
    list_descendants(12, got);
    // Never the process itself, each descendant once.
    EXPECT_EQ((std::vector<uint32_t>{16, 20, 24}), got);
    list_descendants(0, got);
    EXPECT_TRUE(got.empty());
    EXPECT_DOUBLE_EQ(4.0, tree_cpu_time(12));
    EXPECT_DOUBLE_EQ(1.0, tree_cpu_time(20));
    PROCESS_TABLE table;
    snapshot_processes(table);
    EXPECT_EQ(12u, table.at(20).parent_id);
    EXPECT_EQ((std::vector<uint32_t>{0}), table.at(0).children);
}

TEST(ProcessTreeRecords, UnreadableListGivesAnEmptyTable)
{
    FAKE_QUERY setup;
    setup.failure = static_cast<long>(0xC0000001L);
    FAKE_QUERY_SCOPE scope(setup);
    if (!scope.active) GTEST_SKIP() << "the process list comes from /proc on this target";
    PROCESS_TABLE table;
    EXPECT_EQ(0, snapshot_processes(table));
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(0.0, tree_cpu_time(platform::current_process_id()));
}

namespace {

// The id of an ended parent, reused by a later process: the later process must not adopt the orphans of the
// first. Under Wine this is services.exe, whose creator has ended; a test process or task that gets that id
// would otherwise suspend or kill Wine's own services.
TEST(ProcessTreeRecords, AReusedIdDoesNotAdoptOlderOrphans)
{
    using platform::SYSTEM_PROCESS;
    const std::vector<SYSTEM_PROCESS> processes = {
        {1032, 884, 0, 0, 50},   // started by the first process with id 884, which has ended
        {1040, 1032, 0, 0, 60},  // its child
        {884, 4, 0, 0, 200},     // a later process that got id 884
        {900, 884, 0, 0, 300},   // the later process's own child
        {950, 884, 0, 0, 200},   // started in the same tick as its parent
        {960, 884, 0, 0, 0},     // start unknown: the parent id is taken as it stands
    };
    PROCESS_TABLE table;
    build_process_table(processes, table);
    EXPECT_EQ((std::vector<uint32_t>{900, 950, 960}), table.at(884).children);
    EXPECT_EQ((std::vector<uint32_t>{1040}), table.at(1032).children);
    EXPECT_EQ(884u, table.at(1032).parent_id) << "the record keeps what the system said";
}

TEST(ProcessTreeRecords, TheSystemListCarriesStartTimes)
{
    // Windows: the start time is read from its place in the system's record.
    FAKE_QUERY setup;
    setup.records = {{1032, 884, 0, 0, 50}, {884, 4, 0, 0, 200}, {900, 884, 10000000, 0, 300}};
    FAKE_QUERY_SCOPE scope(setup);
    if (!scope.active) {
        // POSIX: every process of the real list has a start time, and no child started before its parent.
        std::vector<platform::SYSTEM_PROCESS> processes;
        ASSERT_EQ(0, platform::list_system_processes(processes));
        PROCESS_TABLE table;
        build_process_table(processes, table);
        const PROCESS_ENTRY& self = table.at(platform::current_process_id());
        EXPECT_NE(0u, self.create_time);
        if (table.count(self.parent_id)) {
            EXPECT_LE(table.at(self.parent_id).create_time, self.create_time);
        }
        return;
    }
    std::vector<uint32_t> got;
    list_descendants(884, got);
    EXPECT_EQ((std::vector<uint32_t>{900}), got);
    EXPECT_DOUBLE_EQ(1.0, tree_cpu_time(884));
}

}  // namespace
