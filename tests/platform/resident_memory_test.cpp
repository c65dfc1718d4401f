// The resident size of a process tree: the sum over its members, so a task that hands its work to children is
// measured whole, and nothing once it has ended.
#include "platform/process.h"
#include "platform/resident_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scratch.h"
#include "task_process.h"

using namespace testing_support;

namespace {

TEST(ResidentMemory, TheTreeIsSummedOverItsMembers)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    // 40 MB in the task and 40 MB in its child: only the sum reaches 75 MB.
    ASSERT_EQ(0, start_task({"--child", "[", "--use-memory", "40", "--pid-file", dir.file("child"), "--sleep", "120",
                             "]", "--use-memory", "40", "--wait-for", dir.file("child"), "--pid-file",
                             dir.file("parent"), "--wait"},
                            task));
    std::uint64_t bytes = 0;
    const bool reached = wait_until(
        [&] {
            return file_exists(dir.file("parent")) &&
                platform::process_tree_resident_bytes(task.info.handle.get(), bytes) && bytes >= 75000000;
        },
        120);
    EXPECT_TRUE(reached) << "the tree held " << bytes << " bytes";
    // Far below what a reading that counts a member twice, or the whole system, would give.
    EXPECT_LT(bytes, 400000000u);
    const uint32_t child = static_cast<uint32_t>(std::stoul(read_file(dir.file("child"))));
    ASSERT_EQ(0, platform::terminate_process_id(child));
    ASSERT_EQ(0, platform::terminate_process(task.info.handle.get(), 1));
    task.wait(60);
    EXPECT_FALSE(platform::process_tree_resident_bytes(task.info.handle.get(), bytes));
}

}  // namespace
