// The ways a job ends early: a job file that cannot be read, a program that is missing or cannot start, a task
// that fails, and the client's quit, abort or disappearance, after which nothing of the job may still run.
#include "supervisor_job.h"

#include <filesystem>

namespace supervisor_e2e {
namespace {

struct ENDING_CASE {
    const char* name;
    const char* job;      // body of job.xml; null: no job.xml at all
    int status;           // as the supervisor ends, before the platform cuts it
    std::vector<std::string> messages;  // the supervisor's, each line's pattern (see logged)
    bool finish_marker;
};

void PrintTo(const ENDING_CASE& c, std::ostream* os) { *os << c.name; }

class EarlyEnding : public SupervisorJob, public ::testing::WithParamInterface<ENDING_CASE> {};

TEST_P(EarlyEnding, EndsWithItsStatusAndMessage)
{
    const ENDING_CASE& c = GetParam();
    std::string body = c.job ? c.job : "";
    // "TASK" stands for the test task's program file, "DAEMON" for a daemon that records its process id.
    for (size_t at; (at = body.find("TASK")) != std::string::npos;) body.replace(at, 4, e2e::program("kalto_task"));
    for (size_t at; (at = body.find("DAEMON")) != std::string::npos;)
        body.replace(at, 6, daemon("--pid-file daemon_pid --sleep 60"));
    if (c.job) write_job(body);
    ASSERT_EQ(run_job(), exit_status(c.status)) << messages();
    EXPECT_TRUE(messages_match(c.messages));
    EXPECT_EQ(has("kalto_finish_called"), c.finish_marker);
    EXPECT_FALSE(has("ran_after")) << "a task after the failure ran";
    if (has("daemon_pid")) {
        EXPECT_TRUE(process_gone(pid_in("daemon_pid"), 10)) << "the daemon still runs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exits, EarlyEnding,
    ::testing::Values(
        ENDING_CASE{"NoJobFile",
                    nullptr,
                    -108,
                    {logged("can't open job file job.xml"), logged("can't parse job file: -108"),
                     logged("called kalto_finish")},
                    false},
        ENDING_CASE{"TaskFails",
                    "DAEMON<task><application>TASK</application><command_line>--sleep 1 --exit 3</command_line></task>"
                    "<task><application>TASK</application><command_line>--pid-file ran_after</command_line></task>",
                    195,
                    {logged("wrapper: starting"), logged("wrapper: running TASK (--pid-file daemon_pid --sleep 60)"),
                     logged("wrapper: running TASK (--sleep 1 --exit 3)"),
                     logged("wrapper: task 1 of 2 (TASK) ended with exit status 3, {{.*}}"),
                     logged("app exit status: 0x3"), logged("wrapper: daemon 1 (TASK) stopped"),
                     logged("called kalto_finish")},
                    false},
        // job.xml is there but is no program: the process cannot be created.
        ENDING_CASE{"DaemonCannotStart",
                    "DAEMON<task><application>job.xml</application><daemon/></task>"
                    "<task><application>TASK</application><command_line>--pid-file ran_after</command_line></task>",
                    -148,
                    {logged("wrapper: starting"), logged("wrapper: running TASK (--pid-file daemon_pid --sleep 60)"),
                     logged("wrapper: running job.xml ()"), "can't run app: {{.+}}", "Error: command is {{.+}}",
                     "Error: exec_dir is ''", logged("start_daemons(): -148"),
                     logged("wrapper: daemon 1 (TASK) stopped"), logged("called kalto_finish")},
                    false},
        ENDING_CASE{"ProgramMissing",
                    "<task><application>no_such_program</application></task>"
                    "<task><application>TASK</application><command_line>--pid-file ran_after</command_line></task>",
                    1,
                    {logged("wrapper: starting"), "application no_such_program missing"},
                    false}),
    [](const ::testing::TestParamInfo<ENDING_CASE>& info) { return std::string(info.param.name); });

// The client's endings: each must leave nothing of the job running, not even a grandchild whose parent has ended.
struct CLIENT_CASE {
    const char* name;
    std::vector<std::string> slot_args;
    int status;
    std::vector<std::string> ending;  // the supervisor's lines of the ending
};

void PrintTo(const CLIENT_CASE& c, std::ostream* os) { *os << c.name; }

class ClientEnding : public SupervisorJob, public ::testing::WithParamInterface<CLIENT_CASE> {};

TEST_P(ClientEnding, EveryProcessOfTheJobIsGoneAndTheProgressFileKept)
{
    write_job(daemon("--pid-file daemon_pid --sleep 60") +
              task("--pid-file task_pid --child [ --pid-file child_pid --sleep 60 ] "
                   "--child [ --child [ --pid-file grandchild_pid --sleep 60 ] --pid-file parent_pid ] --sleep 60"));
    const char* progress = "0 3.500000\n";
    write_file(slot_.file("wrapper_checkpoint.txt"), progress);
    // The client's ending comes once every process of the job has started, however long that takes.
    std::vector<std::string> args = GetParam().slot_args;
    for (const char* name : {"daemon_pid", "task_pid", "child_pid", "parent_pid", "grandchild_pid"}) {
        args.push_back("--events-after");
        args.push_back(name);
    }
    ASSERT_EQ(run_job(args), exit_status(GetParam().status)) << messages();

    for (const char* name : {"daemon_pid", "task_pid", "child_pid", "parent_pid", "grandchild_pid"})
        ASSERT_TRUE(has(name)) << name << ": the process did not start before the client's ending";
    // The grandchild's parent has ended before the client's request: it is found all the same.
    for (const char* name : {"daemon_pid", "task_pid", "child_pid", "grandchild_pid"})
        EXPECT_TRUE(process_gone(pid_in(name), 10)) << name << " still runs";
    EXPECT_EQ(read_file(slot_.file("wrapper_checkpoint.txt")), progress);
    EXPECT_FALSE(has("kalto_finish_called"));
    // The supervisor ended the daemon: its line says so, not the status its kill left.
    std::vector<std::string> expected = {
        logged("wrapper: starting"),
        logged("wrapper: an earlier run completed 0 of 1 tasks (3.50 CPU seconds); going on with task 1 (TASK)"),
        logged("wrapper: running TASK (--pid-file daemon_pid --sleep 60)"),
        logged("wrapper: running TASK (--pid-file task_pid --child [ --pid-file child_pid --sleep 60 ] --child [ "
               "--child [ --pid-file grandchild_pid --sleep 60 ] --pid-file parent_pid ] --sleep 60)")};
    expected.insert(expected.end(), GetParam().ending.begin(), GetParam().ending.end());
    expected.push_back(logged("wrapper: daemon 1 (TASK) stopped"));
    EXPECT_TRUE(messages_match(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClientEnding,
    ::testing::Values(
        CLIENT_CASE{"Quit", {"--event", "1:quit"}, 0, {logged("wrapper: quitting at the client's request")}},
        CLIENT_CASE{"Abort", {"--event", "1:abort"}, 0, {logged("wrapper: aborting at the client's request")}},
        CLIENT_CASE{"Vanishes",
                    {"--client-pid", "--event", "1:vanish"},
                    0,
                    {logged("KALTO client no longer exists - exiting"), logged("timer handler: client dead, exiting"),
                     logged("wrapper: the client is gone; ending the job")}}),
    [](const ::testing::TestParamInfo<CLIENT_CASE>& info) { return std::string(info.param.name); });

// Under LeakSanitizer the supervisor's own exits report what they leave unreleased (the compiled output patterns
// were): a job with a pattern, ended by an error, a failed task and the client's quit, leaves no such report.
struct LEAK_CASE {
    const char* name;
    const char* task;
    std::vector<std::string> slot_args;
    int status;
};

void PrintTo(const LEAK_CASE& c, std::ostream* os) { *os << c.name; }

class EndingUnderLeakCheck : public SupervisorJob, public ::testing::WithParamInterface<LEAK_CASE> {};

bool leaks_are_checked()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST_P(EndingUnderLeakCheck, LeavesNothingUnreleased)
{
    if (!leaks_are_checked()) GTEST_SKIP() << "only a build with LeakSanitizer reports what an exit leaves";
    const LEAK_CASE& c = GetParam();
    const std::string program = c.task[0] == '\0' ? "no_such_program" : e2e::program("kalto_task");
    write_job("<task><application>" + program + "</application><command_line>" + c.task +
              "</command_line></task>\n<zip_output><zipfilename>out.zip</zipfilename><filename>\\.dat$</filename>"
              "</zip_output>\n");
    ASSERT_EQ(run_job(c.slot_args), exit_status(c.status)) << messages();
    EXPECT_EQ(messages().find("LeakSanitizer"), std::string::npos) << messages();
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingUnderLeakCheck,
                         ::testing::Values(LEAK_CASE{"ProgramMissing", "", {}, 1},
                                           LEAK_CASE{"TaskFails", "--exit 3", {}, 195},
                                           LEAK_CASE{"Quit",
                                                     "--pid-file task_pid --sleep 600",
                                                     {"--events-after", "task_pid", "--event", "1:quit"},
                                                     0}),
                         [](const ::testing::TestParamInfo<LEAK_CASE>& info) { return std::string(info.param.name); });

// A task that kills the keeper standing between it and the supervisor, then leaves an orphan by a double start:
// the orphan comes to the supervisor, and whichever way the job then ends, it must end with it.
struct KEEPERLESS_CASE {
    const char* name;
    const char* after;  // what the task does once the orphan runs
    std::vector<std::string> slot_args;
    int status;
};

void PrintTo(const KEEPERLESS_CASE& c, std::ostream* os) { *os << c.name; }

class KeeperKilled : public SupervisorJob, public ::testing::WithParamInterface<KEEPERLESS_CASE> {};

TEST_P(KeeperKilled, TheOrphanOfTheTaskEndsWithTheJob)
{
    if (!platform::process_capabilities().orphans_stay_in_tree)
        GTEST_SKIP() << "a task's parent is the supervisor itself here, and the job object ends every member with it";
    const KEEPERLESS_CASE& c = GetParam();
    write_job(task(std::string("--kill-parent --child [ --child [ --pid-file orphan_pid --sleep 600 ] ] "
                               "--wait-for orphan_pid ") +
                   c.after));
    std::vector<std::string> args = c.slot_args;
    if (!args.empty()) args.insert(args.begin(), {"--events-after", "orphan_pid"});
    ASSERT_EQ(run_job(args), exit_status(c.status)) << messages();
    ASSERT_TRUE(has("orphan_pid")) << messages();
    // Found by its own id, never by its program's name, which other runs share.
    const uint32_t orphan = pid_in("orphan_pid");
    ASSERT_NE(orphan, 0u);
    const bool gone = process_gone(orphan, 30);
    if (!gone) (void)platform::terminate_process_id(orphan);
    EXPECT_TRUE(gone) << "process " << orphan << " outlived the job";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, KeeperKilled,
    ::testing::Values(KEEPERLESS_CASE{"Finish", "", {}, 0}, KEEPERLESS_CASE{"TaskFails", "--exit 3", {}, 195},
                      KEEPERLESS_CASE{"Quit", "--sleep 600", {"--event", "1:quit"}, 0},
                      KEEPERLESS_CASE{"Abort", "--sleep 600", {"--event", "1:abort"}, 0},
                      KEEPERLESS_CASE{"Vanishes", "--sleep 600", {"--client-pid", "--event", "1:vanish"}, 0}),
    [](const ::testing::TestParamInfo<KEEPERLESS_CASE>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace supervisor_e2e

namespace supervisor_e2e {
namespace {

// A quit or an abort that comes while the supervisor writes its progress file is held back until the write is
// over; the runtime then ends the process itself (abort: 194), and the job's processes must be gone with it. On a
// slow machine the request may reach the supervisor's poll before the write has begun, which ends as any quit or
// abort does (0): both statuses are the supervisor's, and no process may be left either way.
struct DEFERRED_CASE {
    const char* name;
    const char* event;
    std::vector<int> statuses;  // the request landing in the write, then in the poll before it
};

void PrintTo(const DEFERRED_CASE& c, std::ostream* os) { *os << c.name; }

class DeferredEnding : public SupervisorJob, public ::testing::WithParamInterface<DEFERRED_CASE> {};

TEST_P(DeferredEnding, RequestDuringACheckpointWriteLeavesNoProcessBehind)
{
    write_job(daemon("--pid-file daemon_pid --sleep 60") +
              task("--pid-file task_pid --checkpoint task_checkpoint --sleep 1.5 --checkpoint task_checkpoint "
                   "--sleep 60",
                   "  <checkpoint_filename>task_checkpoint</checkpoint_filename>\n"));
    // A folder with a file in it where the new progress line would go: each write fails, and the client's
    // request comes among them, counted from when the daemon and the task have started.
    std::filesystem::create_directory(slot_.file("wrapper_checkpoint_temp.txt"));
    write_file(slot_.file("wrapper_checkpoint_temp.txt/inside"), "");
    const int status =
        run_job({"--events-after", "daemon_pid", "--events-after", "task_pid", "--event", GetParam().event});
    bool expected = false;
    for (int s : GetParam().statuses) expected = expected || status == exit_status(s);
    ASSERT_TRUE(expected) << "exit status " << status << "\n" << messages();
    for (const char* name : {"daemon_pid", "task_pid"}) {
        ASSERT_TRUE(has(name)) << name;
        EXPECT_TRUE(process_gone(pid_in(name), 10)) << name << " still runs";
    }
    EXPECT_FALSE(has("wrapper_checkpoint.txt"));
    EXPECT_FALSE(has("kalto_finish_called"));
}

INSTANTIATE_TEST_SUITE_P(Client, DeferredEnding,
                         ::testing::Values(DEFERRED_CASE{"Quit", "2:quit", {0}},
                                           DEFERRED_CASE{"Abort", "2:abort", {194, 0}}),
                         [](const ::testing::TestParamInfo<DEFERRED_CASE>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace supervisor_e2e

namespace supervisor_e2e {
namespace {

// The client started from a shell of a session that then goes, as when a volunteer starts it from a terminal: the
// shell (a session leader, under setsid) starts the client as a job of its own (job control on, so it gets a group
// of its own), and then leaves while the task is suspended, hangs up the supervisor as a closed terminal does, or,
// having started the client with hangups ignored (nohup), hangs up the task and the supervisor.
constexpr const char* SESSION_SCRIPT = R"sh(what=$1; client_pid=$2; shift 2
[ "$what" = nohup ] && trap '' HUP
set -m
"$@" &
echo $! > "$client_pid"
task=
for i in $(seq 1200); do
  [ -s task_pid ] && task=$(cat task_pid)
  if [ -n "$task" ] && [ "$what" != leave ]; then break; fi
  [ -n "$task" ] && [ "$(cut -d' ' -f3 /proc/$task/stat 2>/dev/null)" = T ] && break
  sleep 0.1
done
supervisor=$(sed -n 's/.*(\([0-9]*\)): wrapper: starting.*/\1/p' stderr.txt)
case $what in
  leave) exit 0 ;;
  hangup) kill -HUP "$supervisor" ;;
  nohup) kill -HUP "$task" "$supervisor" ;;
esac
wait
)sh";

const std::vector<std::string> FINISHED = {logged("wrapper: task 1 of 1 (TASK) ended with exit status 0, {{.*}}"),
                                           logged("called kalto_finish")};

struct SESSION_CASE {
    const char* name;
    const char* what;  // the script's first word
    std::vector<std::string> slot_args;
    const char* task;       // kalto_task's words
    bool finishes;          // the job runs to its end (else it ends as at the client's loss)
    std::vector<std::string> ending;  // the supervisor's lines after the task's start
};

void PrintTo(const SESSION_CASE& c, std::ostream* os) { *os << c.name; }

class SessionEnding : public SupervisorJob, public ::testing::WithParamInterface<SESSION_CASE> {};

TEST_P(SessionEnding, TheTaskOutlivesTheShellUnlessTheSupervisorIsHungUp)
{
    if (!platform::process_capabilities().signal_deaths) GTEST_SKIP() << "no hangup signal on this system";
    const SESSION_CASE& c = GetParam();
    if (!file_exists("/usr/bin/setsid") || !file_exists("/bin/bash")) GTEST_SKIP() << "no setsid or bash here";
    write_job(task(c.task));
    const char* progress = "0 3.500000\n";
    write_file(slot_.file("wrapper_checkpoint.txt"), progress);
    const std::string script = logs_.file("session.sh");
    write_file(script, SESSION_SCRIPT);
    const std::string client_pid = logs_.file("client_pid");
    std::vector<std::string> args = {"-w", "/bin/bash", script, c.what, client_pid, e2e::program("kalto_slot")};
    std::vector<std::string> slot_args = c.slot_args;
    slot_args.insert(slot_args.begin(), {"--events-after", "task_pid"});
    for (const std::string& word : slot_command(slot_args)) args.push_back(word);
    ASSERT_EQ(e2e::run("/usr/bin/setsid", args, slot_.path(), output_path(), slot_timeout_ + 20), 0) << messages();
    const uint32_t client = static_cast<uint32_t>(std::strtoul(read_file(client_pid).c_str(), nullptr, 10));
    ASSERT_NE(client, 0u);
    // The leader may have gone before the client: its end is waited for by its own id.
    const bool client_gone = process_gone(client, slot_timeout_ + 20);
    if (!client_gone) (void)platform::terminate_process_id(client);
    ASSERT_TRUE(client_gone) << messages();

    const std::string log = read_file(log_path());
    EXPECT_NE(log.find("\"exit\":0,"), std::string::npos) << log << messages();
    std::vector<std::string> expected = {
        logged("wrapper: starting"),
        logged("wrapper: an earlier run completed 0 of 1 tasks (3.50 CPU seconds); going on with task 1 (TASK)"),
        logged("wrapper: running TASK (" + std::string(c.task) + ")")};
    expected.insert(expected.end(), c.ending.begin(), c.ending.end());
    EXPECT_TRUE(messages_match(expected));
    EXPECT_EQ(has("kalto_finish_called"), c.finishes) << messages();
    ASSERT_TRUE(has("task_pid"));
    EXPECT_TRUE(process_gone(pid_in("task_pid"), 10)) << "the task still runs";
    if (!c.finishes) {
        EXPECT_EQ(read_file(slot_.file("wrapper_checkpoint.txt")), progress);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionEnding,
    ::testing::Values(
        SESSION_CASE{"LeaderLeavesWhileSuspended",
                     "leave",
                     {"--event", "1:suspend", "--event", "6:resume"},
                     "--pid-file task_pid --sleep 3",
                     true,
                     {logged("wrapper: suspending at the client's request"),
                      logged("wrapper: resuming at the client's request"), FINISHED[0], FINISHED[1]}},
        SESSION_CASE{"SupervisorHungUp",
                     "hangup",
                     {},
                     "--pid-file task_pid --sleep 60",
                     false,
                     {logged("wrapper: SIGHUP: the client's terminal or session is gone; ending the job")}},
        SESSION_CASE{"IgnoredHangupStaysIgnored", "nohup", {}, "--pid-file task_pid --sleep 3", true, FINISHED}),
    [](const ::testing::TestParamInfo<SESSION_CASE>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace supervisor_e2e
