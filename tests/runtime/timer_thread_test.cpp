// The real timer thread beside the test's own thread, which plays the client: messages go in through the
// segment, flags come out through the status interface. Run in a child process, because the thread never stops.
#include "runtime/runtime_state.h"

#include "platform/thread.h"

#include <gtest/gtest.h>

#include "platform/thread_control.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Waits up to 10 s for `done`.
template <typename F> bool eventually(F done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        platform::sleep_milliseconds(10);
    }
    return false;
}

// The whole exchange; 0 when every step came out right, else the number of the step that did not.
int exchange_with_timer()
{
    static CONTROL_SEGMENT segment;  // outlives the thread, which reads it until the process ends
    RUNTIME_STATE& s = runtime_state();
    runtime_state_reset();
    s.segment = &segment;
    s.options.watch_client = 1;
    s.options.read_control = 1;
    s.options.keep_worker_priority = 1;
    s.options.auto_status = 1;
    s.heartbeat_deadline = HEARTBEAT_TIMEOUT_TICKS;
    s.checkpoint_countdown = 300;
    s.fraction_done = 0.5;
    if (s.status_mutex.create() != 0) return 1;
    if (start_timer_thread() != 0) return 1;

    RUNTIME_STATUS st;
    if (!channel_send(segment.control, "<suspend/>")) return 2;
    if (!eventually([&] { return kalto_read_status(st) == 0 && st.is_suspended == 1; })) return 3;
    if (!channel_send(segment.heartbeat, "<heartbeat/><wss>5e6</wss><suspend_network/>")) return 4;
    if (!eventually([&] { return kalto_read_status(st) == 0 && st.wss == 5e6 && st.suspend_network == 1; })) return 5;
    if (!channel_send(segment.control, "<resume/><reread_app_info/>")) return 6;
    if (!eventually([&] { return kalto_read_status(st) == 0 && st.is_suspended == 0 && st.reread_requested; }))
        return 7;
    // The once-a-second status report comes from the timer thread while the worker reads it here.
    char message[CHANNEL_SIZE];
    if (!eventually([&] { return channel_receive(segment.status, message); })) return 8;
    if (!strstr(message, "<fraction_done>5.000000e-01</fraction_done>\n")) return 9;
    kalto_enter_critical();
    if (!channel_send(segment.control, "<quit/>")) return 10;
    if (!eventually([&] { return kalto_read_status(st) == 0 && st.quit_requested == 1; })) return 11;
    return 0;
}

TEST(TimerThread, TakesTheClientsMessagesWhileTheWorkerReadsTheFlags)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(exchange_with_timer()), testing::ExitedWithCode(0), "");
}

// The scheduling policy of a thread of this process as Linux's /proc tells it (field 41 of its stat line), or -1
// where the system has no such file.
int thread_policy(uint32_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    size_t name_end = line.rfind(')');  // the command name may hold blanks
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 41; ++i)
        if (!(fields >> field)) return -1;
    return atoi(field.c_str());
}

TEST(TimerThread, StartingThreadGoesToIdlePriorityUnlessKept)
{
    if (thread_policy(platform::current_thread_id()) < 0)
        GTEST_SKIP() << "no /proc thread statistics to read the policy from";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int SCHED_IDLE_POLICY = 5, SCHED_OTHER_POLICY = 0;
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        EXPECT_EXIT(
            {
                runtime_state_reset();
                runtime_state().options.keep_worker_priority = keep;
                runtime_state().standalone = true;
                if (start_timer_thread() != 0) std::_Exit(90);
                int policy = thread_policy(platform::current_thread_id());
                std::_Exit(policy == (keep ? SCHED_OTHER_POLICY : SCHED_IDLE_POLICY) ? 0 : 91);
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace
