// The timer's tick handler driven directly on a segment in memory, so that thirty seconds of ticks take none.
#include "runtime/runtime_state.h"

#include "line_check.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/thread_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing_support::lines_match;
using testing_support::LOG_STAMP;

// No process has this id on either target (Linux ids stay below 2^22; Windows ones are far smaller too).
constexpr int MISSING_PID = 0x7FFFFFF0;

// Plays both the client and the timer thread: a test puts messages into the segment's slots, calls
// timer_tick itself and checks flags, reports and log lines. Ten ticks make one second, and work
// done once a second falls on tick counts divisible by ten, so many tests stop one tick short and
// then take the last one alone. SetUp gives a reset state with client watching and control reading
// on; tests that loop over cases call it again for each. Tests that end the process or park
// threads use child processes or workers of their own.
class Timer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timer's worker thread may exist; a child that re-runs the test is safe where a fork is not.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        runtime_state_reset();
        seg_.reset(new CONTROL_SEGMENT);
        memset(static_cast<void*>(seg_.get()), 0, sizeof *seg_);
        RUNTIME_STATE& s = runtime_state();
        s.segment = seg_.get();
        s.options.watch_client = 1;
        s.options.read_control = 1;
        // The count starts at zero, so the first deadline is the timeout itself, 300 ticks.
        s.heartbeat_deadline = HEARTBEAT_TIMEOUT_TICKS;
        // The countdown is in seconds, so 300 lasts 3000 ticks, longer than any test here runs.
        s.checkpoint_countdown = 300;
    }
    void TearDown() override { runtime_state().segment = nullptr; }

    static void ticks(int n)
    {
        for (int i = 0; i < n; ++i) timer_tick();
    }
    // One tick is enough for a message to be taken, which also frees the slot for the next. A
    // failed ASSERT returns from this helper only, and the calling test goes on.
    void control(const char* message)
    {
        ASSERT_TRUE(channel_send(seg_->control, message));
        timer_tick();
    }
    void heartbeat(const char* message)
    {
        ASSERT_TRUE(channel_send(seg_->heartbeat, message));
        timer_tick();
    }
    // Takes the report out of the slot, so a second call without a new report gives "(none)".
    std::string status_text()
    {
        char buffer[CHANNEL_SIZE];
        return channel_receive(seg_->status, buffer) ? std::string(buffer) : std::string("(none)");
    }
    static int lost() { return runtime_state().status.client_lost.load(); }

    std::unique_ptr<CONTROL_SEGMENT> seg_;
};

TEST_F(Timer, HeartbeatLossIsFoundOnTheFirstSecondPastTheDeadline)
{
    CaptureStderr();
    // The count must be greater than the deadline, not equal to it, so tick 310 is the first check
    // that can find the loss.
    ticks(309);
    EXPECT_EQ(lost(), 0) << "tick 300 is the deadline itself, and 301-309 are no once-a-second test";
    timer_tick();
    EXPECT_EQ(lost(), 1);
    std::string err = GetCapturedStderr();
    // Although the log says that it is exiting, timer_tick returns here and the loss shows in the
    // flag.
    EXPECT_TRUE(lines_match(err,
                            {LOG_STAMP + std::string("No heartbeat from client for 30 sec - exiting"),
                             LOG_STAMP + std::string("timer handler: client dead, exiting")}));
}

TEST_F(Timer, HeartbeatPushesTheDeadline)
{
    ticks(199);
    heartbeat("<heartbeat/>");  // tick 200: deadline 500
    CaptureStderr();
    // The count is now 500, equal to the new deadline, so the loss is found at 510.
    ticks(300);
    EXPECT_EQ(lost(), 0);
    ticks(10);
    EXPECT_EQ(lost(), 1);
    // The text is not needed, but the capture has to be ended, since only one may be open at a
    // time.
    GetCapturedStderr();
}

TEST_F(Timer, WithClientPidOnlyTheProcessCounts)
{
    RUNTIME_STATE& s = runtime_state();
    // The test's own process serves as a client that is certain to be alive.
    s.facts.client_pid = static_cast<int>(platform::current_process_id());
    ticks(1000);
    EXPECT_EQ(lost(), 0) << "no heartbeat for 100 s, but the client's process lives";

    s.facts.client_pid = MISSING_PID;
    CaptureStderr();
    // The count goes from 1000 to 1099, and the next lookup falls on 1100.
    ticks(99);
    EXPECT_EQ(lost(), 0) << "the process is looked up every 100 ticks only";
    timer_tick();
    EXPECT_EQ(lost(), 1);
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(lines_match(err,
                            {LOG_STAMP + std::string("KALTO client no longer exists - exiting"),
                             LOG_STAMP + std::string("timer handler: client dead, exiting")}));
}

TEST_F(Timer, ClientTestWaitsForTheEndOfACriticalSection)
{
    kalto_enter_critical();
    // The deadline of 300 has long passed by tick 400, yet the open section holds the check back.
    ticks(400);
    EXPECT_EQ(lost(), 0);
    kalto_leave_critical();
    CaptureStderr();
    // The first once-a-second check after the section, at tick 410, finds the loss.
    ticks(10);
    EXPECT_EQ(lost(), 1);
    GetCapturedStderr();
}

TEST_F(Timer, ControlMessagesOnlyRaiseFlagsWhenTheApplicationActs)
{
    // The second message is null where one is enough. Tags within one message take effect
    // together, so suspend followed by resume ends unsuspended, and a later suspend does not clear
    // an earlier quit.
    const struct {
        const char* messages[2];
        int suspended, quit, abort, reread;
    } cases[] = {
        {{"<suspend/>", nullptr}, 1, 0, 0, 0},         {{"<suspend/><resume/>", nullptr}, 0, 0, 0, 0},
        {{"<suspend/>", "<resume/>"}, 0, 0, 0, 0},     {{"<quit/>", nullptr}, 0, 1, 0, 0},
        {{"<abort/>", nullptr}, 0, 0, 1, 0},           {{"<quit/>", "<suspend/>"}, 1, 1, 0, 0},
        {{"<reread_app_info/>", nullptr}, 0, 0, 0, 1}, {{"<heartbeat/>", nullptr}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messages[0]);
        // Flags stay set between messages, so without a new state one case would show the flags of
        // the last.
        SetUp();
        // A slot holds one message, so each is sent and taken in a tick of its own.
        for (const char* m : c.messages)
            if (m) control(m);
        RUNTIME_STATUS st;
        kalto_read_status(st);
        EXPECT_EQ(st.is_suspended, c.suspended);
        EXPECT_EQ(st.quit_requested, c.quit);
        EXPECT_EQ(st.abort_requested, c.abort);
        EXPECT_EQ(st.reread_requested, c.reread);
    }
}

TEST_F(Timer, NetworkAvailableMessageSetsTheFlag)
{
    // Cleared first, so that a true value can come only from the message.
    runtime_state().network_available = false;
    control("<network_available/>");
    EXPECT_TRUE(runtime_state().network_available.load());
}

TEST_F(Timer, HeartbeatFigures)
{
    // Expected values of 7 and 9 are the ones seeded below, meaning that the figure was left
    // alone. The suspend_network flag is seeded with 1, so an expected 0 shows that it was
    // cleared; a content of 2 is stored as 1.
    const struct {
        const char* message;
        double wss, max_wss;
        int suspend_network;
    } cases[] = {
        {"<heartbeat/><wss>1.5e8</wss><max_wss>2e9</max_wss>", 1.5e8, 2e9, 0},
        {"<heartbeat/><wss>abc</wss>", 7, 9, 0},  // no number: unchanged
        {"<heartbeat/><wss></wss>", 7, 9, 0},
        {"<heartbeat/><wss>1e999</wss>", 7, 9, 0},  // out of range
        {"<heartbeat/><wss>nan</wss>", 7, 9, 0},    // not finite
        {"<heartbeat/><suspend_network/>", 7, 9, 1},
        {"<heartbeat/><suspend_network />", 7, 9, 1},
        {"<heartbeat/><suspend_network>2</suspend_network>", 7, 9, 1},
        {"<heartbeat/><suspend_network>0</suspend_network>", 7, 9, 0},
        {"<heartbeat/>", 7, 9, 0},  // a heartbeat without the flag clears it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SetUp();
        RUNTIME_STATE& s = runtime_state();
        // The seeds differ from every figure in the table, so a kept value cannot be mistaken for
        // a parsed one.
        s.status.wss = 7;
        s.status.max_wss = 9;
        s.status.suspend_network = 1;
        heartbeat(c.message);
        EXPECT_EQ(s.status.wss.load(), c.wss);
        EXPECT_EQ(s.status.max_wss.load(), c.max_wss);
        EXPECT_EQ(s.status.suspend_network.load(), c.suspend_network);
    }
}

TEST_F(Timer, PeriodicStatusMapsTheFractionIntoTheInitDataRange)
{
    RUNTIME_STATE& s = runtime_state();
    s.options.auto_status = 1;
    s.initial_cpu_time = 100;
    s.checkpoint_cpu_time = 8;
    // Half of the way from 0.2 to 0.6 is 0.2 + 0.5 * 0.4 = 0.4, the fraction expected in the
    // report.
    s.fraction_done = 0.5;
    s.facts.fraction_done_start = 0.2;
    s.facts.fraction_done_end = 0.6;
    ticks(9);
    EXPECT_EQ(status_text(), "(none)") << "sent once a second only";
    timer_tick();
    std::string text = status_text();
    const std::string head = "<current_cpu_time>";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // The process's own CPU time is added to the 100 and varies from run to run, so this figure
    // gets a lower bound and the rest of the text is compared exactly. strtod stops at the closing
    // tag.
    EXPECT_GE(strtod(text.c_str() + head.size(), nullptr), 100.0) << "the earlier runs' CPU time is added";
    const std::string tail = "</current_cpu_time>\n<checkpoint_cpu_time>8.000000e+00</checkpoint_cpu_time>\n"
                             "<fraction_done>4.000000e-01</fraction_done>\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

    // A negative fraction stands for unknown. The slot was emptied above, so the report of tick 20
    // finds room.
    s.fraction_done = -1;
    ticks(10);
    EXPECT_EQ(status_text().find("fraction_done"), std::string::npos) << "an unknown fraction is left out";

    s.status.is_suspended = 1;
    ticks(10);
    EXPECT_EQ(status_text(), "(none)") << "no periodic status while suspended";
}

TEST_F(Timer, FinalStatusIsSentOnceAndThenTheTimerRests)
{
    RUNTIME_STATE& s = runtime_state();
    s.fraction_done = 1.0;
    s.finishing = true;
    // The final report does not wait for a full second: the first tick after finishing is set
    // sends it.
    timer_tick();
    EXPECT_TRUE(s.final_status_sent.load());
    EXPECT_NE(status_text().find("<fraction_done>1.000000e+00</fraction_done>\n"), std::string::npos);
    // Sent directly, not through control(), because the message has to remain in the slot.
    ASSERT_TRUE(channel_send(seg_->control, "<quit/>"));
    ticks(20);
    // Ticks during and after the finish return before the counter is raised, so it still stands at
    // zero.
    EXPECT_EQ(s.tick_count.load(), 0);
    EXPECT_TRUE(channel_full(seg_->control)) << "no channel is read after the final report";
    EXPECT_EQ(status_text(), "(none)");
}

TEST_F(Timer, FinalStatusWaitsUntilTheClientHasTakenTheReportBefore)
{
    // A last report sent into a full slot would be lost, and the client's last view one report old.
    RUNTIME_STATE& s = runtime_state();
    // This report fills the slot, and the five ticks below must neither replace it nor mark the
    // final one as sent.
    ASSERT_EQ(kalto_send_status(3.5, 2.0, 0.75), 0);
    s.fraction_done = 1.0;
    s.finishing = true;
    ticks(5);
    EXPECT_FALSE(s.final_status_sent.load());
    // Reading the old report empties the slot, and the very next tick can send the final one.
    EXPECT_NE(status_text().find("<fraction_done>7.500000e-01</fraction_done>"), std::string::npos);
    timer_tick();
    EXPECT_TRUE(s.final_status_sent.load());
    EXPECT_NE(status_text().find("<fraction_done>1.000000e+00</fraction_done>\n"), std::string::npos);
    EXPECT_EQ(s.tick_count.load(), 0) << "the ticks of the finish are not counted";
}

TEST_F(Timer, FinalStatusKeepsTheCpuTimeTheApplicationReported)
{
    // The supervisor reports its tasks' CPU time, far above its own; the final report must not fall back to the
    // supervisor's own few milliseconds.
    RUNTIME_STATE& s = runtime_state();
    // These stand for figures from before the application's own report. Both must give way to the
    // reported ones, 1234.5 and 1000.25.
    s.initial_cpu_time = 15.25;
    s.checkpoint_cpu_time = 15.25;
    ASSERT_EQ(kalto_send_status(1234.5, 1000.25, 0.5), 0);
    // Taking the report is needed here as well as checked, because the final one waits for an
    // empty slot.
    ASSERT_NE(status_text(), "(none)");
    s.fraction_done = 1.0;
    s.finishing = true;
    timer_tick();
    EXPECT_EQ(status_text(),
              "<current_cpu_time>1.234500e+03</current_cpu_time>\n<checkpoint_cpu_time>1.000250e+03"
              "</checkpoint_cpu_time>\n<fraction_done>1.000000e+00</fraction_done>\n");
}

TEST_F(Timer, StandaloneTouchesNoChannelButCountsDown)
{
    RUNTIME_STATE& s = runtime_state();
    s.standalone = true;
    s.options.watch_client = 0;
    s.options.auto_status = 1;
    // The countdown drops once a second: tick 10 leaves 1, and tick 20 reaches zero and raises the
    // flag.
    s.checkpoint_countdown = 2;
    // Both messages must still be in their slots at the end, which shows that no tick read them.
    // The status slot stays empty even though auto_status is on.
    ASSERT_TRUE(channel_send(seg_->control, "<suspend/>"));
    ASSERT_TRUE(channel_send(seg_->heartbeat, "<heartbeat/>"));
    ticks(10);
    EXPECT_FALSE(s.time_to_checkpoint.load());
    ticks(10);
    EXPECT_TRUE(s.time_to_checkpoint.load());
    EXPECT_TRUE(channel_full(seg_->control));
    EXPECT_TRUE(channel_full(seg_->heartbeat));
    EXPECT_FALSE(channel_full(seg_->status));
    EXPECT_EQ(s.status.is_suspended.load(), 0);
}

TEST_F(Timer, SuspendInsideACriticalSectionWaitsAndResumeCancelsIt)
{
    RUNTIME_STATE& s = runtime_state();
    s.options.act_on_control = 1;
    // With the depth at 1 the suspend is only noted in suspend_pending, and is_suspended stays 0
    // until it is carried out.
    kalto_enter_critical();
    control("<suspend/>");
    EXPECT_TRUE(s.suspend_pending.load());
    EXPECT_EQ(s.status.is_suspended.load(), 0);
    // Resume has to clear the pending request too, or leaving the section would carry out a
    // suspend that the client has withdrawn.
    control("<resume/>");
    EXPECT_FALSE(s.suspend_pending.load());
    kalto_leave_critical();  // nothing pending: returns
    EXPECT_EQ(s.status.is_suspended.load(), 0);
}

// A stand-in for the application's worker: counts as long as it runs.
struct COUNTING_WORKER {
    // The members are atomic because the worker and the test use them at the same time without a
    // lock.
    std::atomic<long> count{0};
    // Zero until the thread has stored its id, so the tests wait for another value before they use
    // it.
    std::atomic<uint32_t> id{0};
    std::atomic<bool> stop{false};
    static void main(void* p)
    {
        COUNTING_WORKER* w = static_cast<COUNTING_WORKER*>(p);
        w->id = platform::current_thread_id();
        while (!w->stop.load()) {
            w->count.fetch_add(1);
            // The pause keeps the loop from taking a whole processor, yet the count still grows
            // fast enough to show within 200 ms whether the thread runs.
            platform::sleep_milliseconds(1);
        }
    }
    // True once the count has moved on from `from` (within 10 s).
    bool moves_past(long from)
    {
        // Polling returns as soon as the count moves, so the long limit costs time only when the
        // worker is stuck.
        for (int i = 0; i < 10000; ++i) {
            if (count.load() > from) return true;
            platform::sleep_milliseconds(1);
        }
        return false;
    }
};

TEST_F(Timer, ActingOnControlParksTheWorkerUntilResume)
{
    static COUNTING_WORKER worker;  // outlives the test: the thread is never joined
    ASSERT_EQ(platform::thread_start(COUNTING_WORKER::main, &worker, nullptr), 0);
    while (worker.id.load() == 0) platform::sleep_milliseconds(1);
    RUNTIME_STATE& s = runtime_state();
    s.options.act_on_control = 1;
    // The suspend goes to the thread with this id, so it must be set before the first control
    // message.
    s.worker_thread_id = worker.id.load();

    control("<suspend/><resume/>");
    EXPECT_EQ(s.status.is_suspended.load(), 0);
    EXPECT_TRUE(worker.moves_past(worker.count.load())) << "suspended and resumed in one message: it runs";

    control("<suspend/>");
    // Thread suspensions are counted on Windows, where two of them would need two resumes.
    control("<suspend/>");  // a repeated suspend must not need a second resume
    EXPECT_EQ(s.status.is_suspended.load(), 1);
    platform::sleep_milliseconds(200);  // a suspension may take effect a moment after the call
    // Read after the first pause, so that counts made before the suspension took hold do not
    // matter. A running worker would move on clearly during the second pause.
    long parked_at = worker.count.load();
    platform::sleep_milliseconds(200);
    EXPECT_EQ(worker.count.load(), parked_at) << "a suspended worker does not run";

    control("<resume/>");
    EXPECT_EQ(s.status.is_suspended.load(), 0);
    EXPECT_TRUE(worker.moves_past(parked_at)) << "one resume lets it run again";
    // Lets the thread's loop end. The thread may still read this flag after the test has returned.
    worker.stop = true;
}

TEST_F(Timer, SuspendAllThreadsStopsEveryThreadButTheTimers)
{
    // Two workers beside this thread, which plays the timer thread and so is spared.
    static COUNTING_WORKER first, second;
    for (COUNTING_WORKER* w : {&first, &second}) {
        ASSERT_EQ(platform::thread_start(COUNTING_WORKER::main, w, nullptr), 0);
        while (w->id.load() == 0) platform::sleep_milliseconds(1);
    }
    RUNTIME_STATE& s = runtime_state();
    s.options.act_on_control = 1;
    s.options.suspend_all_threads = 1;
    s.worker_thread_id = first.id.load();
    // Without this id the suspend would also stop the test's own thread, and nothing would be left
    // to send the resume.
    s.timer_thread_id = platform::current_thread_id();

    control("<suspend/>");
    platform::sleep_milliseconds(200);
    long a = first.count.load(), b = second.count.load();
    platform::sleep_milliseconds(200);
    EXPECT_EQ(first.count.load(), a);
    EXPECT_EQ(second.count.load(), b) << "not only the worker: every thread but the timer's";

    // A single resume has to wake both threads, not only the one named as the worker.
    control("<resume/>");
    EXPECT_TRUE(first.moves_past(a));
    EXPECT_TRUE(second.moves_past(b));
    first.stop = true;
    second.stop = true;
}

// Each case runs in a child process: the runtime ends it with the exit code that the client expects.
TEST_F(Timer, QuitAndAbortEndTheProcessWhenAndWhereTheyShould)
{
    RUNTIME_STATE& s = runtime_state();
    // Quit ends the process with 0 and abort with 194, whether at the tick itself or on leaving a
    // section.
    const struct {
        const char* message;
        bool act, critical;
        int code;
    } cases[] = {
        {"<quit/>", true, false, 0},     {"<abort/>", true, false, 194},
        {"<quit/>", true, true, 0},                                     // deferred to the end of the section
        {"<abort/>", true, true, 194},   {"<quit/>", false, false, 0},  // flag only; the end of any section acts on it
        {"<abort/>", false, false, 194},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message) + (c.act ? " act" : " flags") + (c.critical ? " critical" : ""));
        // The child's changes to the state never reach the parent, so the loop needs no new SetUp.
        // The codes 90 to 92 tell a failed step from a proper end: no exit at the tick, no flag
        // raised, or no exit on leaving the section.
        EXPECT_EXIT(
            {
                s.options.act_on_control = c.act ? 1 : 0;
                if (c.critical) kalto_enter_critical();
                control(c.message);
                if (c.act && !c.critical) std::_Exit(90);  // should have ended at the tick
                if (!s.status.quit_requested.load() && !s.status.abort_requested.load()) std::_Exit(91);
                kalto_leave_critical();  // unmatched when not critical: still acts
                std::_Exit(92);
            },
            testing::ExitedWithCode(c.code), "");
    }
}

TEST_F(Timer, CheckpointAfterADeferredQuitEndsTheProcess)
{
    // No separate leave is called below: kalto_checkpoint_done closes the section itself, and the
    // quit held back by it must then end the process.
    RUNTIME_STATE& s = runtime_state();
    s.options.act_on_control = 1;
    // Code 92 means that the checkpoint was recorded but the quit not acted on, and 93 that the
    // checkpoint flag was not even cleared.
    EXPECT_EXIT(
        {
            kalto_enter_critical();
            control("<quit/>");
            s.time_to_checkpoint = true;
            kalto_checkpoint_done();
            std::_Exit(s.time_to_checkpoint.load() ? 93 : 92);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
