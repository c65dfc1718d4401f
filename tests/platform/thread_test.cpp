// The runtime's thread helpers: a started thread's id is the one the thread list uses, the wait for every thread of
// the process to run, and the immediate end of the process runs no exit handler.
#include "platform/thread.h"

#include "platform/thread_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::atomic<uint32_t> seen_id{0};

void report_own_id(void*) { seen_id = platform::current_thread_id(); }

TEST(ThreadStart, GivesTheIdTheThreadListUses)
{
    unsigned long id = 0;
    ASSERT_EQ(platform::thread_start(report_own_id, nullptr, &id), 0);
    while (seen_id.load() == 0) platform::sleep_milliseconds(1);
    EXPECT_EQ(static_cast<uint32_t>(id), seen_id.load());
    EXPECT_NE(id, static_cast<unsigned long>(platform::current_thread_id()));
}

TEST(WaitThreadsStarted, ComesBackOnceThreadsJustStartedRunAndEndedOnesAreGone)
{
    // Threads still waiting at a gate, and threads that have already ended, must not keep the wait to its deadline.
    std::atomic<bool> open{false};
    std::vector<std::thread> waiting;
    for (int i = 0; i < 16; ++i)
        waiting.emplace_back([&open] {
            while (!open.load()) platform::sleep_milliseconds(1);
        });
    for (int i = 0; i < 8; ++i) std::thread([] {}).join();
    EXPECT_TRUE(platform::wait_threads_started(60));
    open = true;
    for (std::thread& t : waiting) t.join();
    EXPECT_TRUE(platform::wait_threads_started(60));
}

void exit_handler_ran() { std::_Exit(99); }

TEST(TerminateSelf, EndsAtOnceWithTheStatusAndNoExitHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atexit(exit_handler_ran);
            platform::terminate_self(7);
        },
        testing::ExitedWithCode(7), "");
}

}  // namespace
