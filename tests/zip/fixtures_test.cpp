// Archives made by other tools (Info-ZIP's zip, Python's zipfile) and hostile archives, as committed fixtures so
// both targets extract the very same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch.h"
#include "tree.h"
#include "zip/kalto_zip.h"

using testing_support::file_exists;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;
using zip_testing::read_tree;
namespace fs = std::filesystem;

namespace {

// Extracts committed archives through kalto_zip and compares the whole resulting directory tree
// with what it should be. For well-formed archives that is the tree built by sample_tree; for
// hostile ones it is a snapshot taken just before the call, so a stray file or a changed byte
// shows up wherever it lands in the scratch directory. The last test puts the trap in the
// destination instead of in the archive. Failing extractions must also name the offending entry on
// stderr.
std::string fixture(const char* name) { return std::string(KALTO_FIXTURES) + "/" + name; }

// The tree that make_fixtures.py packs.
std::map<std::string, std::string> sample_tree()
{
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i) + " of the sample text, with words that repeat and repeat\n";
    std::string bytes;
    // 4 x 256 = 1024 bytes holding all byte values, NUL and line ends included, so text conversion
    // or a cut at a NUL would show.
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    // A directory is a key ending in '/' with an empty value, so the comparison covers directories
    // as well as files.
    return {{"a.txt", text}, {"dir/", ""}, {"dir/b.bin", bytes}, {"dir/sub/", ""}, {"dir/sub/c.txt", "third\n"}};
}

TEST(ZipFixtures, ArchivesOfOtherToolsExtract)
{
    struct CASE {
        const char* archive;
        bool has_empty_dir;
    } cases[] = {
        {"infozip_stored.zip", true},
        {"infozip_deflated.zip", true},
        {"python_zipfile.zip", false},
    };
    for (const CASE& c : cases) {
        // A new directory per archive, so files from the previous case cannot make this one pass.
        SCRATCH_DIR scratch;
        const FILE_NAME_LIST destination{scratch.file("out")};
        ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, fixture(c.archive), &destination)) << c.archive;
        auto expected = sample_tree();
        // Only the archives marked so are expected to bring back a directory with nothing in it.
        if (c.has_empty_dir) expected["empty/"] = "";
        EXPECT_EQ(expected, read_tree(scratch.file("out"))) << c.archive;
    }
}

TEST(ZipFixtures, HostileArchivesFailAndTouchNothing)
{
    struct CASE {
        const char* archive;
        const char* entry;  // the name the message must give
    } cases[] = {
        {"hostile_absolute.zip", "/tmp/kalto_zip_fixture_absolute.txt"},
        {"hostile_drive.zip", "C:/kalto_zip_fixture_drive.txt"},
        {"hostile_dotdot.zip", "sub/../../kalto_zip_fixture_dotdot.txt"},
        {"hostile_backslash.zip", "..\\kalto_zip_fixture_backslash.txt"},
        {"hostile_symlink.zip", "link"},
        {"hostile_mixed.zip", "../kalto_zip_fixture_mixed.txt"},
        {"hostile_crc.zip", "lie.txt"},
        {"hostile_long.zip", "lie.txt"},
        {"hostile_short.zip", "lie.txt"},
    };
    const std::string absolute_target = "/tmp/kalto_zip_fixture_absolute.txt";
    std::error_code ec;
    fs::remove(absolute_target, ec);
    // With a file of the lying entry's name, which must keep its old bytes, and without one, where no file of the
    // entry may be left at all.
    for (const bool old_file : {true, false})
    for (const CASE& c : cases) {
        SCOPED_TRACE(old_file ? "over an old file" : "into an empty slot");
        SCRATCH_DIR scratch;
        fs::create_directories(scratch.file("slot"));
        if (old_file) write_file(scratch.file("slot/lie.txt"), "old");
        const auto before = read_tree(scratch.path());
        int status = 0;
        testing::internal::CaptureStderr();
        {
            zip_testing::CURRENT_DIR cwd(scratch.file("slot"));
            status = kalto_zip(ZIP_MODE_EXTRACT, fixture(c.archive), nullptr);
        }
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(0, status) << c.archive;
        EXPECT_NE(std::string::npos, message.find(c.entry)) << c.archive << ": " << message;
        EXPECT_EQ(before, read_tree(scratch.path())) << c.archive;
        EXPECT_FALSE(file_exists(absolute_target)) << c.archive;
        EXPECT_TRUE(file_exists(fixture(c.archive))) << c.archive;
    }
}

TEST(ZipFixtures, ExtractionDoesNotFollowALinkAlreadyInTheDestination)
{
    SCRATCH_DIR scratch;
    fs::create_directories(scratch.file("slot"));
    fs::create_directories(scratch.file("outside"));
    std::error_code ec;
    fs::create_directory_symlink("../outside", scratch.file("slot/dir"), ec);
    if (ec) GTEST_SKIP() << "this file system gives no directory links: " << ec.message();
    testing::internal::CaptureStderr();
    const FILE_NAME_LIST destination{scratch.file("slot")};
    EXPECT_NE(0, kalto_zip(ZIP_MODE_EXTRACT, fixture("python_zipfile.zip"), &destination));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, message.find("dir/")) << message;
    EXPECT_TRUE(read_tree(scratch.file("outside")).empty());
    // The archive is refused whole: its first file, written before the link was met, goes again.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.file("slot/a.txt"))));
}

TEST(ZipFixtures, ARefusalFoundMidwayLeavesNothingOfTheArchive)
{
    SCRATCH_DIR scratch;
    fs::create_directories(scratch.file("slot"));
    write_file(scratch.file("slot/kept.txt"), "kept");
    testing::internal::CaptureStderr();
    const FILE_NAME_LIST destination{scratch.file("slot")};
    // A good file, then three new folders, then a name no file system takes.
    EXPECT_NE(0, kalto_zip(ZIP_MODE_EXTRACT, fixture("midway_long_component.zip"), &destination));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, message.find("d1/d2/d3/")) << message;
    const std::map<std::string, std::string> only_before{{"kept.txt", "kept"}};
    EXPECT_EQ(only_before, read_tree(scratch.file("slot")));
}

TEST(ZipFixtures, TheLongestNamesUnpack)
{
    // 250 bytes: the temporary name beside it must not be longer than the system allows.
    SCRATCH_DIR scratch;
    const FILE_NAME_LIST destination{scratch.file("slot")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, fixture("long_name.zip"), &destination));
    const std::map<std::string, std::string> expected{{std::string(246, 'l') + ".txt", "long\n"}};
    EXPECT_EQ(expected, read_tree(scratch.file("slot")));
}

}  // namespace
