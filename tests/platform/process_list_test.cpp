// The system's process list: the caller and its children appear with their parent and CPU times.
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/errors.h"

#include "scratch.h"
#include "task_process.h"

using namespace testing_support;

namespace {

const platform::SYSTEM_PROCESS* find(const std::vector<platform::SYSTEM_PROCESS>& list, uint32_t id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const platform::SYSTEM_PROCESS& p) { return p.id == id; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

TEST(ProcessList, ChildWithParentAndTimes)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--burn", "0.5", "--pid-file", dir.file("pid"), "--sleep", "60"}, task));
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
    std::vector<platform::SYSTEM_PROCESS> list;
    ASSERT_EQ(0, platform::list_system_processes(list));
    const platform::SYSTEM_PROCESS* self = find(list, platform::current_process_id());
    ASSERT_NE(nullptr, self);
    const platform::SYSTEM_PROCESS* child = find(list, task.info.id);
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(platform::current_process_id(), child->parent_id);
    // 100 ns units: at least 0.4 s of the half second it burned.
    EXPECT_GE(child->user_time + child->kernel_time, 4000000u);

    // Wine reads another process's times only roughly; the list above is the exact source for other processes.
    uint64_t user = 0, kernel = 0;
    EXPECT_EQ(0, platform::process_cpu_times(task.info.handle, user, kernel));
    EXPECT_EQ(-1, platform::process_cpu_times(platform::NO_PROCESS, user, kernel));
}

TEST(ProcessList, EndedChildIsGone)
{
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--exit", "0"}, task));
    ASSERT_EQ(0, task.wait());
    std::vector<platform::SYSTEM_PROCESS> list;
    ASSERT_EQ(0, platform::list_system_processes(list));
    EXPECT_EQ(nullptr, find(list, task.info.id));
}

namespace {

// A stand-in for the system's process query: what it is asked and what it answers.
struct FAKE_QUERY {
    std::vector<unsigned long> sizes;  // buffer sizes asked with, in order
    unsigned long fits_from = 0;       // the first size that succeeds; 0: never
    unsigned long reported = 0;        // the size it says it needs when the buffer is too small
    long failure = 0;                  // a status other than "too small" to answer with at once
    uint32_t second_next = 0;          // next-entry offset of the second record (0 ends the list)
} fake;

void put(unsigned char* at, size_t offset, const void* value, size_t size)
{
    std::memcpy(at + offset, value, size);
}

long fake_query(unsigned long info_class, void* buffer, unsigned long size, unsigned long* needed)
{
    if (info_class != 5) return static_cast<long>(0xC0000003L);
    fake.sizes.push_back(size);
    if (fake.failure != 0) return fake.failure;
    if (fake.fits_from == 0 || size < fake.fits_from) {
        *needed = fake.reported;
        return static_cast<long>(0xC0000004L);
    }
    auto* b = static_cast<unsigned char*>(buffer);
    std::memset(b, 0, 160);
    uint32_t next = 80, ids[2] = {4, 8}, parents[2] = {0, 4};
    uint64_t user = 20000000, kernel = 5000000;
    for (int i = 0; i < 2; ++i) {
        unsigned char* r = b + 80 * i;
        put(r, 0, i == 0 ? &next : &fake.second_next, 4);
        put(r, 40, &user, 8);
        put(r, 48, &kernel, 8);
        put(r, 68, &ids[i], 4);
        put(r, 72, &parents[i], 4);
    }
    *needed = 160;
    return 0;
}

// Installs the stand-in for one test and removes it afterwards.
struct FAKE_QUERY_SCOPE {
    bool active;
    explicit FAKE_QUERY_SCOPE(const FAKE_QUERY& setup) : active(platform::set_process_query_for_testing(fake_query))
    {
        fake = setup;
    }
    ~FAKE_QUERY_SCOPE() { platform::set_process_query_for_testing(nullptr); }
};

}  // namespace

TEST(ProcessListQuery, BufferGrowsAndRecordsStayInside)
{
    struct CASE {
        const char* what;
        FAKE_QUERY setup;
        int result;
        std::vector<unsigned long> sizes;
        size_t processes;
    } cases[] = {
        {"fits at once", {{}, 1, 0, 0, 0}, 0, {131072}, 2},
        {"twice the reported size", {{}, 600000, 300000, 0, 0}, 0, {131072, 600000}, 2},
        {"twice the current size when the report is smaller", {{}, 262144, 1000, 0, 0}, 0, {131072, 262144}, 2},
        {"another failure", {{}, 0, 0, static_cast<long>(0xC0000001L), 0}, E_GETRUSAGE_FAILED, {131072}, 0},
        // A next-entry offset past what the call returned ends the walk instead of reading outside the buffer.
        {"offset past the end", {{}, 1, 0, 0, 4000}, 0, {131072}, 2},
    };
    for (const CASE& c : cases) {
        FAKE_QUERY_SCOPE scope(c.setup);
        if (!scope.active) GTEST_SKIP() << "the process list is read from /proc on this target";
        std::vector<platform::SYSTEM_PROCESS> list;
        EXPECT_EQ(c.result, platform::list_system_processes(list)) << c.what;
        EXPECT_EQ(c.sizes, fake.sizes) << c.what;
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
    FAKE_QUERY_SCOPE scope({{}, 0, 0, 0, 0});
    if (!scope.active) GTEST_SKIP() << "the process list is read from /proc on this target";
    std::vector<platform::SYSTEM_PROCESS> list;
    EXPECT_EQ(E_MALLOC_FAILED, platform::list_system_processes(list));
    EXPECT_TRUE(list.empty());
    EXPECT_GT(fake.sizes.size(), 3u);
}
