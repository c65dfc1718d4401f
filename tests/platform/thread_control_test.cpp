// Suspending and resuming threads: of the own process (counted on both targets) and of another process.
#include "platform/thread_control.h"

#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "scratch.h"
#include "task_process.h"

using namespace testing_support;

namespace {

// Whether a figure that grows while a thread runs stays the same over some 200 ms window within 10 s. A
// suspension may take effect a little after the call (Wine stops a thread asynchronously), and on a loaded machine
// the figure may lag; a thread that still runs changes it in every window.
bool comes_to_stand(const std::function<uint64_t()>& figure)
{
    for (int window = 0; window < 50; ++window) {
        uint64_t before = figure();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (figure() == before) return true;
    }
    return false;
}

// A worker thread of this process that counts as fast as it can until told to stop.
struct COUNTING_THREAD {
    std::atomic<uint32_t> id{0};
    std::atomic<unsigned long> count{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    COUNTING_THREAD()
        : thread([this] {
              id = platform::current_thread_id();
              while (!stop) ++count;
          })
    {
        wait_until([this] { return id != 0; });
    }
    ~COUNTING_THREAD()
    {
        stop = true;
        thread.join();
    }
    bool counting()
    {
        unsigned long before = count;
        return wait_until([&] { return count != before; }, 10);
    }
    bool standing_still()
    {
        return comes_to_stand([this] { return static_cast<uint64_t>(count.load()); });
    }
};

// CPU time of another process from the system's process list; 0 when it is not listed.
uint64_t cpu_of(uint32_t pid)
{
    std::vector<platform::SYSTEM_PROCESS> list;
    (void)platform::list_system_processes(list);  // an unreadable list is an empty one
    for (const auto& p : list)
        if (p.id == pid) return p.user_time + p.kernel_time;
    return 0;
}

platform::THREAD_ENTRY own_thread(uint32_t id)
{
    return platform::THREAD_ENTRY{id, platform::current_process_id(), false};
}

}  // namespace

TEST(ThreadControl, OwnThreadsAreListed)
{
    COUNTING_THREAD worker;
    std::vector<platform::THREAD_ENTRY> threads;
    ASSERT_EQ(0, platform::list_threads({platform::current_process_id()}, threads));
    auto has = [&](uint32_t id) {
        return std::any_of(threads.begin(), threads.end(),
                           [&](const platform::THREAD_ENTRY& t) { return t.thread_id == id && !t.whole_process; });
    };
    EXPECT_TRUE(has(platform::current_thread_id()));
    EXPECT_TRUE(has(worker.id));
}

TEST(ThreadControl, NoThreadsOfProcessesThatDoNotExist)
{
    // Process ids are multiples of 4 on Windows and below the maximum on POSIX: this one never exists.
    std::vector<platform::THREAD_ENTRY> threads;
    ASSERT_EQ(0, platform::list_threads({0x7ffffffdu}, threads));
    EXPECT_TRUE(threads.empty());
}

TEST(ThreadControl, OwnThreadSuspensionsAreCounted)
{
    COUNTING_THREAD worker;
    ASSERT_TRUE(worker.counting());
    ASSERT_EQ(0, platform::suspend_thread(own_thread(worker.id)));
    ASSERT_EQ(0, platform::suspend_thread(own_thread(worker.id)));
    EXPECT_TRUE(worker.standing_still());
    ASSERT_EQ(0, platform::resume_thread(own_thread(worker.id)));
    EXPECT_TRUE(worker.standing_still()) << "one resume after two suspensions must leave it suspended";
    ASSERT_EQ(0, platform::resume_thread(own_thread(worker.id)));
    EXPECT_TRUE(worker.counting());
}

TEST(ThreadControl, ThreadThatSuspendsItselfWaitsForAResume)
{
    std::atomic<int> stage{0};
    std::atomic<uint32_t> id{0};
    std::thread t([&] {
        id = platform::current_thread_id();
        stage = 1;
        (void)platform::suspend_thread(own_thread(platform::current_thread_id()));
        stage = 2;
    });
    ASSERT_TRUE(wait_until([&] { return stage == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, stage.load());
    ASSERT_EQ(0, platform::resume_thread(own_thread(id)));
    EXPECT_TRUE(wait_until([&] { return stage == 2; }));
    t.join();
}

TEST(ThreadControl, OtherProcessStopsAndGoesOn)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--pid-file", dir.file("pid"), "--burn", "60"}, task));
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
    std::vector<platform::THREAD_ENTRY> threads;
    ASSERT_EQ(0, platform::list_threads({task.info.id}, threads));
    ASSERT_FALSE(threads.empty());
    auto cpu = [&] { return cpu_of(task.info.id); };
    for (const auto& t : threads) ASSERT_EQ(0, platform::suspend_thread(t));
    EXPECT_TRUE(comes_to_stand(cpu));
    uint64_t stopped = cpu();
    for (const auto& t : threads) ASSERT_EQ(0, platform::resume_thread(t));
    EXPECT_TRUE(wait_until([&] { return cpu() > stopped; }, 10));
}

TEST(ThreadControl, OtherProcessSuspensionsAreCounted)
{
    if (!platform::process_capabilities().counts_process_suspensions)
        GTEST_SKIP() << "SIGSTOP does not count: one SIGCONT resumes the process";
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--pid-file", dir.file("pid"), "--burn", "60"}, task));
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
    std::vector<platform::THREAD_ENTRY> threads;
    ASSERT_EQ(0, platform::list_threads({task.info.id}, threads));
    auto cpu = [&] { return cpu_of(task.info.id); };
    for (int round = 0; round < 2; ++round)
        for (const auto& t : threads) EXPECT_EQ(0, platform::suspend_thread(t));
    for (const auto& t : threads) EXPECT_EQ(0, platform::resume_thread(t));
    EXPECT_TRUE(comes_to_stand(cpu));
    uint64_t stopped = cpu();
    for (const auto& t : threads) EXPECT_EQ(0, platform::resume_thread(t));
    EXPECT_TRUE(wait_until([&] { return cpu() > stopped; }, 10));
}

TEST(ThreadControl, IdlePriorityOfAThread)
{
    platform::OWNED_THREAD self(platform::duplicate_current_thread());
    ASSERT_TRUE(self.valid());
    std::thread t([&] {
        platform::OWNED_THREAD own(platform::duplicate_current_thread());
        EXPECT_EQ(0, platform::set_thread_idle_priority(own.get()));
    });
    t.join();
}
