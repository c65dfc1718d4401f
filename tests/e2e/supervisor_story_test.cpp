// What stderr.txt tells of a job, since it is all a project gets back after a failure: each task's end with its
// figures, each wish of the client as the supervisor acts on it, where a restart picks up, the daemons stopped and
// the archives unpacked and built.
#include "supervisor_job.h"

#include <cstdio>
#include <sstream>

namespace supervisor_e2e {
namespace {

using JobStory = SupervisorJob;

std::string fixture(const std::string& name) { return std::string(KALTO_FIXTURES) + "/" + name; }

// The supervisor's own lines of stderr.txt, each without its "HH:MM:SS (PID): " prefix; the tasks' lines and the
// runtime's unprefixed ones are left out.
std::vector<std::string> story_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("): ");
        if (line.size() > 10 && line[2] == ':' && line[5] == ':' && line[9] == '(' && at != std::string::npos)
            lines.push_back(line.substr(at + 3));
    }
    return lines;
}

// The lines that begin with `head`.
std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& head)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.compare(0, head.size(), head) == 0) out.push_back(line);
    return out;
}

// Where the line that begins with `head` stands among `lines`; -1 when none does.
int index_of(const std::vector<std::string>& lines, const std::string& head)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, head.size(), head) == 0) return static_cast<int>(i);
    return -1;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The figures of a task's end line: "wrapper: task K of N (PROGRAM) ended with exit status S, C CPU seconds,
// W wall seconds". False when the line does not read so.
struct TASK_END {
    int status = -1;
    double cpu = -1;
    double wall = -1;
};
bool read_task_end(const std::string& line, TASK_END& end)
{
    size_t at = line.find(") ended with exit status ");
    if (at == std::string::npos) return false;
    return std::sscanf(line.c_str() + at, ") ended with exit status %d, %lf CPU seconds, %lf wall seconds", &end.status,
                       &end.cpu, &end.wall) == 3;
}

TEST_F(JobStory, RunThroughTellsTheArchivesEachTaskEndAndTheDaemonStopped)
{
    write_file(slot_.file("inputs.zip"), read_file(fixture("inputs.zip")));
    const std::string program = e2e::program("kalto_task");
    // The daemon sleeps far longer than the job can take, so its end is the supervisor's stop also where other work
    // leaves the idle-class tasks almost no processor (a 0.3 s burn has taken two minutes there).
    write_job("<unzip_input><zipfilename>inputs.zip</zipfilename></unzip_input>\n"
              "<zip_output><zipfilename>out.zip</zipfilename><filename>\\.dat$</filename></zip_output>\n" +
              daemon("--sleep 600") + task("--burn 0.3") +
              task("--sleep 1 --stdout done", "  <stdout_filename>second.dat</stdout_filename>\n") + task("--exit 0"));
    ASSERT_EQ(run_job(), 0) << messages();

    const std::vector<std::string> lines = story_lines(slot_file("stderr.txt"));
    const std::vector<std::string> story = {
        "wrapper: unpacked inputs.zip: 1 entry, 23 bytes",
        "wrapper: task 1 of 3 (" + program + ") ended with exit status 0, ",
        "wrapper: task 2 of 3 (" + program + ") ended with exit status 0, ",
        "wrapper: task 3 of 3 (" + program + ") ended with exit status 0, ",
        "wrapper: daemon 1 (" + program + ") stopped",
        "wrapper: built out.zip: 1 entry, ",
    };
    int last = -1;
    for (const std::string& head : story) {
        ASSERT_EQ(lines_with(lines, head).size(), 1u) << head << "\n" << joined(lines);
        const int at = index_of(lines, head);
        EXPECT_GT(at, last) << head << " out of order\n" << joined(lines);
        last = at;
    }
    // Where the system keeps no orphans below the supervisor (an old kernel, an emulator), the log says so once.
    const std::string no_subreaper = "wrapper: no child subreaper here (";
    EXPECT_EQ(lines_with(lines, no_subreaper).size(), platform::child_subreaper_error() != 0 ? 1u : 0u)
        << joined(lines);
    // Nothing else new: the launches, the start and the finish were there before.
    size_t others = 0;
    for (const std::string& line : lines)
        if (line.find("wrapper: running ") != 0 && line != "wrapper: starting" && line != "called kalto_finish" &&
            line.compare(0, no_subreaper.size(), no_subreaper) != 0)
            ++others;
    EXPECT_EQ(others, story.size()) << joined(lines);

    // The CPU figures add up to what the progress file holds at the end, and the sleeping task's wall time
    // shows its second of sleep.
    double cpu_sum = 0;
    for (int k = 1; k <= 3; ++k) {
        TASK_END end;
        ASSERT_TRUE(read_task_end(lines_with(lines, story[static_cast<size_t>(k)])[0], end)) << joined(lines);
        EXPECT_EQ(end.status, 0);
        EXPECT_GE(end.cpu, 0);
        EXPECT_GE(end.wall, 0);
        if (k == 2) {
            EXPECT_GE(end.wall, 0.95) << joined(lines);
        }
        cpu_sum += end.cpu;
    }
    std::int32_t tasks = 0;
    double cpu = 0;
    ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2);
    EXPECT_EQ(tasks, 3);
    EXPECT_NEAR(cpu_sum, cpu, 0.02) << joined(lines);

    const std::string built = lines_with(lines, story.back())[0];
    double bytes = -1, seconds = -1;
    ASSERT_EQ(std::sscanf(built.c_str(), "wrapper: built out.zip: 1 entry, %lf bytes, %lf seconds", &bytes, &seconds),
              2)
        << built;
    EXPECT_EQ(bytes, static_cast<double>(read_file(slot_.file("out.zip")).size()));
    EXPECT_GE(seconds, 0);
}

// A task's end line tells what ended it beside its status: the signal it died of, or on Windows the exception
// its code names; an exit of its own gets the status alone.
struct END_LINE_CASE {
    const char* name;
    const char* task;
    const char* posix;    // what follows "ended with exit status " on POSIX
    const char* windows;  // and on Windows
};

void PrintTo(const END_LINE_CASE& c, std::ostream* os) { *os << c.name; }

class TaskEndLine : public SupervisorJob, public ::testing::WithParamInterface<END_LINE_CASE> {};

TEST_P(TaskEndLine, TellsWhatEndedTheTask)
{
    const END_LINE_CASE& c = GetParam();
    write_job(task(c.task));
    (void)run_job();
    const bool windows = platform::process_capabilities().full_exit_codes;
    const std::string head = "wrapper: task 1 of 1 (" + e2e::program("kalto_task") + ") ended with exit status " +
        (windows ? c.windows : c.posix);
    const std::vector<std::string> lines = story_lines(slot_file("stderr.txt"));
    ASSERT_EQ(lines_with(lines, head).size(), 1u) << head << "\n" << joined(lines);
    // Then the figures, as after any end.
    double cpu = -1, wall = -1;
    EXPECT_EQ(std::sscanf(lines_with(lines, head)[0].c_str() + head.size(), "%lf CPU seconds, %lf wall seconds", &cpu,
                          &wall),
              2)
        << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Story, TaskEndLine,
    ::testing::Values(END_LINE_CASE{"Abort", "--abort", "134, killed by SIGABRT (6), ", "3, "},
                      // A Windows code of the system's own (an access violation) ends the low 8 bits elsewhere.
                      END_LINE_CASE{"ExceptionCode", "--exit -1073741819", "5, ",
                                    "-1073741819, Access Violation (0xC0000005), "},
                      END_LINE_CASE{"OwnExit", "--exit 3", "3, ", "3, "}),
    [](const ::testing::TestParamInfo<END_LINE_CASE>& info) { return std::string(info.param.name); });

// A time limit ends every process of the job, the daemons too: the supervisor ended them, and the daemon's line
// at the job's end says it was stopped, not what its kill left.
TEST_F(JobStory, ADaemonEndedAtATimeLimitIsToldAsStopped)
{
    const std::string program = e2e::program("kalto_task");
    write_job(daemon("--pid-file daemon_pid --sleep 600") +
              task("--wait-for daemon_pid --sleep 600", "  <time_limit>2</time_limit>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    const std::vector<std::string> lines = story_lines(slot_file("stderr.txt"));
    EXPECT_EQ(lines_with(lines, "wrapper: daemon 1 (" + program + ") stopped").size(), 1u) << joined(lines);
    EXPECT_TRUE(lines_with(lines, "wrapper: daemon 1 (" + program + ") had ended").empty()) << joined(lines);
    ASSERT_TRUE(has("daemon_pid"));
    EXPECT_TRUE(process_gone(pid_in("daemon_pid"), 10));
}

TEST_F(JobStory, SuspensionAndResumptionAreToldOnceEachBeforeTheTaskEnds)
{
    // The task waits for the test to release it after the resumption has been told, so its end comes last
    // however slow the machine.
    write_job(task("--pid-file running --wait-for go"));
    platform::OWNED_PROCESS slot =
        start_job({"--events-after", "running", "--event", "0:suspend", "--event", "2:resume"});
    ASSERT_TRUE(slot.valid());
    EXPECT_TRUE(e2e::wait_for_file(slot_.file("stderr.txt"), "wrapper: resuming at the client's request", 120))
        << messages();
    write_file(slot_.file("go"), "");
    ASSERT_EQ(e2e::finish(std::move(slot), slot_timeout_ + 20), 0) << messages();

    const std::vector<std::string> lines = story_lines(slot_file("stderr.txt"));
    const int suspended = index_of(lines, "wrapper: suspending at the client's request");
    const int resumed = index_of(lines, "wrapper: resuming at the client's request");
    const int ended = index_of(lines, "wrapper: task 1 of 1 (");
    EXPECT_EQ(lines_with(lines, "wrapper: suspending").size(), 1u) << joined(lines);
    EXPECT_EQ(lines_with(lines, "wrapper: resuming").size(), 1u) << joined(lines);
    EXPECT_GE(suspended, 0) << joined(lines);
    EXPECT_GT(resumed, suspended) << joined(lines);
    EXPECT_GT(ended, resumed) << joined(lines);
}

// The client's endings: the wish is told, and the running task is not told as ended, for it did not end by itself.
struct WISH_CASE {
    const char* name;
    std::vector<std::string> slot_args;
    const char* line;
};

void PrintTo(const WISH_CASE& c, std::ostream* os) { *os << c.name; }

class ClientWishStory : public SupervisorJob, public ::testing::WithParamInterface<WISH_CASE> {};

TEST_P(ClientWishStory, TheWishIsToldOnce)
{
    write_job(task("--pid-file running --sleep 120"));
    std::vector<std::string> args = {"--events-after", "running"};
    args.insert(args.end(), GetParam().slot_args.begin(), GetParam().slot_args.end());
    ASSERT_EQ(run_job(args), 0) << messages();
    const std::vector<std::string> lines = story_lines(slot_file("stderr.txt"));
    EXPECT_EQ(lines_with(lines, GetParam().line).size(), 1u) << joined(lines);
    EXPECT_EQ(index_of(lines, "wrapper: task 1 of 1 ("), -1) << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClientWishStory,
    ::testing::Values(WISH_CASE{"Quit", {"--event", "0:quit"}, "wrapper: quitting at the client's request"},
                      WISH_CASE{"Abort", {"--event", "0:abort"}, "wrapper: aborting at the client's request"},
                      WISH_CASE{"Vanishes", {"--client-pid", "--event", "0:vanish"}, "wrapper: the client is gone"}),
    [](const ::testing::TestParamInfo<WISH_CASE>& info) { return std::string(info.param.name); });

TEST_F(JobStory, RestartTellsWhatAnEarlierRunCompletedAndWhereItGoesOn)
{
    // The first run ends by the client's quit while the second task waits; the restart goes on with it.
    write_job(task("--exit 0") + task("--pid-file second_running --wait-for go") + task("--exit 0"));
    ASSERT_EQ(run_job({"--events-after", "second_running", "--event", "0:quit"}), 0) << messages();
    const std::vector<std::string> first = story_lines(slot_file("stderr.txt"));
    ASSERT_EQ(lines_with(first, "wrapper: task 1 of 3 (").size(), 1u) << joined(first);
    ASSERT_EQ(lines_with(first, "wrapper: quitting at the client's request").size(), 1u) << joined(first);
    EXPECT_EQ(index_of(first, "wrapper: an earlier run"), -1) << "a first start told as a restart\n" << joined(first);
    std::int32_t tasks = 0;
    double cpu = 0;
    ASSERT_EQ(std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu), 2);
    ASSERT_EQ(tasks, 1);

    write_file(slot_.file("go"), "");
    log_name_ = "restart_status.jsonl";
    ASSERT_EQ(run_job(), 0) << messages();
    std::vector<std::string> all = story_lines(slot_file("stderr.txt"));
    const std::vector<std::string> second(all.begin() + static_cast<std::ptrdiff_t>(first.size()), all.end());
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "wrapper: an earlier run completed 1 of 3 tasks (%.2f CPU seconds); going on with task 2 (%s)", cpu,
                  e2e::program("kalto_task").c_str());
    EXPECT_EQ(lines_with(second, expected).size(), 1u) << expected << "\n" << joined(second);
    EXPECT_EQ(index_of(second, "wrapper: task 1 of 3 ("), -1) << joined(second);
    EXPECT_GT(index_of(second, "wrapper: task 3 of 3 ("), index_of(second, "wrapper: task 2 of 3 (")) << joined(second);

    // A job that is done already has nothing to go on with.
    std::remove(slot_.file("kalto_finish_called").c_str());
    log_name_ = "last_status.jsonl";
    ASSERT_EQ(run_job(), 0) << messages();
    all = story_lines(slot_file("stderr.txt"));
    const std::vector<std::string> done = lines_with(all, "wrapper: an earlier run completed 3 of 3 tasks (");
    ASSERT_EQ(done.size(), 1u) << joined(all);
    EXPECT_NE(done[0].find("); no task is left to run"), std::string::npos) << joined(all);
}

}  // namespace
}  // namespace supervisor_e2e
