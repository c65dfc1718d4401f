// What kalto_slot says of a program's end: the status with its meaning where the number hides it (a signal, a
// Windows status), the missing finish marker, the marker files without the lockfile; and its version and launch
// failure lines.
#include "supervisor_job.h"

#include "kalto_version.h"

namespace supervisor_e2e {
namespace {

// A program's end under kalto_slot, told on both targets; the test task plays the program.
struct END_CASE {
    const char* name;
    std::vector<std::string> task_args;
    const char* posix_line;    // the summary's status line on POSIX
    const char* windows_line;  // and on Windows
    const char* posix_log;     // what the log's exit line holds after its status (null: nothing of it but the marker)
    const char* windows_log;
};

void PrintTo(const END_CASE& c, std::ostream* os) { *os << c.name; }

class SlotReport : public SupervisorJob, public ::testing::WithParamInterface<END_CASE> {};

TEST_P(SlotReport, StatusLineTellsWhatTheNumberMeans)
{
    const END_CASE& c = GetParam();
    const bool windows = platform::process_capabilities().full_exit_codes;
    std::vector<std::string> args = {"--slot",   slot_.path(), "--no-progress",           "--status-log",
                                     log_path(), "--",         e2e::program("kalto_task")};
    args.insert(args.end(), c.task_args.begin(), c.task_args.end());
    e2e::run(e2e::program("kalto_slot"), args, slot_.path(), output_path(), 120);
    const std::string out = plain_lines(read_file(output_path()));
    // A user-mode emulator tells of the signal that ended the program it ran, on the same output.
    std::vector<testing_support::LINE_PATTERN> allowed;
    if (testing_support::test_emulator()) allowed.push_back("qemu: uncaught target signal {{.+}}");
    EXPECT_TRUE(testing_support::lines_match(
        out,
        {testing_support::literal_line(std::string("kalto_slot: exit status ") +
                                       (windows ? c.windows_line : c.posix_line)),
         "kalto_slot: the program ended without the finish marker", "kalto_slot: marker files: none"},
        allowed));

    const std::string log = read_file(log_path());
    const size_t exit_at = log.find("\"exit\":");
    ASSERT_NE(exit_at, std::string::npos) << log;
    const std::string exit_line = log.substr(exit_at, log.find('\n', exit_at) - exit_at);
    const char* more = windows ? c.windows_log : c.posix_log;
    EXPECT_NE(exit_line.find(std::string(more ? more : "") + ",\"finish_marker\":false}"), std::string::npos)
        << exit_line;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SlotReport,
    ::testing::Values(END_CASE{"PlainCode", {"--exit", "3"}, "3", "3", nullptr, nullptr},
                      // An exit with 139 is an exit, not a death by SIGSEGV, though the platform gives both as 139.
                      END_CASE{"CodeThatLooksLikeASignal", {"--exit", "139"}, "139", "139", nullptr, nullptr},
                      // The supervisor's own small negative codes stay numbers: Linux keeps 144, Windows -112.
                      END_CASE{"SmallNegativeCode", {"--exit", "-112"}, "144", "-112", nullptr, nullptr},
                      END_CASE{"WindowsStatus",
                               {"--exit", "-1073741819"},
                               "5",
                               "-1073741819: 0xC0000005, access violation",
                               nullptr,
                               ",\"ntstatus\":\"0xC0000005\",\"ntstatus_name\":\"access violation\""},
                      // POSIX: SIGABRT; the C runtime on Windows ends an abort with 3.
                      END_CASE{"Abort",
                               {"--abort"},
                               "134: killed by SIGABRT (6)",
                               "3",
                               ",\"signal\":6,\"signal_name\":\"SIGABRT\"",
                               nullptr}),
    [](const ::testing::TestParamInfo<END_CASE>& info) { return std::string(info.param.name); });

using SlotSummary = SupervisorJob;

TEST_F(SlotSummary, LockfileIsNoMarkerAndAFinishedJobMissesNothing)
{
    // After the client's quit the supervisor's lockfile stays in the slot, as it does by design; the summary
    // lists only what tells the ending, and says that the finish marker is missing though the status is 0.
    write_job(task("--pid-file running --sleep 120"));
    ASSERT_EQ(run_job({"--events-after", "running", "--event", "0:quit"}), 0) << messages();
    ASSERT_TRUE(has("kalto_lockfile"));
    std::string out = plain_lines(read_file(output_path()));
    EXPECT_TRUE(testing_support::lines_match(out, {"kalto_slot: exit status 0",
                                                   "kalto_slot: the program ended without the finish marker",
                                                   "kalto_slot: marker files: none"}));

    // The second run's lines follow the first's in the same output file.
    const size_t first_run = out.size();
    write_job(task("--exit 0"));
    log_name_ = "finished_status.jsonl";
    ASSERT_EQ(run_job(), 0) << messages();
    out = plain_lines(read_file(output_path())).substr(first_run);
    EXPECT_TRUE(testing_support::lines_match(
        out, {"kalto_slot: exit status 0", "kalto_slot: marker files: kalto_finish_called"}));
    EXPECT_NE(read_file(log_path()).find(",\"finish_marker\":true}"), std::string::npos) << read_file(log_path());
}

TEST_F(SlotSummary, VersionNamesBothPrograms)
{
    e2e::run(e2e::program("kalto_slot"), {"--version"}, logs_.path(), output_path(), 120);
    EXPECT_EQ(plain_lines(read_file(output_path())),
              "kalto_slot " KALTO_VERSION "\nkalto_supervisor " KALTO_VERSION "\n");
}

TEST_F(SlotSummary, FailedLaunchGivesTheSystemsText)
{
    const std::string missing = slot_.file("no_such_folder/no_such_program");
    EXPECT_EQ(e2e::run(e2e::program("kalto_slot"), {"--slot", slot_.path(), "--no-progress", "--", missing},
                       logs_.path(), output_path(), 120),
              127);
    const std::string out = plain_lines(read_file(output_path()));
    const std::string head = "kalto_slot: can't run " + missing + ": ";
    EXPECT_TRUE(testing_support::lines_match(out, {testing_support::literal_line(head) + "{{.+}}"}));
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string reason = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
    // The system's words, then the number: "No such file or directory (0x2)".
    EXPECT_EQ(reason.find("error "), std::string::npos) << reason;
    EXPECT_NE(reason.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << reason;
    EXPECT_NE(reason.find(" (0x"), std::string::npos) << reason;
}

}  // namespace
}  // namespace supervisor_e2e
