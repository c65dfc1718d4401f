// The supervisor program itself, started as a child in a scratch slot: its words reach the job description, and an
// unreadable job or a rejected pattern ends it with the right status and messages.
#include "platform/command_line.h"
#include "platform/process.h"
#include "scratch.h"
#include "platform/errors.h"
#include "task_process.h"
#include "emulator.h"
#include "line_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kalto_version.h"

namespace {

using testing_support::lines_match;
using testing_support::literal_line;
using testing_support::LOG_STAMP;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

// What the system reports for a program that ended with `status`.
int exit_status_seen(int status) { return platform::process_capabilities().full_exit_codes ? status : (status & 0xFF); }

struct RUN {
    int exit_code;
    std::string errors;     // what the supervisor wrote to the slot's stderr.txt
    std::string inherited;  // what reached the standard error it was started with
};

// A file's text with its line ends compared as "\n" (the standard error of the Windows program is a text stream).
std::string plain_text(const std::string& path)
{
    std::string text;
    for (char c : read_file(path)) {
        if (c != '\r') text += c;
    }
    return text;
}

// Runs the supervisor in `slot` with the words after the program's name, as one command-line text.
RUN run_supervisor(const SCRATCH_DIR& slot, const std::string& arguments)
{
    std::string program =
        std::string(KALTO_BIN_DIR) + "/kalto_supervisor" + platform::process_capabilities().program_suffix;
    std::string line = "\"" + program + "\" " + arguments;
    std::string err_path = slot.file("supervisor_err.txt");
    platform::OWNED_STREAM err;
    EXPECT_EQ(platform::open_stream_file(err_path.c_str(), platform::STREAM_APPEND, err), 0);
    platform::PROCESS_SPEC spec;
    spec.program = program.c_str();
    spec.command_line = line.c_str();
    spec.working_dir = slot.path().c_str();
    spec.std_err = err.get();
    spec.idle_priority = false;
    testing_support::TASK_PROCESS child;
    int started = platform::create_process(spec, child.info);
    err.reset();
    EXPECT_EQ(started, 0) << line;
    RUN run{started == 0 ? child.wait() : -1000, "", ""};
    run.errors = plain_text(slot.file("stderr.txt"));
    run.inherited = plain_text(err_path);
    // Even a job that fails before the runtime starts leaves its reason in the slot, and nothing elsewhere.
    EXPECT_EQ(run.inherited, "") << line;
    return run;
}

// Runs the supervisor in the empty folder `dir` with the words after the program's name; its standard output and
// error go to files of `streams`, another folder. The exit code, -1000 when it did not start.
int run_in_empty_folder(const SCRATCH_DIR& dir, const SCRATCH_DIR& streams, const std::string& arguments)
{
    std::string program =
        std::string(KALTO_BIN_DIR) + "/kalto_supervisor" + platform::process_capabilities().program_suffix;
    std::string line = "\"" + program + "\" " + arguments;
    platform::OWNED_STREAM out, err;
    EXPECT_EQ(platform::open_stream_file(streams.file("out.txt").c_str(), platform::STREAM_APPEND, out), 0);
    EXPECT_EQ(platform::open_stream_file(streams.file("err.txt").c_str(), platform::STREAM_APPEND, err), 0);
    platform::PROCESS_SPEC spec;
    spec.program = program.c_str();
    spec.command_line = line.c_str();
    spec.working_dir = dir.path().c_str();
    spec.std_out = out.get();
    spec.std_err = err.get();
    spec.idle_priority = false;
    testing_support::TASK_PROCESS child;
    int started = platform::create_process(spec, child.info);
    out.reset();
    err.reset();
    EXPECT_EQ(started, 0) << line;
    return started == 0 ? child.wait() : -1000;
}

std::string fixture(const char* name) { return read_file(std::string(KALTO_FIXTURES) + "/" + name); }

TEST(SupervisorProgram, EndsWithTheStatusOfAJobItCannotRead)
{
    // A job that cannot be read ends through the runtime's finish, after its reason; a rejected pattern ends at
    // once with the pattern engine's own two lines.
    const std::string cannot_parse = LOG_STAMP + std::string("can't parse job file: ");
    const std::string finish = LOG_STAMP + std::string("called kalto_finish");
    const struct {
        const char* fixture;  // null: no job.xml in the slot
        int status;
        std::vector<std::string> lines;  // the whole of stderr.txt
    } cases[] = {
        {nullptr,
         exit_status_seen(E_FOPEN_FAILED),
         {LOG_STAMP + std::string("can't open job file job.xml"), cannot_parse + "-108", finish}},
        {"ends_in_task.xml", exit_status_seen(E_XML_SYNTAX), {cannot_parse + "-112", finish}},
        {"wrong_root.xml", exit_status_seen(E_XML_SYNTAX), {cannot_parse + "-112", finish}},
        {"rejected_pattern.xml", 1, {"REGEXP ERROR: unterminated ()", literal_line("re_comp_w() failed: -4")}},
    };
    for (const auto& c : cases) {
        SCRATCH_DIR slot;
        if (c.fixture) write_file(slot.file("job.xml"), fixture(c.fixture));
        RUN run = run_supervisor(slot, "--nthreads 2");
        const char* shown = c.fixture ? c.fixture : "no job.xml";
        EXPECT_EQ(run.exit_code, c.status) << shown;
        EXPECT_TRUE(lines_match(run.errors, c.lines)) << shown;
        EXPECT_FALSE(testing_support::file_exists(slot.file("kalto_finish_called"))) << shown;
    }
}

TEST(SupervisorProgram, VersionAndHelpAnswerOnTheStandardOutputAndTouchNothing)
{
    const struct {
        const char* arguments;
        const char* output;  // what the standard output begins with; null: the job runs instead
    } cases[] = {
        {"--version", "kalto_supervisor " KALTO_VERSION "\n"},
        {"--help", "usage: kalto_supervisor [--nthreads N]"},
        // Among other words they are words of the job: it runs, here without a job.xml to read.
        {"--version --nthreads 2", nullptr},
        {"--nthreads 2 --help", nullptr},
    };
    for (const auto& c : cases) {
        SCRATCH_DIR dir, streams;
        int code = run_in_empty_folder(dir, streams, c.arguments);
        std::string out = plain_text(streams.file("out.txt"));
        if (c.output) {
            EXPECT_EQ(code, 0) << c.arguments;
            EXPECT_EQ(out.compare(0, std::strlen(c.output), c.output), 0) << c.arguments << ": " << out;
            EXPECT_EQ(plain_text(streams.file("err.txt")), "") << c.arguments;
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.arguments << ": the folder was written to";
        } else {
            EXPECT_EQ(code, exit_status_seen(E_FOPEN_FAILED)) << c.arguments;
            EXPECT_EQ(out, "") << c.arguments;
            EXPECT_TRUE(lines_match(plain_text(dir.file("stderr.txt")),
                                    {LOG_STAMP + std::string("can't open job file job.xml"),
                                     LOG_STAMP + std::string("can't parse job file: -108"),
                                     LOG_STAMP + std::string("called kalto_finish")}))
                << c.arguments;
        }
    }
}

TEST(SupervisorProgram, ThreadOptionReachesTheJobDescription)
{
    // The value of $NTHREADS shows only through the cut of a value that grows past its buffer with ten digits.
    SCRATCH_DIR slot;
    write_file(slot.file("job.xml"),
               "<job_desc><task><exec_dir>" + std::string(8182, 'g') + "$NTHREADS</exec_dir></task></job_desc>");
    const struct {
        const char* arguments;
        bool cut;
    } cases[] = {
        {"", false},
        {"--nthreads 99", false},
        {"--nthreads 2147483647", true},
        {"x '--nthreads' \"2147483647\" y", true},
        {"--nthreads 2147483647 --nthreads 5", false},
        {"\"--nthreads 2147483647\"", false},
    };
    for (const auto& c : cases) {
        RUN run = run_supervisor(slot, c.arguments);
        // The task names no application, so the job stops at its start, after the cut when there is one.
        std::vector<std::string> expected = {
            LOG_STAMP + std::string("Can't open init data file - running in standalone mode"),
            LOG_STAMP + std::string("wrapper: starting"), "application  missing"};
        if (c.cut) {
            expected.insert(expected.begin(), LOG_STAMP + std::string("TASK::parse(): exec_dir cut to 8191 characters"));
        }
        // Under a user-mode emulator the supervisor also says that it cannot be the subreaper of the job's orphans.
        std::vector<std::string> allowed;
        if (testing_support::test_emulator()) {
            allowed.push_back(LOG_STAMP + std::string("wrapper: no child subreaper here ({{.+}}): the orphans of a "
                                                      "task can leave the job"));
        }
        EXPECT_TRUE(lines_match(run.errors, expected, allowed)) << "[" << c.arguments << "]";
        write_file(slot.file("stderr.txt"), "");
    }
}

TEST(SupervisorProgram, WordsBeyondNinetyNineAreDroppedWithOneMessage)
{
    if (platform::command_line_text() == nullptr) {
        GTEST_SKIP() << "the system hands the program its words already split, so there is no word limit to meet";
    }
    SCRATCH_DIR slot;
    std::string arguments;
    for (int i = 1; i < 120; ++i) arguments += " w" + std::to_string(i);
    RUN run = run_supervisor(slot, arguments);
    EXPECT_EQ(run.exit_code, exit_status_seen(E_FOPEN_FAILED));
    EXPECT_TRUE(lines_match(run.errors, {LOG_STAMP + std::string("command line: 21 words after the first 99 ignored"),
                                         LOG_STAMP + std::string("can't open job file job.xml"),
                                         LOG_STAMP + std::string("can't parse job file: -108"),
                                         LOG_STAMP + std::string("called kalto_finish")}));
}

}  // namespace
