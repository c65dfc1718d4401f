// The supervisor's progress file: what a restart reads back from each kind of content, the exact line a write
// leaves, and that a write that cannot finish keeps the previous file.
#include "durable_faults.h"
#include "line_check.h"
#include "scratch.h"
#include "platform/errors.h"
#include "supervisor/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using testing_support::file_exists;
using testing_support::lines_match;
using testing_support::LOG_STAMP;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

// The progress file is named relative to the working directory, so each test works inside its own folder.
class SupervisorCheckpoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    SCRATCH_DIR dir_;
    std::filesystem::path previous_;
};

TEST_F(SupervisorCheckpoint, ReadTakesBothNumbersOrNeither)
{
    const struct {
        const char* content;  // null: no file
        int result;
        int tasks;
        double cpu;
        bool rejected = false;  // the CPU time is out of range: one message
    } cases[] = {
        {nullptr, E_FOPEN_FAILED, 0, 0},
        {"2 15.25", 0, 2, 15.25},
        {"1 1234.500000\n", 0, 1, 1234.5},
        {"3 7.5 and whatever follows\nmore lines\n", 0, 3, 7.5},
        {"abc", 0, 0, 0},
        {"4", 0, 0, 0},  // one number alone is not a checkpoint
        {"", 0, 0, 0},
        {"-1 2.5\n", 0, -1, 2.5},
        // A CPU time that no write of ours leaves makes the whole file unreadable.
        {"1 nan\n", 0, 0, 0, true},
        {"1 inf\n", 0, 0, 0, true},
        {"1 -inf\n", 0, 0, 0, true},
        {"1 -50\n", 0, 0, 0, true},
        {"1 -0.000001\n", 0, 0, 0, true},
        {"1 1e308\n", 0, 0, 0, true},
        {"1 10000000001\n", 0, 0, 0, true},
        {"1 9999999999.5\n", 0, 1, 9999999999.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        std::filesystem::remove(SUPERVISOR_CHECKPOINT_FILE);
        if (c.content) write_file(SUPERVISOR_CHECKPOINT_FILE, c.content);
        std::int64_t tasks = 99;
        double cpu = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_supervisor_checkpoint(tasks, cpu), c.result);
        const std::string messages = testing::internal::GetCapturedStderr();
        if (c.rejected) {
            EXPECT_TRUE(lines_match(messages,
                                    {LOG_STAMP +
                                     std::string("Checkpoint file: CPU time out of range, "
                                                 "file ignored")}));
        } else {
            EXPECT_EQ(messages, "");
        }
        EXPECT_EQ(tasks, c.tasks);
        EXPECT_EQ(cpu, c.cpu);
    }
}

TEST_F(SupervisorCheckpoint, WriteReplacesTheFileWholeAndLeavesNoWorkFile)
{
    write_file(SUPERVISOR_CHECKPOINT_FILE, "0 0.000000\nan older, longer content that must not survive\n");
    write_supervisor_checkpoint(1, 1234.5);
    EXPECT_EQ(read_file(SUPERVISOR_CHECKPOINT_FILE), "1 1234.500000\n");
    EXPECT_FALSE(file_exists(SUPERVISOR_CHECKPOINT_TEMP));

    write_supervisor_checkpoint(2, 0.0000004);
    EXPECT_EQ(read_file(SUPERVISOR_CHECKPOINT_FILE), "2 0.000000\n");
    std::int64_t tasks = 0;
    double cpu = 1;
    EXPECT_EQ(read_supervisor_checkpoint(tasks, cpu), 0);
    EXPECT_EQ(tasks, 2);
    EXPECT_EQ(cpu, 0);
}

TEST_F(SupervisorCheckpoint, FirstWriteCreatesTheFile)
{
    write_supervisor_checkpoint(0, 0.0);
    EXPECT_EQ(read_file(SUPERVISOR_CHECKPOINT_FILE), "0 0.000000\n");
}

TEST_F(SupervisorCheckpoint, WriteThatCannotFinishKeepsThePreviousFile)
{
    write_file(SUPERVISOR_CHECKPOINT_FILE, "1 10.000000\n");
    // A folder with a file in it in the work file's place: it cannot be removed, so the line cannot be written.
    std::filesystem::create_directory(SUPERVISOR_CHECKPOINT_TEMP);
    write_file(std::string(SUPERVISOR_CHECKPOINT_TEMP) + "/inside", "");
    testing::internal::CaptureStderr();
    write_supervisor_checkpoint(2, 20.0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(SUPERVISOR_CHECKPOINT_FILE), "1 10.000000\n");
    // One line, naming the file and the reason.
    EXPECT_TRUE(lines_match(messages,
                            {LOG_STAMP +
                             std::string("checkpoint not written: wrapper_checkpoint_temp.txt: "
                                         "{{.+}}")}));

    // Once the obstacle is gone the next write goes through: the failed one left no critical section open that
    // would hold back the runtime.
    std::filesystem::remove_all(SUPERVISOR_CHECKPOINT_TEMP);
    write_supervisor_checkpoint(2, 20.0);
    EXPECT_EQ(read_file(SUPERVISOR_CHECKPOINT_FILE), "2 20.000000\n");
}

// Each step of the replace that fails leaves the previous file and no work file, in one line that names the file
// of that step and the reason.
TEST_F(SupervisorCheckpoint, EachFailedStepKeepsThePreviousFileAndSaysWhy)
{
    using testing_support::failing_durable_calls;
    const struct {
        DURABLE_STEP step;
        bool written;      // the write counts as done
        const char* line;  // the pattern of the line's text after its prefix
    } cases[] = {
        {DURABLE_STEP::WRITE, false, "checkpoint not written: wrapper_checkpoint_temp.txt: No space left on device"},
        {DURABLE_STEP::FLUSH, false, "checkpoint not written: wrapper_checkpoint_temp.txt: {{.+}}"},
        {DURABLE_STEP::CLOSE, false, "checkpoint not written: wrapper_checkpoint_temp.txt: No space left on device"},
        {DURABLE_STEP::RENAME, false, "checkpoint not written: wrapper_checkpoint.txt: {{.+}}"},
        // The new file is in place already: only its name might not survive a power loss.
        {DURABLE_STEP::FLUSH_FOLDER, true, "checkpoint not written: wrapper_checkpoint.txt: {{.+}}"},
    };
    for (const auto& c : cases) {
        write_file(SUPERVISOR_CHECKPOINT_FILE, "1 10.000000\n");
        testing::internal::CaptureStderr();
        write_supervisor_checkpoint(2, 20.0, failing_durable_calls(c.step));
        const std::string messages = testing::internal::GetCapturedStderr();
        const std::string step = durable_step_text(c.step);
        EXPECT_FALSE(file_exists(SUPERVISOR_CHECKPOINT_TEMP)) << step;
        EXPECT_EQ(read_file(SUPERVISOR_CHECKPOINT_FILE), c.written ? "2 20.000000\n" : "1 10.000000\n") << step;
        EXPECT_TRUE(lines_match(messages, {LOG_STAMP + std::string(c.line)})) << step;
    }
}

// A link that a task put at the work file's name is no way out of the slot: it goes, and the file it reached stays
// as it was.
TEST_F(SupervisorCheckpoint, LinkAtTheWorkFileIsNotWrittenThrough)
{
    SCRATCH_DIR outside;
    const std::string target = (std::filesystem::path(outside.path()) / "victim.txt").string();
    write_file(target, "untouched\n");
    std::error_code ec;
    std::filesystem::create_symlink(target, SUPERVISOR_CHECKPOINT_TEMP, ec);
    if (ec) GTEST_SKIP() << "no links here: " << ec.message();
    testing::internal::CaptureStderr();
    write_supervisor_checkpoint(2, 20.0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(target), "untouched\n");
    EXPECT_EQ(read_file(SUPERVISOR_CHECKPOINT_FILE), "2 20.000000\n");
    EXPECT_TRUE(lines_match(messages,
                            {LOG_STAMP +
                             std::string("wrapper_checkpoint_temp.txt was a link, not a plain "
                                         "file; removed")}));
}

}  // namespace
