// The kit's command entries as the facade does not call them: their option handling and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.h"
#include "tree.h"
#include "zip/kit.h"

using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Calls the zip and unzip command entries directly with hand-written words, which reaches options
// that kalto_zip does not pass. run turns a word list into an argc and argv pair, swallows what
// the command prints to stderr and returns its status. Tests therefore judge by the status and by
// the files on disk. Archives are made with zip_command_main first and then given to
// unzip_command_main.
int run(int (*entry)(int, char**), std::vector<std::string> words)
{
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so that vector must not grow or change until
    // the command returns.
    for (std::string& word : words) argv.push_back(word.data());
    // The closing null is not counted in argc, which is taken from words.
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = entry(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return status;
}

TEST(ZipKit, BadCommandLinesAreRefused)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file("a.txt"), "a");
    const std::string archive = scratch.file("a.zip");
    // A valid archive has to exist first, so that the refusals below come from the command line
    // and not from a missing file.
    ASSERT_EQ(0, run(zip_command_main, {"zip", "-j9q", archive, scratch.file("a.txt")}));
    struct CASE {
        int (*entry)(int, char**);
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {zip_command_main, {"zip", "-j9x", archive, scratch.file("a.txt")}, ZIP_STATUS_BAD_ARGS},
        {zip_command_main, {"zip", "-j9q"}, ZIP_STATUS_BAD_ARGS},
        {unzip_command_main, {"unzip", "-oqz", archive}, UNZIP_STATUS_BAD_ARGS},
        {unzip_command_main, {"unzip", "-oq"}, UNZIP_STATUS_BAD_ARGS},
        {unzip_command_main, {"unzip", "-oq", archive, "-d"}, UNZIP_STATUS_BAD_ARGS},
        {unzip_command_main, {"unzip", "-oq", archive, "member.txt"}, UNZIP_STATUS_BAD_ARGS},
        {unzip_command_main, {"unzip", "-oq", archive, "-d" + scratch.file("x"), "y"}, UNZIP_STATUS_BAD_ARGS},
    };
    for (const CASE& c : cases) EXPECT_EQ(c.status, run(c.entry, c.words)) << c.words[1] << " " << c.words.size();
    // The last case names a good destination before the surplus word, so all words must be checked
    // before anything is created.
    EXPECT_FALSE(fs::exists(scratch.file("x")));
}

TEST(ZipKit, WithoutOverwriteAnExistingFileIsKept)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file("a.txt"), "from the archive");
    write_file(scratch.file("b.txt"), "new too");
    const std::string archive = scratch.file("a.zip");
    // Without the 9 in the options: a compression level is not required.
    ASSERT_EQ(0, run(zip_command_main, {"zip", "-jq", archive, scratch.file("a.txt"), scratch.file("b.txt")}));
    fs::create_directories(scratch.file("out"));
    write_file(scratch.file("out/a.txt"), "already here");
    // The destination as a separate argument, the way unzip takes it too.
    ASSERT_EQ(0, run(unzip_command_main, {"unzip", "-q", archive, "-d", scratch.file("out")}));
    EXPECT_EQ("already here", read_file(scratch.file("out/a.txt")));
    EXPECT_EQ("new too", read_file(scratch.file("out/b.txt")));
}

TEST(ZipKit, ExtractedFilesKeepTheirStoredModificationTime)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file("old.txt"), "old");
    // 400 days back, so a file that simply got the time of extraction would miss by far.
    const auto past = fs::last_write_time(scratch.file("old.txt")) - std::chrono::hours(24 * 400);
    // The time has to be set before packing, because the archive takes it from the file.
    fs::last_write_time(scratch.file("old.txt"), past);
    const std::string archive = scratch.file("a.zip");
    ASSERT_EQ(0, run(zip_command_main, {"zip", "-j9q", archive, scratch.file("old.txt")}));
    ASSERT_EQ(0, run(unzip_command_main, {"unzip", "-oq", archive, "-d" + scratch.file("out")}));
    // The archive keeps times to two seconds.
    const auto kept = fs::last_write_time(scratch.file("out/old.txt"));
    // Rounding to two seconds can add to a lost fraction of a second, so the limit is three and
    // the difference may have either sign.
    EXPECT_LT(std::chrono::abs(kept - past), std::chrono::seconds(3));
}

}  // namespace
