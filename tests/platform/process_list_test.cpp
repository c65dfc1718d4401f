// The system's process list: the caller and its children appear with their parent and CPU times.
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"

#include "fake_process_query.h"
#include "scratch.h"
#include "task_process.h"

using namespace testing_support;

namespace {

// Children with a known parent and a known CPU use are started and looked up by id in the process
// list; a fake then takes the place of the system's query to steer how much room it demands. The
// lookup gives null for an absent id, else a pointer into the caller's vector, good only while
// that vector lives unchanged. Expected parents are worked out from the same list, since a keeper
// may stand between this process and its child. The query tests skip themselves where the fake
// cannot become active.
const platform::SYSTEM_PROCESS* find(const std::vector<platform::SYSTEM_PROCESS>& list, uint32_t id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const platform::SYSTEM_PROCESS& p) { return p.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// The parent a child of this process has: the keeper that started it (POSIX), else this process itself; the
// keeper's own parent is this process.
uint32_t parent_of_child(const std::vector<platform::SYSTEM_PROCESS>& list, platform::PROCESS_HANDLE child)
{
    uint32_t keeper = platform::process_keeper_id(child);
    if (keeper == 0) return platform::current_process_id();
    const platform::SYSTEM_PROCESS* k = find(list, keeper);
    // A keeper absent from the list fails the expectation without a null access, and its id is
    // still returned for the caller's comparison.
    EXPECT_TRUE(k != nullptr && k->parent_id == platform::current_process_id()) << "the keeper is this process's child";
    return keeper;
}

}  // namespace

TEST(ProcessList, ChildWithParentAndTimes)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--burn", "0.5", "--pid-file", dir.file("pid"), "--sleep", "60"}, task));
    // The pid file is asked for after the burning, so reading it before the list is taken puts the
    // snapshot after the CPU use; the sleep keeps the child alive for it.
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
    std::vector<platform::SYSTEM_PROCESS> list;
    ASSERT_EQ(0, platform::list_system_processes(list));
    const platform::SYSTEM_PROCESS* self = find(list, platform::current_process_id());
    ASSERT_NE(nullptr, self);
    const platform::SYSTEM_PROCESS* child = find(list, task.info.id);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(parent_of_child(list, task.info.handle.get()), child->parent_id);
    // 100 ns units: at least 0.4 s of the half second it burned.
    EXPECT_GE(child->user_time + child->kernel_time, 4000000u);

    // Wine reads another process's times only roughly; the list above is the exact source for other processes.
    uint64_t user = 0, kernel = 0;
    EXPECT_TRUE(platform::process_cpu_times(task.info.handle.get(), user, kernel));
    EXPECT_FALSE(platform::process_cpu_times(platform::NO_PROCESS, user, kernel));
}

TEST(ProcessList, ProgramNamesWithParenthesesAndBlanks)
{
    // The process's name comes before its numbers in /proc; a name like this one must not shift them.
    SCRATCH_DIR dir;
    // A reader that took the first closing parenthesis for the end of the name would read the 1
    // and 2 after it as the next fields.
    std::string odd = dir.file(std::string("odd) 1 2 (x") + platform::process_capabilities().program_suffix);
    std::filesystem::copy_file(task_program(), odd);
    std::filesystem::permissions(odd, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    platform::PROCESS_SPEC spec;
    // The quotes keep the blanks in the program's name from splitting it into several arguments.
    std::string line = "\"" + odd + "\" --burn-on 8 0.3 --pid-file \"" + dir.file("pid") + "\" --sleep 60";
    // The spec gets a bare pointer, so the string must stay alive and unchanged until the process
    // is created.
    spec.command_line = line.c_str();
    platform::PROCESS_INFO info;
    ASSERT_EQ(0, platform::create_process(spec, info));
    EXPECT_EQ(info.id, read_pid_file(dir.file("pid")));
    std::vector<platform::SYSTEM_PROCESS> list;
    ASSERT_EQ(0, platform::list_system_processes(list));
    const platform::SYSTEM_PROCESS* child = find(list, info.id);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(parent_of_child(list, info.handle.get()), child->parent_id);
    // In units of 100 ns this is 0.2 s, leaving a margin below the 0.3 s asked for.
    EXPECT_GE(child->user_time + child->kernel_time, 2000000u);
    platform::terminate_process(info.handle.get(), 0);
    int code = 0;
    platform::wait_process_exit(info.handle.get(), 30, code);
}

TEST(ProcessList, EndedChildIsGone)
{
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--exit", "0"}, task));
    // Without this wait the child could still be running when the list is taken.
    ASSERT_EQ(0, task.wait());
    std::vector<platform::SYSTEM_PROCESS> list;
    ASSERT_EQ(0, platform::list_system_processes(list));
    EXPECT_EQ(nullptr, find(list, task.info.id));
}

// The values are id, parent, user time and kernel time; those of the second record all differ, so
// swapped fields would show.
const std::vector<FAKE_RECORD> two_records = {{4, 0, 1, 2}, {8, 4, 20000000, 5000000}};

// A buffer of at least fits_from bytes is enough: 1 accepts the first call, while 0 stands for
// never enough. A failure other than 0 is returned instead of the records.
FAKE_QUERY query(unsigned long fits_from, unsigned long reported, long failure = 0, uint32_t last_next = 0)
{
    FAKE_QUERY q;
    q.records = two_records;
    q.fits_from = fits_from;
    q.reported = reported;
    q.failure = failure;
    q.last_next = last_next;
    return q;
}

TEST(ProcessListQuery, BufferGrowsAndRecordsStayInside)
{
    // The sizes are those of the successive calls, starting at 131072. After a refusal the next
    // one is the larger of twice the reported and twice the current size: 2 * 300000 = 600000
    // beats 262144, but 2 * 1000 = 2000 loses to it.
    struct CASE {
        const char* what;
        FAKE_QUERY setup;
        int result;
        std::vector<unsigned long> sizes;
        size_t processes;
    } cases[] = {
        {"fits at once", query(1, 0), 0, {131072}, 2},
        {"twice the reported size", query(600000, 300000), 0, {131072, 600000}, 2},
        {"twice the current size when the report is smaller", query(262144, 1000), 0, {131072, 262144}, 2},
        {"another failure", query(1, 0, static_cast<long>(0xC0000001L)), E_GETRUSAGE_FAILED, {131072}, 0},
        // A next-entry offset past what the call returned ends the walk instead of reading outside the buffer.
        {"offset past the end", query(1, 0, 0, 4000), 0, {131072}, 2},
    };
    for (const CASE& c : cases) {
        FAKE_QUERY_SCOPE scope(c.setup);
        if (!scope.active) GTEST_SKIP() << "the process list is read from /proc on this target";
        std::vector<platform::SYSTEM_PROCESS> list;
        EXPECT_EQ(c.result, platform::list_system_processes(list)) << c.what;
        EXPECT_EQ(c.sizes, fake_query_state().sizes) << c.what;
        // An assertion, because the second record is read by index below.
        ASSERT_EQ(c.processes, list.size()) << c.what;
        if (c.processes == 2) {
            EXPECT_EQ(8u, list[1].id);
            EXPECT_EQ(4u, list[1].parent_id);
            EXPECT_EQ(20000000u, list[1].user_time);
            EXPECT_EQ(5000000u, list[1].kernel_time);
        }
    }
}

TEST(ProcessListQuery, NeverEnoughEndsAsMemoryFailure)
{
    FAKE_QUERY_SCOPE scope(query(0, 0));
    if (!scope.active) GTEST_SKIP() << "the process list is read from /proc on this target";
    std::vector<platform::SYSTEM_PROCESS> list;
    EXPECT_EQ(E_MALLOC_FAILED, platform::list_system_processes(list));
    EXPECT_TRUE(list.empty());
    // More than three calls show that the buffer was enlarged repeatedly before the list gave up.
    EXPECT_GT(fake_query_state().sizes.size(), 3u);
}
