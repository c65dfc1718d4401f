// Files of the slot that a task makes into something else than a plain file: a FIFO or a device where the
// supervisor reads holds nothing up and hides no wish of the client, packing takes plain files of the slot only
// and within the job's disk bound, a quit stops a long packing, and no first start leaves a progress file without
// its list of the names that were there before.
#include "special_files.h"
#include "supervisor_job.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace supervisor_e2e {
namespace {

using testing_support::HOST_FILES;

// How often `text` holds `part`.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The line of `text` that holds `part`; empty when none does.
std::string line_with(const std::string& text, const std::string& part)
{
    const size_t at = text.find(part);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start);
}

class SlotFiles : public SupervisorJob {
protected:
    // Starts the job, waits for the client's first report of the running task, lets `make` change the slot, then
    // writes "go" (which the tasks here wait for) and waits for the end. The exit status, -1 when the job did not
    // start.
    int run_changing_the_slot(const std::function<void()>& make, const std::vector<std::string>& slot_args = {})
    {
        return run_job_released_by_first_report(make, slot_args);
    }

    HOST_FILES special_{slot_.path()};
};

struct SPECIAL_CASE {
    const char* name;
    const char* link_target;  // null: a FIFO
    const char* kind;         // as the message names it
};

void PrintTo(const SPECIAL_CASE& c, std::ostream* os) { *os << c.name; }

class FractionFile : public SlotFiles, public ::testing::WithParamInterface<SPECIAL_CASE> {};

// A FIFO would hold the supervisor in its open for ever, /dev/zero in its read; either way the client would get no
// report and its quit would be ignored. The file counts as missing, is named once, and the quit ends the job.
TEST_P(FractionFile, ThatIsNoPlainFileHoldsNothingUp)
{
    const SPECIAL_CASE& c = GetParam();
    slot_timeout_ = 90;
    write_job(task("--wait-for never", "  <fraction_done_filename>frac</fraction_done_filename>\n"));
    size_t reports_before = 0;
    const int status = run_changing_the_slot(
        [&] {
            // The launch has deleted any fraction file; the task's stand-in makes its own now.
            ASSERT_TRUE(c.link_target ? special_.link("frac", c.link_target) : special_.fifo("frac"));
            reports_before = statuses().size();
            write_file(slot_.file("made"), "");
        },
        {"--event", "3:quit", "--events-after", "made"});
    EXPECT_EQ(status, 0) << messages();
    EXPECT_FALSE(has("kalto_finish_called"));
    EXPECT_GT(statuses().size(), reports_before) << "no report after the file was made";
    EXPECT_EQ(count_of(messages(), std::string(" frac is ") + c.kind + ", not a plain file; taken as missing\n"), 1u)
        << messages();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FractionFile,
                         ::testing::Values(SPECIAL_CASE{"Fifo", nullptr, "a pipe"},
                                           SPECIAL_CASE{"LinkToDevZero", "/dev/zero", "a device"}),
                         [](const ::testing::TestParamInfo<SPECIAL_CASE>& info) { return info.param.name; });

// A folder in the progress file's place takes no checkpoint: named once, not retried for seconds at each one.
TEST_F(SlotFiles, FolderInThePlaceOfTheProgressFileIsNamedOnce)
{
    std::filesystem::create_directory(slot_.file("wrapper_checkpoint.txt"));
    write_job(task("--checkpoint cp --sleep 1.5 --checkpoint cp", "  <checkpoint_filename>cp</checkpoint_filename>\n") +
              task("--stdout second"));
    ASSERT_EQ(run_job(), 0) << messages();
    // Each task's end would write the file: at least two attempts.
    EXPECT_EQ(count_of(messages(), "checkpoint not written: "), 1u) << messages();
    EXPECT_EQ(count_of(messages(), "checkpoint not written: wrapper_checkpoint.txt: a folder stands in its place\n"),
              1u)
        << messages();
}

class StdinFile : public SlotFiles, public ::testing::WithParamInterface<SPECIAL_CASE> {};

// The supervisor opens the task's input: a FIFO that nobody writes would hold it in that open. The task reads the
// null device instead, and the job goes on.
TEST_P(StdinFile, ThatIsNoPlainFileGivesTheTaskTheNullDevice)
{
    const SPECIAL_CASE& c = GetParam();
    slot_timeout_ = 90;
    if (c.link_target) {
        ASSERT_TRUE(special_.link("input", c.link_target));
    } else if (std::string(c.kind) == "a folder") {
        std::filesystem::create_directory(slot_.file("input"));
    } else {
        ASSERT_TRUE(special_.fifo("input"));
    }
    write_job(task("--read-stdin --stdout read",
                   "  <stdin_filename>input</stdin_filename>\n"
                   "  <stdout_filename>out.txt</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("out.txt"), "read\n");
    EXPECT_EQ(
        count_of(messages(),
                 std::string("stdin file input is ") + c.kind + ", not a plain file; the task reads the null device\n"),
        1u)
        << messages();
}

INSTANTIATE_TEST_SUITE_P(Kinds, StdinFile,
                         ::testing::Values(SPECIAL_CASE{"Fifo", nullptr, "a pipe"},
                                           SPECIAL_CASE{"Folder", nullptr, "a folder"}),
                         [](const ::testing::TestParamInfo<SPECIAL_CASE>& info) { return info.param.name; });

// What a task (or an earlier run's) can leave at a name that the supervisor opens for writing: a FIFO would hold
// that open for good, a link have the lines land where it points, a folder refuse them. No such open waits or
// follows the link: a name of the supervisor's own is cleared, a stream of the task's goes to the null device,
// each with one line, and the job ends well.
struct AT_A_NAME {
    const char* case_name;
    const char* name;     // the name in the slot
    const char* made;     // "fifo", "loop" (a link to itself), "outside" (a link to a file outside) or "folder"
    const char* line;     // what the supervisor says, once
};

void PrintTo(const AT_A_NAME& c, std::ostream* os) { *os << c.case_name; }

class NameWritten : public SlotFiles, public ::testing::WithParamInterface<AT_A_NAME> {};

TEST_P(NameWritten, HoldsNothingUpAndIsNeverWrittenThrough)
{
    const AT_A_NAME& c = GetParam();
    const std::string made = c.made;
    const bool windows = platform::file_capabilities().names_fold;
    if (windows && made == "fifo") GTEST_SKIP() << "no FIFO in a Windows slot";
    if (windows && made == "loop") GTEST_SKIP() << "Wine neither lists nor opens a host's link loop";
    const std::string line = c.line;
    if (!platform::file_capabilities().deletes_links_themselves && made != "folder" &&
        line.find("; removed\n") != std::string::npos)
        GTEST_SKIP() << "a delete of a host's link under Wine reaches its target: the name is refused instead "
                        "(the durable write's own test)";
    slot_timeout_ = 90;
    write_file(logs_.file("victim.txt"), "untouched\n");
    if (made == "fifo") {
        ASSERT_TRUE(special_.fifo(c.name));
    } else if (made == "loop") {
        ASSERT_TRUE(special_.link(c.name, c.name));
    } else if (made == "outside") {
        ASSERT_TRUE(special_.link(c.name, testing_support::host_path(logs_.file("victim.txt"))));
    } else {
        std::filesystem::create_directory(slot_.file(c.name));
    }
    write_job(task("--stdout out --stderr err", "  <stdout_filename>out.txt</stdout_filename>\n"
                                                "  <stderr_filename>err.txt</stderr_filename>\n") +
              task("--stdout second", "  <stdout_filename>second.txt</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("second.txt"), "second\n") << messages();
    EXPECT_EQ(read_file(logs_.file("victim.txt")), "untouched\n");
    EXPECT_EQ(count_of(messages(), std::string(" ") + c.line), 1u) << messages();
    // Neither waited for as a lock held elsewhere nor taken for a slot that cannot be written.
    EXPECT_EQ(messages().find(" Can't "), std::string::npos) << messages();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NameWritten,
    ::testing::Values(
        AT_A_NAME{"StdoutFifo", "out.txt", "fifo",
                  "stdout file out.txt is a pipe, not a plain file; the task's output goes to the null device\n"},
        AT_A_NAME{"StdoutLinkOutside", "out.txt", "outside",
                  "stdout file out.txt is a link, not a plain file; the task's output goes to the null device\n"},
        AT_A_NAME{"StderrFifo", "err.txt", "fifo",
                  "stderr file err.txt is a pipe, not a plain file; the task's error goes to the null device\n"},
        AT_A_NAME{"StderrLinkLoop", "err.txt", "loop",
                  "stderr file err.txt is a link, not a plain file; the task's error goes to the null device\n"},
        AT_A_NAME{"StandardErrorFifo", "stderr.txt", "fifo", "stderr.txt was a pipe, not a plain file; removed\n"},
        AT_A_NAME{"StandardErrorLinkOutside", "stderr.txt", "outside",
                  "stderr.txt was a link, not a plain file; removed\n"},
        AT_A_NAME{"LockfileFifo", "kalto_lockfile", "fifo", "kalto_lockfile was a pipe, not a plain file; removed\n"},
        AT_A_NAME{"LockfileLinkLoop", "kalto_lockfile", "loop",
                  "kalto_lockfile was a link, not a plain file; removed\n"},
        AT_A_NAME{"LockfileFolder", "kalto_lockfile", "folder",
                  "kalto_lockfile was a folder, not a plain file; removed\n"},
        AT_A_NAME{"ProgressWorkFileLinkOutside", "wrapper_checkpoint_temp.txt", "outside",
                  "wrapper_checkpoint_temp.txt was a link, not a plain file; removed\n"}),
    [](const ::testing::TestParamInfo<AT_A_NAME>& info) { return info.param.case_name; });

// A restart reads the record of the earlier run's processes before its first task: a FIFO in its place, which a
// task of the earlier run can leave there, would hold the restart in that open for good.
TEST_F(SlotFiles, RecordOfTheEarlierRunThatIsAFifoHoldsNoRestart)
{
    slot_timeout_ = 90;
    ASSERT_TRUE(special_.fifo("kalto_run_processes"));
    write_job(task("--stdout ran", "  <stdout_filename>ran.txt</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("ran.txt"), "ran\n");
    EXPECT_EQ(count_of(messages(), " kalto_run_processes is a pipe, not a plain file; taken as missing\n"), 1u)
        << messages();
}

// The supervisor writes its progress file and its list of the first start's names through temporary files; a FIFO
// that a task left at such a name would hold the write in its open, waiting for a reader that never comes. The
// names are the supervisor's own: the FIFOs go, and the files are written.
TEST_F(SlotFiles, FifoInThePlaceOfATemporaryFileHoldsNoWrite)
{
    // A Windows slot holds no FIFO. One made on Wine's host can be neither deleted nor renamed by a Windows
    // program (error 87): there the job ends at the rename with status 1, not held, but not written either.
    if (platform::file_capabilities().names_fold) GTEST_SKIP() << "no FIFO in a Windows slot";
    slot_timeout_ = 90;
    ASSERT_TRUE(special_.fifo("wrapper_checkpoint_temp.txt"));
    ASSERT_TRUE(special_.fifo("initial_file_list_temp"));
    write_job(task("--checkpoint cp", "  <checkpoint_filename>cp</checkpoint_filename>\n") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n</zip_output>\n");
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt").substr(0, 2), "1 ") << messages();
    EXPECT_TRUE(has("initial_file_list")) << messages();
    EXPECT_FALSE(has("wrapper_checkpoint_temp.txt"));
    EXPECT_FALSE(has("initial_file_list_temp"));
}

// A pattern that takes every name: what the task made as links, a FIFO or a folder stays out, each named once, and
// so do the lockfile and the lists of the supervisor, whatever the pattern says.
TEST_F(SlotFiles, PackingTakesPlainFilesOfTheSlotOnly)
{
    slot_timeout_ = 90;
    write_file(logs_.file("secret.txt"), "outside the slot\n");
    write_job(task("--wait-for go", "  <stdout_filename>result.dat</stdout_filename>\n") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>.</filename>\n</zip_output>\n");
    ASSERT_EQ(run_changing_the_slot([&] {
                  ASSERT_TRUE(special_.fifo("fifo.dat"));
                  ASSERT_TRUE(special_.link("zero.dat", "/dev/zero"));
                  ASSERT_TRUE(special_.link("outside.dat", testing_support::host_path(logs_.file("secret.txt"))));
                  std::filesystem::create_directory(slot_.file("folder.dat"));
              }),
              0)
        << messages();
    EXPECT_EQ(zip_names(slot_.file("out.zip")), (std::set<std::string>{"go", "result.dat", "stderr.txt"}));
    EXPECT_FALSE(has("temp.zip"));
    const std::string all = messages();
    for (const char* name : {"fifo.dat", "zero.dat", "outside.dat", "folder.dat"}) {
        const std::string line = line_with(all, std::string(" ") + name + " is ");
        EXPECT_NE(line.find(", not a plain file of the slot: not packed"), std::string::npos) << name << "\n" << all;
        EXPECT_EQ(count_of(all, std::string(" ") + name + " is "), 1u) << name;
    }
}

// A file with a second name is not packed: through it a task could carry the client's data, with its secrets, or a
// file from outside the slot into the archive. The client's data stays out under any name, also when a task has
// renamed it.
TEST_F(SlotFiles, PackingTakesNoFileWithASecondNameNorTheClientsDataUnderAnyName)
{
    slot_timeout_ = 90;
    write_file(logs_.file("outside.txt"), "outside the slot\n");
    write_job(task("--wait-for go", "  <stdout_filename>result.dat</stdout_filename>\n") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>^result</filename>\n</zip_output>\n");
    bool linked = true;
    ASSERT_EQ(run_changing_the_slot([&] {
                  std::error_code ec;
                  std::filesystem::create_hard_link(slot_.file("init_data.xml"), slot_.file("result_client"), ec);
                  std::filesystem::create_hard_link(logs_.file("outside.txt"), slot_.file("result_outside"), ec);
                  if (ec) linked = false;
                  write_file(slot_.file("result_own"), "own\n");
              }),
              0)
        << messages();
    if (!linked) GTEST_SKIP() << "no hard links here";
    EXPECT_EQ(zip_names(slot_.file("out.zip")), (std::set<std::string>{"result.dat", "result_own"}));
    const std::string all = messages();
    EXPECT_EQ(count_of(all, " result_client is the client's init_data.xml under another name: not packed\n"), 1u)
        << all;
    EXPECT_EQ(count_of(all, " result_outside has 2 names (hard links), so it may be a file of the client or from "
                            "outside the slot: not packed\n"),
              1u)
        << all;
}

TEST_F(SlotFiles, ClientsDataRenamedByATaskIsNotPacked)
{
    slot_timeout_ = 90;
    write_job(task("--wait-for go") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>^result</filename>\n</zip_output>\n");
    ASSERT_EQ(run_changing_the_slot([&] {
                  std::filesystem::rename(slot_.file("init_data.xml"), slot_.file("result_renamed"));
                  write_file(slot_.file("result_own"), "own\n");
              }),
              0)
        << messages();
    EXPECT_EQ(zip_names(slot_.file("out.zip")), (std::set<std::string>{"result_own"}));
    EXPECT_EQ(count_of(messages(), " result_renamed is the client's init_data.xml under another name: not packed\n"),
              1u)
        << messages();
}

// What stands at the output archive's name counts as the archive an earlier run built only when it is a plain
// file of the slot that opens as an archive. Anything else is named once and replaced by the archive; a folder
// cannot be replaced, and the job fails with its reason before packing instead of ending well without an archive.
struct AT_THE_ARCHIVE {
    const char* case_name;
    const char* made;  // "zero" (a link to /dev/zero), "outside" (a link to a file outside), "fifo", "text" (a
                       // file that is no archive), "folder", "archive" (one that an earlier run built)
    int status;
    int windows_status;  // under Wine, where a host's link to a device takes no rename over it
    const char* line;    // said once; null: nothing
    const char* windows_line = nullptr;  // under Wine, where a host's link shows as what it reaches; null: line
};

void PrintTo(const AT_THE_ARCHIVE& c, std::ostream* os) { *os << c.case_name; }

class ArchiveName : public SlotFiles, public ::testing::WithParamInterface<AT_THE_ARCHIVE> {};

TEST_P(ArchiveName, CountsAsBuiltOnlyWhenItIsAnArchive)
{
    const AT_THE_ARCHIVE& c = GetParam();
    const std::string made = c.made;
    if (platform::file_capabilities().names_fold && made == "fifo") GTEST_SKIP() << "no FIFO in a Windows slot";
    slot_timeout_ = 90;
    write_file(logs_.file("victim.txt"), "untouched\n");
    if (made == "zero") {
        ASSERT_TRUE(special_.link("out.zip", "/dev/zero"));
    } else if (made == "outside") {
        ASSERT_TRUE(special_.link("out.zip", testing_support::host_path(logs_.file("victim.txt"))));
    } else if (made == "fifo") {
        ASSERT_TRUE(special_.fifo("out.zip"));
    } else if (made == "text") {
        write_file(slot_.file("out.zip"), std::string(100000, 'x'));
    } else if (made == "folder") {
        std::filesystem::create_directory(slot_.file("out.zip"));
    } else {
        // The archive of no entries: its end record alone.
        write_file(slot_.file("out.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    }
    write_job(task("--stdout result", "  <stdout_filename>result.dat</stdout_filename>\n") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n</zip_output>\n");
    const int status = platform::file_capabilities().names_fold ? c.windows_status : c.status;
    ASSERT_EQ(run_job(), status) << messages();
    EXPECT_EQ(read_file(logs_.file("victim.txt")), "untouched\n");
    if (status == 0) {
        EXPECT_FALSE(has("temp.zip"));
    }
    const char* line = platform::file_capabilities().names_fold && c.windows_line ? c.windows_line : c.line;
    if (line) {
        EXPECT_EQ(count_of(messages(), std::string(" ") + line), 1u) << messages();
    }
    if (made == "archive") {
        EXPECT_EQ(zip_names(slot_.file("out.zip")), std::set<std::string>{});
        EXPECT_EQ(messages().find("not the output archive"), std::string::npos) << messages();
    } else if (status == 0) {
        EXPECT_EQ(zip_names(slot_.file("out.zip")), std::set<std::string>{"result.dat"});
    } else {
        EXPECT_FALSE(has("kalto_finish_called"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArchiveName,
    ::testing::Values(
        AT_THE_ARCHIVE{"LinkToDevZero", "zero", 0, 1, "out.zip is a link, not the output archive; it is built anew\n",
                       "out.zip is a device, not the output archive; it is built anew\n"},
        AT_THE_ARCHIVE{"LinkOutside", "outside", 0, 0, "out.zip is a link, not the output archive; it is built anew\n"},
        AT_THE_ARCHIVE{"Fifo", "fifo", 0, 0, "out.zip is a pipe, not the output archive; it is built anew\n"},
        AT_THE_ARCHIVE{"NoArchive", "text", 0, 0,
                       "out.zip is a file that is no archive, not the output archive; it is built anew\n"},
        AT_THE_ARCHIVE{"Folder", "folder", 1, 1, "out.zip is a folder, not the output archive; it cannot take one\n"},
        AT_THE_ARCHIVE{"BuiltBefore", "archive", 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<AT_THE_ARCHIVE>& info) { return info.param.case_name; });

// The outputs are held to the job's disk bound: over it the job fails, and no archive is left, whole or partial.
TEST_F(SlotFiles, OutputsOverTheDiskBoundLeaveNoArchive)
{
    slot_timeout_ = 90;
    write_file(logs_.file("init.xml"), "<app_init_data>\n<rsc_disk_bound>1000</rsc_disk_bound>\n</app_init_data>\n");
    write_job(task("--wait-for go") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n</zip_output>\n");
    const int status = run_changing_the_slot(
        [&] {
            write_file(slot_.file("small.dat"), std::string(400, 's'));
            write_file(slot_.file("large.dat"), std::string(700, 'l'));
        },
        {"--init-data", logs_.file("init.xml")});
    EXPECT_EQ(status, 1) << messages();
    EXPECT_NE(messages().find(" output files of 1100 bytes exceed the job's disk bound of 1000 bytes; no output "
                              "archive\n"),
              std::string::npos)
        << messages();
    EXPECT_FALSE(has("out.zip"));
    EXPECT_FALSE(has("temp.zip"));
    EXPECT_FALSE(has("kalto_finish_called"));
}

// Text-like bytes that deflate slowly at the best compression: a packing of them takes seconds.
std::string slow_to_pack(size_t size)
{
    std::string bytes(size, ' ');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('a' + (state >> 16) % 26);
    }
    return bytes;
}

// The client's quit comes once the task has ended, while its large output is being packed: the packing stops,
// leaves neither the archive nor its temporary file, and the job ends as a quit ends it.
TEST_F(SlotFiles, QuitDuringALongPackingEndsTheJob)
{
    slot_timeout_ = 300;
    write_job(task("--wait-for go --pid-file task_done") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n</zip_output>\n");
    const int status = run_changing_the_slot([&] { write_file(slot_.file("big.dat"), slow_to_pack(120u << 20)); },
                                             {"--event", "1:quit", "--events-after", "task_done"});
    EXPECT_EQ(status, 0) << messages();
    EXPECT_FALSE(has("out.zip"));
    EXPECT_FALSE(has("temp.zip"));
    EXPECT_FALSE(has("kalto_finish_called"));
    EXPECT_GE(event_time("quit"), 0) << read_file(log_path());
    // The story says why no archive came.
    EXPECT_EQ(count_of(messages(), " wrapper: quitting at the client's request; packing of out.zip stopped, no output "
                                   "archive\n"),
              1u)
        << messages();
}

// A packing of seconds keeps the client hearing from the job once a second, with all its work done.
TEST_F(SlotFiles, ReportsGoOnWhileALongPackingRuns)
{
    slot_timeout_ = 300;
    write_job(task("--wait-for go") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n</zip_output>\n");
    ASSERT_EQ(run_changing_the_slot([&] { write_file(slot_.file("big.dat"), slow_to_pack(240u << 20)); }), 0)
        << messages();
    const std::string built = line_with(messages(), " wrapper: built out.zip: ");
    const size_t comma = built.rfind(", ");
    ASSERT_NE(comma, std::string::npos) << messages();
    const double packing_seconds = std::strtod(built.c_str() + comma + 2, nullptr);
    if (packing_seconds < 3) GTEST_SKIP() << "the packing took " << packing_seconds << " s only";
    std::vector<double> done_times;
    for (const LOG_LINE& r : statuses())
        if (r.fraction >= 1.0) done_times.push_back(r.time);
    // The end report of the task, then one a second of the packing; a loaded machine may delay some, but they
    // go on through the packing instead of stopping at its start.
    ASSERT_GE(done_times.size(), 3u) << read_file(log_path());
    EXPECT_GE(done_times.back() - done_times.front(), packing_seconds / 2) << read_file(log_path());
}

// The output archive's folder does not exist: its rename is retried for five seconds. Meanwhile the client still
// hears from the job each second and its quit ends the job, instead of both waiting for the retries to give up.
TEST_F(SlotFiles, RetriedRenameKeepsReportingAndMeetsTheQuit)
{
    const struct {
        bool quit;
        int status;
        std::string ending;  // the supervisor's last line
    } cases[] = {
        {true, 0, logged("wrapper: quitting at the client's request")},
        {false, 1, "failed to rename temp.zip: {{.+}}"},
    };
    for (const auto& c : cases) {
        log_name_ = c.quit ? "quit_status.jsonl" : "status.jsonl";
        write_job(task("--pid-file task_done.dat") +
                  "<zip_output>\n  <zipfilename>nowhere/out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n"
                  "</zip_output>\n");
        std::vector<std::string> args;
        // temp.zip stands from the packing's end through the retries of its rename: the quit comes among them.
        if (c.quit) args = {"--event", "1:quit", "--events-after", "temp.zip"};
        ASSERT_EQ(run_job(args), c.status) << messages();
        EXPECT_TRUE(
            messages_match({logged("wrapper: starting"), logged("wrapper: running TASK (--pid-file task_done.dat)"),
                            logged("wrapper: task 1 of 1 (TASK) ended with exit status 0, {{.*}}"), c.ending}));
        EXPECT_FALSE(has("kalto_finish_called"));
        if (!c.quit) {
            size_t done_reports = 0;
            for (const LOG_LINE& r : statuses()) done_reports += r.fraction >= 1.0 ? 1 : 0;
            // The task's end report, then one a second for the five seconds of retries, less what a loaded
            // machine delays.
            EXPECT_GE(done_reports, 3u) << read_file(log_path());
        }
        std::filesystem::remove(slot_.file("wrapper_checkpoint.txt"));
        std::filesystem::remove(slot_.file("initial_file_list"));
        std::filesystem::remove(slot_.file("task_done.dat"));
        std::filesystem::remove(slot_.file("temp.zip"));
        std::filesystem::remove(slot_.file("stderr.txt"));
    }
}

// A restart that finds the progress file without the first start's list. With no task completed (a first start
// cut short between the two writes) nothing that is in the slot now is taken for an output; after a completed task
// the slot holds that task's outputs, so every name that matches is taken, the client's data never.
TEST_F(SlotFiles, RestartWithoutTheFirstStartsList)
{
    const struct {
        const char* progress;
        std::vector<std::string> messages;  // the supervisor's, up to the first task's start
        std::set<std::string> packed;
    } cases[] = {
        {"0 0.000000\n",
         {logged("initial_file_list is missing beside the progress file: every name present now counts as present "
                 "at the first start"),
          logged("wrapper: starting"),
          logged("wrapper: an earlier run completed 0 of 2 tasks (0.00 CPU seconds); going on with task 1 (TASK)"),
          logged("wrapper: running TASK (--pid-file first.dat)"),
          logged("wrapper: task 1 of 2 (TASK) ended with exit status 0, {{.*}}")},
         {"second.dat"}},
        {"1 0.500000\n",
         {logged("initial_file_list is missing beside the progress file of a completed task: every name that matches "
                 "is packed"),
          logged("wrapper: starting"),
          logged("wrapper: an earlier run completed 1 of 2 tasks (0.50 CPU seconds); going on with task 2 (TASK)")},
         {"before.dat", "first.dat", "second.dat"}},
    };
    for (const auto& c : cases) {
        log_name_ = std::string(c.progress, 1) + "_status.jsonl";
        for (const auto& entry : std::filesystem::directory_iterator(slot_.path()))
            if (entry.path().filename() != "init_data.xml") std::filesystem::remove_all(entry.path());
        write_file(slot_.file("wrapper_checkpoint.txt"), c.progress);
        write_file(slot_.file("before.dat"), "there before the first start\n");
        // What the first task made when it ran in the earlier start; with no task completed it counts as there
        // before, as any name the restart finds.
        write_file(slot_.file("first.dat"), "first\n");
        write_job(task("--pid-file first.dat") + task("--pid-file second.dat") +
                  "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$|^init_data</filename>\n"
                  "</zip_output>\n");
        ASSERT_EQ(run_job(), 0) << messages();
        EXPECT_EQ(zip_names(slot_.file("out.zip")), c.packed) << c.progress;
        std::vector<std::string> expected = c.messages;
        for (const char* line : {"wrapper: running TASK (--pid-file second.dat)",
                                 "wrapper: task 2 of 2 (TASK) ended with exit status 0, {{.*}}",
                                 "wrapper: built out.zip: {{.*}}", "called kalto_finish"})
            expected.push_back(logged(line));
        EXPECT_TRUE(messages_match(expected));
    }
}

// The first start ended between its two writes: here the list cannot be put in place (a folder holds its name),
// which ends the program there. No progress file may be left, so the next start is a first start again and packs
// none of the first start's files.
TEST_F(SlotFiles, FirstStartEndedBetweenItsTwoWritesLeavesNoProgressFile)
{
    std::filesystem::create_directories(slot_.file("initial_file_list/inside"));
    write_job(task("--pid-file made.dat") +
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>.</filename>\n</zip_output>\n");
    ASSERT_EQ(run_job(), 1) << messages();
    EXPECT_FALSE(has("wrapper_checkpoint.txt"));
    EXPECT_FALSE(has("made.dat"));

    std::filesystem::remove_all(slot_.file("initial_file_list"));
    log_name_ = "second_status.jsonl";
    ASSERT_EQ(run_job(), 0) << messages();
    const std::set<std::string> packed = zip_names(slot_.file("out.zip"));
    EXPECT_EQ(packed.count("init_data.xml"), 0u);
    EXPECT_EQ(packed.count("job.xml"), 0u);
    EXPECT_EQ(packed.count("made.dat"), 1u);
}

}  // namespace
}  // namespace supervisor_e2e
