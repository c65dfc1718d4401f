// The combined wait for a child's end or a wake-up raised by another thread: whichever comes first ends it, and
// without either it lasts its whole time.
#include "platform/process.h"
#include "platform/wake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "task_process.h"

using namespace testing_support;

namespace {

// Far beyond any of the waits below on a loaded machine, so a wait that ran to it did not end as it should.
constexpr double LONG_WAIT = 60;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(WakeWait, EndsAtWhicheverComesFirst)
{
    struct CASE {
        const char* what;
        const char* task_seconds;  // how long the task sleeps before it exits with 4
        double raise_after;        // when another thread raises the wake; below 0: never
        bool raise_before;         // raised before the wait begins, after its count was taken
        double timeout;
        platform::PROCESS_STATE expected;
        bool woken;  // whether the wake's count moved (an end may move it too on POSIX, so not asked there)
    } cases[] = {
        {"the task's end", "0.3", -1, false, LONG_WAIT, platform::PROCESS_ENDED, false},
        {"a raise while it waits", "120", 0.3, false, LONG_WAIT, platform::PROCESS_RUNNING, true},
        {"a raise between the count and the wait", "120", -1, true, LONG_WAIT, platform::PROCESS_RUNNING, true},
        {"neither, until the time is up", "120", -1, false, 0.5, platform::PROCESS_RUNNING, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        TASK_PROCESS task;
        ASSERT_EQ(0, start_task({"--sleep", c.task_seconds, "--exit", "4"}, task));
        platform::WAKE_SIGNAL wake;
        unsigned seen = wake.raised();
        if (c.raise_before) wake.raise();
        std::thread raiser;
        if (c.raise_after >= 0) {
            raiser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::duration<double>(c.raise_after));
                wake.raise();
            });
        }
        auto start = std::chrono::steady_clock::now();
        int code = -1;
        platform::PROCESS_STATE state =
            platform::wait_process_exit_or_wake(task.info.handle.get(), wake, seen, c.timeout, code);
        double waited = seconds_since(start);
        if (raiser.joinable()) raiser.join();
        EXPECT_EQ(c.expected, state);
        if (c.expected == platform::PROCESS_ENDED) {
            EXPECT_EQ(4, code);
        } else {
            EXPECT_EQ(c.woken, wake.raised() != seen);
        }
        if (c.timeout < LONG_WAIT) {
            EXPECT_GE(waited, c.timeout) << "the wait ended before its time without a cause";
        } else {
            EXPECT_LT(waited, LONG_WAIT / 2) << "the wait ran to its deadline";
        }
    }
}

TEST(WakeWait, EndedProcessAnswersAtOnceAndUnknownOneWaitsForTheWake)
{
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--exit", "9"}, task));
    ASSERT_EQ(9, task.wait());
    platform::WAKE_SIGNAL wake;
    int code = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::PROCESS_ENDED,
              platform::wait_process_exit_or_wake(task.info.handle.get(), wake, wake.raised(), LONG_WAIT, code));
    EXPECT_EQ(9, code);
    EXPECT_LT(seconds_since(start), LONG_WAIT / 2);

    // No process at all: only the wake (or the time) ends the wait, and the answer says so.
    unsigned seen = wake.raised();
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wake.raise();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::PROCESS_UNKNOWN,
              platform::wait_process_exit_or_wake(platform::NO_PROCESS, wake, seen, LONG_WAIT, code));
    raiser.join();
    EXPECT_NE(seen, wake.raised());
    EXPECT_LT(seconds_since(start), LONG_WAIT / 2);
}
