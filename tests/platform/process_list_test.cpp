// The system's process list: the caller and its children appear with their parent and CPU times.
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>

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
