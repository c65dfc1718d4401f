// The status interface on a segment in memory: the report's exact text, a report the client has not read yet,
// standalone mode, what the client's messages leave in the status an application reads, and the checkpoint
// bookkeeping.
#include "runtime/runtime_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Calls the status interface and the message handlers directly, with the test standing in for the
// client and no timer ticking. Each test starts from a reset runtime state pointing at its own
// zeroed segment. Reports go out through the segment's status slot and come back through
// take_status, while client messages are handed straight to their handlers and read back with
// kalto_read_status.
class Status : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime_state_reset();
        seg_.reset(new CONTROL_SEGMENT);
        // Plain new may leave members uninitialised, and the tests count on zeroed slots being
        // empty. The cast tells the compiler that overwriting a class object bytewise is intended.
        memset(static_cast<void*>(seg_.get()), 0, sizeof *seg_);
        runtime_state().segment = seg_.get();
    }
    // The runtime state outlives the fixture, so its pointer must go before seg_ frees the
    // segment.
    void TearDown() override { runtime_state().segment = nullptr; }
    std::string take_status()
    {
        char buffer[CHANNEL_SIZE];
        // Receiving also empties the slot, so the next report can be sent.
        return channel_receive(seg_->status, buffer) ? std::string(buffer) : std::string("(none)");
    }
    std::unique_ptr<CONTROL_SEGMENT> seg_;
};

TEST_F(Status, ReportCarriesTheThreeFiguresInPercentEForm)
{
    // The inputs are exact in binary, so the six printed decimals hold no rounding: 10.5 gives
    // 1.050000e+01.
    EXPECT_EQ(kalto_send_status(10.5, 8.0, 0.25), 0);
    EXPECT_EQ(take_status(),
              "<current_cpu_time>1.050000e+01</current_cpu_time>\n"
              "<checkpoint_cpu_time>8.000000e+00</checkpoint_cpu_time>\n"
              "<fraction_done>2.500000e-01</fraction_done>\n");

    EXPECT_EQ(kalto_send_status_ex(1, 2, 0.5, 4321, 1024, 2.5), 0);
    // The byte counts are printed with six plain decimals, unlike the exponent form of the first
    // three figures.
    EXPECT_EQ(take_status(),
              "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
              "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
              "<fraction_done>5.000000e-01</fraction_done>\n"
              "<other_pid>4321</other_pid>\n"
              "<bytes_sent>1024.000000</bytes_sent>\n"
              "<bytes_received>2.500000</bytes_received>\n");
}

TEST_F(Status, SecondReportBeforeTheClientReadsIsLost)
{
    ASSERT_EQ(kalto_send_status(1, 1, 0.1), 0);
    // A full slot is refused, not overwritten: the fraction read back is 0.1, not 0.2.
    EXPECT_EQ(kalto_send_status(2, 2, 0.2), -103);
    EXPECT_NE(take_status().find("<fraction_done>1.000000e-01</fraction_done>"), std::string::npos);
}

TEST_F(Status, StandaloneReportsSucceedAndSendNothing)
{
    runtime_state().standalone = true;
    EXPECT_EQ(kalto_send_status(1, 1, 0.1), 0);
    // With a slot in use this second call would return -103, as nothing has read the first.
    EXPECT_EQ(kalto_send_status(2, 2, 0.2), 0);
    EXPECT_FALSE(channel_full(seg_->status));
}

TEST_F(Status, ReadStatusShowsWhatTheClientsMessagesSaid)
{
    // Not acted on (no worker to suspend or end): the status alone records what the client asked.
    runtime_state().options.act_on_control = 0;
    RUNTIME_STATUS out;
    // Filling with 0xFF makes a field that the call fails to write differ from the expected zero.
    memset(&out, 0xFF, sizeof out);
    ASSERT_EQ(kalto_read_status(out), 0);
    EXPECT_EQ(out.client_lost, 0);
    EXPECT_EQ(out.is_suspended, 0);
    EXPECT_EQ(out.quit_requested, 0);
    EXPECT_EQ(out.reread_requested, 0);
    EXPECT_EQ(out.abort_requested, 0);
    EXPECT_EQ(out.wss, 0);
    EXPECT_EQ(out.max_wss, 0);
    EXPECT_EQ(out.suspend_network, 0);

    handle_heartbeat_message("<heartbeat/><wss>6.5e8</wss><max_wss>7.5e9</max_wss><suspend_network/>");
    handle_control_message("<suspend/>");
    handle_control_message("<reread_app_info/>");
    ASSERT_EQ(kalto_read_status(out), 0);
    EXPECT_EQ(out.is_suspended, 1);
    EXPECT_EQ(out.reread_requested, 1);
    EXPECT_EQ(out.quit_requested, 0);
    EXPECT_EQ(out.abort_requested, 0);
    EXPECT_EQ(out.wss, 6.5e8);
    EXPECT_EQ(out.max_wss, 7.5e9);
    EXPECT_EQ(out.suspend_network, 1);

    handle_control_message("<resume/>");
    handle_control_message("<quit/>");
    handle_control_message("<abort/>");
    handle_heartbeat_message("<heartbeat/>");
    ASSERT_EQ(kalto_read_status(out), 0);
    EXPECT_EQ(out.is_suspended, 0);
    EXPECT_EQ(out.quit_requested, 1);
    EXPECT_EQ(out.abort_requested, 1);
    EXPECT_EQ(out.suspend_network, 0) << "a heartbeat without the flag clears it";
    EXPECT_EQ(out.wss, 6.5e8) << "a heartbeat without figures keeps the last";
    EXPECT_EQ(out.client_lost, 0);
}

TEST_F(Status, UnmatchedLeaveKeepsTheDepthAtZero)
{
    // If the depth could go negative, these two calls would leave -2 and the enters and leave
    // below would end at -1 instead of 1.
    kalto_leave_critical();
    kalto_leave_critical();
    EXPECT_EQ(runtime_state().critical_depth.load(), 0);
    kalto_enter_critical();
    kalto_enter_critical();
    kalto_leave_critical();
    EXPECT_EQ(runtime_state().critical_depth.load(), 1);
}

TEST_F(Status, CheckpointRestartsTheCountdownFromTheInterval)
{
    // A period of zero or less falls back to 300, a fraction is cut off (59.9 gives 59), the
    // minimum interval raises 30 to 120, and 1e12 is held at the largest int.
    const struct {
        double period;
        int min_interval;
        int countdown;
    } cases[] = {{0, 0, 300}, {59.9, 0, 59}, {-5, 0, 300}, {600, 0, 600}, {30, 120, 120}, {1e12, 0, 2147483647}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        // Each case needs a fresh state, or the figures of the case before would carry over.
        SetUp();
        RUNTIME_STATE& s = runtime_state();
        s.facts.checkpoint_period = c.period;
        s.min_checkpoint_interval = c.min_interval;
        s.facts.wu_cpu_time = 1000;
        s.time_to_checkpoint = true;
        // kalto_checkpoint_done also leaves the critical section, so the depth goes from 1 back to
        // 0.
        kalto_enter_critical();
        EXPECT_EQ(kalto_checkpoint_done(), 0);
        EXPECT_EQ(s.checkpoint_countdown.load(), c.countdown);
        EXPECT_FALSE(s.time_to_checkpoint.load());
        EXPECT_EQ(s.critical_depth.load(), 0);
        // The process's own CPU time comes on top of the 1000 and varies, hence a lower bound.
        EXPECT_GE(s.checkpoint_cpu_time.load(), 1000.0) << "the earlier runs' CPU time is counted";
        EXPECT_EQ(s.last_reported_cpu_time.load(), s.checkpoint_cpu_time.load());
    }
}

}  // namespace
