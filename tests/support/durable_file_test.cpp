// The durable replace of a file: each step that fails leaves the old file whole and no work file; one flush of the
// file and one of the folder per write; and whatever a task put at the work file's name is never written through.
#include "support/durable_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "durable_faults.h"
#include "line_check.h"
#include "scratch.h"
#include "special_files.h"
#include "platform/files.h"
#include "support/file_helpers.h"

using testing_support::failing_durable_calls;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

namespace {

TEST(DurableFile, EachFailedStepLeavesTheOldFileAndNoWorkFile)
{
    SCRATCH_DIR dir;
    const std::string path = dir.file("progress");
    const std::string temp = dir.file("progress_temp");
    for (DURABLE_STEP step : {DURABLE_STEP::OPEN, DURABLE_STEP::WRITE, DURABLE_STEP::FLUSH, DURABLE_STEP::CLOSE,
                              DURABLE_STEP::RENAME}) {
        write_file(path, "old\n");
        const DURABLE_RESULT result =
            write_durable_file(path.c_str(), temp.c_str(), "new\n", failing_durable_calls(step));
        EXPECT_EQ(result.failed, step) << durable_step_text(step);
        EXPECT_EQ(result.error, testing_support::durable_faults::FAULT) << durable_step_text(step);
        EXPECT_EQ(read_file(path), "old\n") << durable_step_text(step);
        EXPECT_FALSE(file_exists(temp)) << durable_step_text(step);
    }
    // After the rename the new file stands, whatever the folder's flush says.
    const DURABLE_RESULT late =
        write_durable_file(path.c_str(), temp.c_str(), "new\n", failing_durable_calls(DURABLE_STEP::FLUSH_FOLDER));
    EXPECT_EQ(late.failed, DURABLE_STEP::FLUSH_FOLDER);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_FALSE(file_exists(temp));
}

std::atomic<int> file_flushes{0};
std::atomic<int> folder_flushes{0};
platform::SYSTEM_ERROR counted_flush(FILE* file)
{
    ++file_flushes;
    return durable_write_calls().flush(file);
}
platform::SYSTEM_ERROR counted_folder_flush(const char* path)
{
    ++folder_flushes;
    return durable_write_calls().flush_folder(path);
}

TEST(DurableFile, OneFlushOfTheFileAndOneOfItsFolderPerWrite)
{
    SCRATCH_DIR dir;
    const std::string path = dir.file("list");
    DURABLE_WRITE_SEAM calls = durable_write_calls();
    calls.flush = counted_flush;
    calls.flush_folder = counted_folder_flush;
    for (const char* text : {"first\n", "", "second\nthird\n"}) {
        file_flushes = 0;
        folder_flushes = 0;
        EXPECT_TRUE(write_durable_file(path.c_str(), dir.file("list_temp").c_str(), text, calls).ok());
        EXPECT_EQ(read_file(path), text);
        EXPECT_EQ(file_flushes.load(), 1);
        EXPECT_EQ(folder_flushes.load(), 1);
    }
}

struct AT_THE_WORK_NAME {
    const char* name;
    const char* kind;  // as the message names it
};

void PrintTo(const AT_THE_WORK_NAME& c, std::ostream* os) { *os << c.name; }

class SpecialWorkFile : public ::testing::TestWithParam<AT_THE_WORK_NAME> {};

// A task can leave anything at the work file's name: a link to a file elsewhere would have the write land there, a
// FIFO would hold it for a reader that never comes. The name is the writer's own: what stands there goes, with
// one line, and the write is done.
TEST_P(SpecialWorkFile, IsRemovedAndNeverWrittenThrough)
{
    const AT_THE_WORK_NAME& c = GetParam();
    const bool windows = platform::file_capabilities().names_fold;
    if (windows && std::string(c.kind) == "a pipe") GTEST_SKIP() << "no FIFO in a Windows folder";
    SCRATCH_DIR dir;
    SCRATCH_DIR outside;
    testing_support::HOST_FILES special(dir.path());
    const std::string victim = outside.file("victim.txt");
    write_file(victim, "untouched\n");
    const std::string kind = c.kind;
    if (kind == "a link") {
        ASSERT_TRUE(special.link("work", testing_support::host_path(victim)));
    } else if (kind == "a pipe") {
        ASSERT_TRUE(special.fifo("work"));
    } else {
        std::filesystem::create_directory(dir.file("work"));
    }
    testing::internal::CaptureStderr();
    const DURABLE_RESULT result = write_durable_file(dir.file("file").c_str(), dir.file("work").c_str(), "line\n");
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(victim), "untouched\n");
    if (kind == "a link" && !platform::file_capabilities().deletes_links_themselves) {
        // Where a delete of the link would reach its target, the link stays and the write is refused at its start.
        EXPECT_EQ(result.failed, DURABLE_STEP::OPEN);
        EXPECT_FALSE(file_exists(dir.file("file")));
        return;
    }
    EXPECT_TRUE(result.ok()) << durable_step_text(result.failed) << " " << result.error << "\n" << messages;
    EXPECT_EQ(read_file(dir.file("file")), "line\n");
    EXPECT_FALSE(testing_support::folder_lists(dir.path(), "work"));
    EXPECT_TRUE(testing_support::lines_match(
        messages,
        {testing_support::LOG_STAMP +
         testing_support::literal_line(dir.file("work") + " was " + kind + ", not a plain file; removed")}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialWorkFile,
                         ::testing::Values(AT_THE_WORK_NAME{"LinkOutside", "a link"},
                                           AT_THE_WORK_NAME{"Fifo", "a pipe"},
                                           AT_THE_WORK_NAME{"EmptyFolder", "a folder"}),
                         [](const ::testing::TestParamInfo<AT_THE_WORK_NAME>& info) { return info.param.name; });

// A folder with files in it is nothing the writer may remove: the write fails at its first step, saying why, and
// the folder stays as it was.
TEST(DurableFile, FolderWithFilesAtTheWorkNameFailsTheWrite)
{
    SCRATCH_DIR dir;
    std::filesystem::create_directory(dir.file("work"));
    write_file(dir.file("work/kept"), "kept\n");
    write_file(dir.file("file"), "old\n");
    const DURABLE_RESULT result = write_durable_file(dir.file("file").c_str(), dir.file("work").c_str(), "new\n");
    EXPECT_EQ(result.failed, DURABLE_STEP::OPEN);
    EXPECT_EQ(result.error, EISDIR);
    EXPECT_EQ(read_file(dir.file("file")), "old\n");
    EXPECT_EQ(read_file(dir.file("work/kept")), "kept\n");
}

}  // namespace
