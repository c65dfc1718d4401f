// The crash path's events and the system facts a report reads, written once for both backends.
#include "platform/crash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/thread_control.h"

// Events are signalled and waited on, first within one thread and then across two, and the process
// then looks itself up in the lists of its threads and modules. An event is created before its
// first use and closed after its last, once the signalling thread is joined. The last test keeps a
// second thread alive while the threads are listed, so that there is a known id besides its own to
// find.
TEST(CrashEvent, SignalIsTakenOnceAndATimeoutEndsTheWait)
{
    platform::CRASH_EVENT event;
    ASSERT_EQ(event.create(), 0);
    event.signal();
    EXPECT_TRUE(event.wait(0));
    // Auto-reset: the one signal is gone.
    EXPECT_FALSE(event.wait(50));
    event.close();
}

TEST(CrashEvent, WaitEitherNamesTheEventThatCameFromAnotherThread)
{
    platform::CRASH_EVENT quit, detected;
    ASSERT_EQ(quit.create(), 0);
    ASSERT_EQ(detected.create(), 0);
    // Neither event is signalled yet, so this wait can end only by its timeout.
    EXPECT_EQ(platform::crash_wait_either(quit, detected, 20), platform::CRASH_WAIT_TIMEOUT);
    std::thread signaller([&] { detected.signal(); });
    // Generous: only the signal ends this wait, however slow the machine.
    EXPECT_EQ(platform::crash_wait_either(quit, detected, 60000), platform::CRASH_WAIT_SECOND);
    signaller.join();
    quit.signal();
    EXPECT_EQ(platform::crash_wait_either(quit, detected, 60000), platform::CRASH_WAIT_FIRST);
    // The wait that named the second event has already used up its signal.
    EXPECT_FALSE(detected.wait(0));
    quit.close();
    detected.close();
}

TEST(CrashFacts, ThreadsAndModulesOfTheOwnProcess)
{
    std::atomic<uint32_t> other{0};
    std::atomic<bool> done{false};
    std::thread t([&] {
        other = platform::current_thread_id();
        while (!done) std::this_thread::yield();
    });
    while (other == 0) std::this_thread::yield();
    platform::CRASH_THREAD_FACTS threads[64];
    int n = platform::crash_list_threads(threads, 64);
    bool self = false, seen_other = false;
    for (int i = 0; i < n; ++i) {
        self = self || threads[i].thread_id == platform::current_thread_id();
        seen_other = seen_other || threads[i].thread_id == other;
    }
    done = true;
    t.join();
    EXPECT_TRUE(self);
    EXPECT_TRUE(seen_other);

    platform::CRASH_MODULE modules[256];
    int m = platform::crash_list_modules(modules, 256);
    ASSERT_GT(m, 0);
    // The program itself comes first, and holds the code of this very test.
    uintptr_t here = reinterpret_cast<uintptr_t>(&platform::crash_list_modules);
    bool found = false;
    for (int i = 0; i < m; ++i) found = found || (here >= modules[i].base && here - modules[i].base < modules[i].size);
    EXPECT_TRUE(found);
    EXPECT_NE(std::string(modules[0].path).find("platform_tests"), std::string::npos) << modules[0].path;

    platform::CRASH_PROCESS_STATS stats;
    platform::crash_process_stats(stats);
    EXPECT_GT(stats.virtual_size, 0u);
    EXPECT_GT(stats.working_set, 0u);
}

TEST(CrashFacts, ForegroundWindowIsDescribedOnlyOncePrepared)
{
    platform::CRASH_WINDOW window;
    std::memset(&window, 'x', sizeof window);
    platform::crash_foreground_window(window);
    EXPECT_EQ(window.name[0], '\0');
    EXPECT_EQ(window.class_name[0], '\0');
    EXPECT_EQ(window.process_id, 0u);
    EXPECT_EQ(window.thread_id, 0u);

    // Windows: the window calls found in the system's own library; a second call keeps what the first found.
    ASSERT_TRUE(platform::crash_foreground_window_prepare());
    ASSERT_TRUE(platform::crash_foreground_window_prepare());
    std::memset(&window, 'x', sizeof window);
    platform::crash_foreground_window(window);
    EXPECT_NE(std::memchr(window.name, '\0', sizeof window.name), nullptr);
    EXPECT_NE(std::memchr(window.class_name, '\0', sizeof window.class_name), nullptr);
}
