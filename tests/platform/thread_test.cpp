// The runtime's thread helpers: a started thread's id is the one the thread list uses, and the immediate end of
// the process runs no exit handler.
#include "platform/thread.h"

#include "platform/thread_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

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
