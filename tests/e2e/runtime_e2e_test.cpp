// The runtime in a real slot under the client simulator, with kalto_runtime_app as the application: standalone mode,
// the status texts the client reads, the marker files, lockfile contention, client loss, quit and abort.
#include "line_check.h"
#include "run_helpers.h"

#include "platform/errors.h"
#include "platform/thread.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::file_exists;
// The whole file with every CR dropped: Windows programs end their printed lines with CR LF.
std::string read_file(const std::string& path)
{
    std::string text = testing_support::read_file(path);
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}
using testing_support::SCRATCH_DIR;

// The pattern of a line the runtime logs with its time and process id.
std::string stamped(const std::string& text) { return testing_support::LOG_STAMP + text; }

// Times of the log's status lines, and of its events by name.
struct LOG_TIMES {
    std::vector<double> statuses;
    std::vector<std::pair<std::string, double>> events;
    double exit = -1;  // when the program ended
};

LOG_TIMES log_times(const std::string& text)
{
    LOG_TIMES t;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t time_at = line.find("\"time\":");
        if (time_at == std::string::npos) continue;
        double time = strtod(line.c_str() + time_at + 7, nullptr);
        size_t event_at = line.find("\"event\":\"");
        if (event_at != std::string::npos)
            t.events.emplace_back(line.substr(event_at + 9, line.find('"', event_at + 9) - event_at - 9), time);
        else if (line.find("\"exit\":") != std::string::npos)
            t.exit = time;
        else if (line.find("\"status\":") != std::string::npos)
            t.statuses.push_back(time);
    }
    return t;
}

class RuntimeRun : public ::testing::Test {
protected:
    // kalto_slot with `slot_args` over kalto_runtime_app with `app_args`, in the scratch slot; its exit code.
    int run_slot(std::vector<std::string> slot_args, const std::vector<std::string>& app_args, double timeout = 120)
    {
        std::vector<std::string> args = {"--slot",    slot_.path(), "--no-progress", "--status-log", log(),
                                         "--timeout", "100"};
        args.insert(args.end(), slot_args.begin(), slot_args.end());
        args.push_back("--");
        args.push_back(e2e::program("kalto_runtime_app"));
        args.insert(args.end(), app_args.begin(), app_args.end());
        return e2e::run(e2e::program("kalto_slot"), args, slot_.path(), out(), timeout);
    }
    std::string log() const { return slot_.file("status.jsonl"); }
    std::string out() const { return slot_.file("slot_output.txt"); }
    std::string stderr_text() const { return read_file(slot_.file("stderr.txt")); }
    bool has(const char* name) const { return file_exists(slot_.file(name)); }

    SCRATCH_DIR slot_;
};

TEST_F(RuntimeRun, WithoutInitDataTheApplicationRunsStandalone)
{
    EXPECT_EQ(run_slot({"--no-init-data"}, {"--seconds", "1"}), 0);
    EXPECT_TRUE(testing_support::lines_match(
        stderr_text(), {testing_support::LOG_STAMP + std::string("Can't open init data file - running in standalone mode"),
                        "kalto_runtime_app: started", "kalto_runtime_app: work done",
                        testing_support::LOG_STAMP + std::string("called kalto_finish")}));
    EXPECT_EQ(read_file(log()).find("\"status\""), std::string::npos) << "nothing reaches the client";
    EXPECT_TRUE(has("kalto_finish_called"));
    EXPECT_FALSE(has("kalto_lockfile"));
    EXPECT_TRUE(testing_support::lines_match(
        read_file(out()), {"kalto_slot: exit status 0", "kalto_slot: marker files: kalto_finish_called"}));
}

TEST_F(RuntimeRun, SegmentThatCannotBeAttachedMeansStandalone)
{
    const std::string long_name(252, 'n');  // "shm_" and this no longer fit the 256-byte name
    for (const std::string& name : {std::string("kalto_no_such_segment"), long_name}) {
        SCOPED_TRACE(name.size());
        SCRATCH_DIR slot;
        testing_support::write_file(slot.file("init_data.xml"),
                                    "<app_init_data>\n<comm_obj_name>" + name + "</comm_obj_name>\n</app_init_data>\n");
        EXPECT_EQ(e2e::run(e2e::program("kalto_runtime_app"), {"--seconds", "1"}, slot.path(), "", 60), 0);
        std::string err = read_file(slot.file("stderr.txt"));
        EXPECT_TRUE(testing_support::lines_match(
            err, {stamped("Can't set up shared mem: -1. Will run in standalone mode."), "kalto_runtime_app: started",
                  "kalto_runtime_app: work done", stamped("called kalto_finish")}));
        EXPECT_TRUE(file_exists(slot.file("kalto_finish_called")));
    }
}

TEST_F(RuntimeRun, ClientReadsTheStatusTextsExactly)
{
    EXPECT_EQ(run_slot({}, {"--seconds", "2", "--report", "10.5,8.0,0.25", "--settle", "1000"}), 0);
    std::string lines = read_file(log());
    EXPECT_NE(lines.find("\"status\":\"<current_cpu_time>1.050000e+01</current_cpu_time>\\n"
                         "<checkpoint_cpu_time>8.000000e+00</checkpoint_cpu_time>\\n"
                         "<fraction_done>2.500000e-01</fraction_done>\\n\""),
              std::string::npos)
        << lines;
    // kalto_finish's last report, made by the timer thread (once, so the client must have taken the one before):
    // fraction done 1 within the init data's range, and no less CPU time than the application last reported.
    EXPECT_NE(lines.find("<current_cpu_time>1.050000e+01</current_cpu_time>\\n"
                         "<checkpoint_cpu_time>8.000000e+00</checkpoint_cpu_time>\\n"
                         "<fraction_done>1.000000e+00</fraction_done>\\n\""),
              std::string::npos)
        << lines;
}

TEST_F(RuntimeRun, TemplateInitDataReachesTheRuntime)
{
    // The template's segment name and client id are replaced; its earlier CPU time and fraction range are used.
    EXPECT_EQ(run_slot({"--init-data", std::string(KALTO_FIXTURES) + "/init_template.xml"},
                       {"--seconds", "1", "--settle", "1000", "--report", "1,1,0.5"}),
              0);
    std::string init = read_file(slot_.file("init_data.xml"));
    EXPECT_EQ(init.find("left_from_an_old_run"), std::string::npos) << init;
    EXPECT_NE(init.find("<client_pid>0</client_pid>"), std::string::npos) << init;
    EXPECT_NE(init.find("<app_name>template_app</app_name>"), std::string::npos) << init;
    LOG_TIMES t = log_times(read_file(log()));
    ASSERT_GE(t.statuses.size(), 2u) << read_file(log());
    std::string lines = read_file(log());
    size_t last = lines.rfind("\"status\":");
    std::string final_report = lines.substr(last);
    EXPECT_NE(final_report.find("<fraction_done>8.000000e-01</fraction_done>"), std::string::npos) << final_report;
    size_t cpu_at = final_report.find("\"current_cpu_time\":");
    ASSERT_NE(cpu_at, std::string::npos);
    EXPECT_GE(strtod(final_report.c_str() + cpu_at + 19, nullptr), 100.0) << "the earlier runs' CPU time is added";
}

TEST_F(RuntimeRun, EndingsLeaveTheirMarkersAndCodes)
{
    const struct {
        std::vector<std::string> app;
        int code;
        bool finish_marker;
        const char* temporary;  // content of kalto_temporary_exit, or null when there is none
    } cases[] = {
        {{"--finish", "0"}, 0, true, nullptr},
        {{"--finish", "195"}, 195, false, nullptr},
        {{"--finish", "0", "--off", "slot_owner"}, 0, false, nullptr},
        {{"--exit-temporarily", "600"}, 0, false, "600\n"},
        {{"--exit-temporarily", "60", "--reason", "no GPU"}, 0, false, "60\nno GPU\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app[0] + " " + c.app[1] + (c.app.size() > 2 ? " " + c.app[2] + " " + c.app[3] : ""));
        SCRATCH_DIR slot;
        std::vector<std::string> app = {"--seconds", "1"};
        app.insert(app.end(), c.app.begin(), c.app.end());
        std::vector<std::string> args = {
            "--slot", slot.path(), "--no-progress", "--timeout", "100", "--", e2e::program("kalto_runtime_app")};
        args.insert(args.end(), app.begin(), app.end());
        EXPECT_EQ(e2e::run(e2e::program("kalto_slot"), args, slot.path(), "", 120), c.code);
        EXPECT_EQ(file_exists(slot.file("kalto_finish_called")), c.finish_marker);
        EXPECT_FALSE(file_exists(slot.file("kalto_lockfile"))) << "released at every ending";
        EXPECT_EQ(file_exists(slot.file("kalto_temporary_exit")), c.temporary != nullptr);
        if (c.temporary) {
            EXPECT_EQ(testing_support::read_file(slot.file("kalto_temporary_exit")), c.temporary) << "byte for byte";
        }
    }
}

TEST_F(RuntimeRun, SecondInstanceWaitsForTheLockThenExitsTemporarily)
{
    platform::OWNED_PROCESS first = e2e::start(e2e::program("kalto_slot"),
                                               {"--slot", slot_.path(), "--no-progress", "--timeout", "100", "--",
                                                e2e::program("kalto_runtime_app"), "--seconds", "40"},
                                               slot_.path(), out());
    ASSERT_TRUE(e2e::wait_for_file(slot_.file("stderr.txt"), "kalto_runtime_app: started", 30));
    ASSERT_TRUE(has("kalto_lockfile"));

    // The second instance comes straight into the same slot, as a restarted client might start it.
    int second =
        e2e::run(e2e::program("kalto_runtime_app"), {"--seconds", "1"}, slot_.path(), slot_.file("second.txt"), 80);
    EXPECT_EQ(second, 0) << read_file(slot_.file("second.txt"));
    std::string err = stderr_text();
    // The first instance's start, then the second's wait and end; the first may have ended meanwhile on a slow
    // machine.
    EXPECT_TRUE(testing_support::lines_match(
        err,
        {"kalto_runtime_app: started", stamped("Can't acquire lockfile ({{[0-9]+}}) - waiting 35s"),
         stamped("Can't acquire lockfile ({{[0-9]+}}) - exiting"), stamped("Error: {{.+}}")},
        {"kalto_runtime_app: work done", stamped("called kalto_finish")}));
    EXPECT_EQ(testing_support::read_file(slot_.file("kalto_temporary_exit")), "600\nWaiting to acquire lock\n");

    EXPECT_EQ(e2e::finish(std::move(first), 60), 0) << "the first instance is not disturbed";
    EXPECT_TRUE(has("kalto_finish_called"));
    EXPECT_FALSE(has("kalto_lockfile"));
}

// A slot that cannot be written is named as such at once, not taken for another instance's lock and waited for.
TEST_F(RuntimeRun, UnwritableSlotIsNamedAndNotWaitedFor)
{
    namespace fs = std::filesystem;
    SCRATCH_DIR logs;
    // The standard error was made by an earlier start: the slot's files can still be written, only no new one made.
    testing_support::write_file(slot_.file("stderr.txt"), "");
    fs::permissions(slot_.path(),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    // Root, and Windows, write into a folder without write permission all the same.
    testing_support::write_file(slot_.file("probe"), "");
    const bool writable = file_exists(slot_.file("probe"));
    if (!writable) {
        const int status =
            e2e::run(e2e::program("kalto_runtime_app"), {"--seconds", "1"}, slot_.path(), logs.file("output.txt"), 80);
        EXPECT_EQ(status & 0xff, E_FOPEN_FAILED & 0xff);
        const std::string err = stderr_text();
        EXPECT_NE(err.find(" Can't create lockfile (13): the slot cannot be written - exiting\n"), std::string::npos)
            << err << read_file(logs.file("output.txt"));
        EXPECT_EQ(err.find(" - waiting 35s\n"), std::string::npos) << err;
    }
    fs::permissions(slot_.path(), fs::perms::owner_all, fs::perm_options::add);
    if (writable) GTEST_SKIP() << "this process writes into a folder without write permission (root, or Windows)";
}

TEST_F(RuntimeRun, LostClientIsNoticedInEitherWatchMode)
{
    // The line tells the two ways apart; the bounds are loose: the process test runs every 10 s, the heartbeat
    // deadline is 30 s after the last heartbeat. Both count the timer's ticks, which a loaded machine makes late
    // (41 s for the 30 s, seen on two busy cores under a sanitizer; 30 s for the 10 s under Wine among sixteen
    // tests at once), and the application's 70 s of work tell an end by the loss from one by the work's end.
    const struct {
        std::vector<std::string> slot;
        std::vector<std::string> app;
        const char* reason;
        const char* app_message;   // the application's own words when it acts on the flag, or null
        double at_least, at_most;  // seconds from the vanishing to the end
    } cases[] = {
        {{"--client-pid", "--event", "1:vanish"},
         {"--on", "act_on_control"},
         "KALTO client no longer exists - exiting",
         nullptr,
         0,
         45},
        {{"--event", "1:vanish"},
         {},
         "No heartbeat from client for 30 sec - exiting",
         "kalto_runtime_app: client lost, exiting",
         27,
         60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SCRATCH_DIR slot;
        std::vector<std::string> args = {"--slot", slot.path(),    "--no-progress",       "--timeout",
                                         "100",    "--status-log", slot.file("log.jsonl")};
        args.insert(args.end(), c.slot.begin(), c.slot.end());
        args.push_back("--");
        args.push_back(e2e::program("kalto_runtime_app"));
        args.push_back("--seconds");
        args.push_back("70");  // longer than either loss takes to be noticed
        args.insert(args.end(), c.app.begin(), c.app.end());
        EXPECT_EQ(e2e::run(e2e::program("kalto_slot"), args, slot.path(), slot.file("out.txt"), 150), 0);
        std::string err = read_file(slot.file("stderr.txt"));
        // It ended because the client left, not at the end of its work.
        std::vector<std::string> expected = {"kalto_runtime_app: started", stamped(c.reason),
                                             stamped("timer handler: client dead, exiting")};
        if (c.app_message) expected.push_back(c.app_message);
        // The timer finds the client dead again each second until the application has ended, and says so each time.
        EXPECT_TRUE(testing_support::lines_match(err, expected, {expected[1], expected[2]}));
        EXPECT_EQ(read_file(slot.file("out.txt")).find("time-out"), std::string::npos);
        LOG_TIMES t = log_times(read_file(slot.file("log.jsonl")));
        ASSERT_EQ(t.events.size(), 1u);
        double took = t.exit - t.events[0].second;
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
    }
}

TEST_F(RuntimeRun, QuitAndAbortEndTheApplicationThatActsOnControl)
{
    const struct {
        const char* event;
        int code;
    } cases[] = {{"2:quit", 0}, {"2:abort", 194}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        SCRATCH_DIR slot;
        int code = e2e::run(e2e::program("kalto_slot"),
                            {"--slot", slot.path(), "--no-progress", "--timeout", "100", "--event", c.event, "--",
                             e2e::program("kalto_runtime_app"), "--seconds", "60", "--on", "act_on_control"},
                            slot.path(), slot.file("out.txt"), 120);
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(file_exists(slot.file("kalto_finish_called")));
        EXPECT_FALSE(file_exists(slot.file("kalto_lockfile")));
        EXPECT_TRUE(testing_support::lines_match(read_file(slot.file("out.txt")),
                                                 {"kalto_slot: exit status " + std::to_string(c.code),
                                                  "kalto_slot: the program ended without the finish marker",
                                                  "kalto_slot: marker files: none"}));
    }
}

TEST_F(RuntimeRun, KillDescendantsEndsTheApplicationsChildrenAtTheExit)
{
    for (bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "kill_descendants on" : "off");
        SCRATCH_DIR slot;
        std::vector<std::string> app = {"--seconds", "1", "--child", slot.file("child.pid")};
        if (kill) {
            app.push_back("--on");
            app.push_back("kill_descendants");
        }
        // Started straight, without the simulator: standalone, and nothing else ends the child.
        EXPECT_EQ(e2e::run(e2e::program("kalto_runtime_app"), app, slot.path(), "", 60), 0);
        uint32_t child = static_cast<uint32_t>(strtoul(read_file(slot.file("child.pid")).c_str(), nullptr, 10));
        ASSERT_NE(child, 0u);
        bool alive = false;
        for (int i = 0; i < 100 && (alive = platform::process_exists(child)) == kill; ++i)
            platform::sleep_milliseconds(50);  // a killed process may take a moment to leave the list
        EXPECT_EQ(alive, !kill);
        if (alive) platform::terminate_process_id(child);
    }
}

TEST_F(RuntimeRun, RequestDeferredByACriticalSectionEndsTheChildrenToo)
{
    // The application leaves the flags to the runtime's critical-section end and kill_descendants off, as the
    // supervisor does; its child must not outlive it.
    const struct {
        const char* event;
        int code;
    } cases[] = {{"1:quit", 0}, {"1:abort", 194}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        SCRATCH_DIR slot;
        int code = e2e::run(e2e::program("kalto_slot"),
                            {"--slot", slot.path(), "--no-progress", "--timeout", "100", "--event", c.event, "--",
                             e2e::program("kalto_runtime_app"), "--seconds", "6", "--critical", "0,3", "--child",
                             slot.file("child.pid")},
                            slot.path(), "", 120);
        EXPECT_EQ(code, c.code);
        std::string err = read_file(slot.file("stderr.txt"));
        EXPECT_EQ(err.find("kalto_runtime_app: work done"), std::string::npos) << err;
        uint32_t child = static_cast<uint32_t>(strtoul(read_file(slot.file("child.pid")).c_str(), nullptr, 10));
        ASSERT_NE(child, 0u);
        bool alive = true;
        for (int i = 0; i < 100 && (alive = platform::process_exists(child)); ++i) platform::sleep_milliseconds(50);
        EXPECT_FALSE(alive);
        if (alive) platform::terminate_process_id(child);
    }
}

TEST_F(RuntimeRun, SuspendedWorkerReportsNothingUntilResumed)
{
    // With act_on_control the runtime parks the application's own thread: it does no work and sends nothing.
    EXPECT_EQ(run_slot({"--event", "1.5:suspend", "--event", "5:resume"}, {"--seconds", "3", "--on", "act_on_control"}),
              0);
    LOG_TIMES t = log_times(read_file(log()));
    ASSERT_EQ(t.events.size(), 2u) << read_file(log());
    double suspended = t.events[0].second;
    double resumed = t.events[1].second;
    int during = 0;
    for (double time : t.statuses)
        if (time > suspended + 0.5 && time < resumed) ++during;
    EXPECT_EQ(during, 0) << read_file(log());
    EXPECT_GE(t.statuses.size(), 3u) << "the work goes on after the resume";
    EXPECT_TRUE(has("kalto_finish_called"));
}

}  // namespace
