// kalto_zip against itself: what creating stores, what extracting restores, and the missing-archive result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.h"
#include "tree.h"
#include "zip/kalto_zip.h"

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;
using zip_testing::read_tree;
namespace fs = std::filesystem;

namespace {

// Packs small trees built in a SCRATCH_DIR with kalto_zip, extracts them again and compares what
// lands on disk with an expected map. The usual path is: write inputs, create the archive,
// extract, then compare whole maps from read_tree, so that a surplus file fails a test as surely
// as a lost one. One list type has two meanings: the input files when creating, the destination
// folder when extracting. ASSERT_EQ guards the steps that later ones build on. The failure tests
// also look at what is left on disk, not just at the status.
const std::string TEXT_LINE = "a line of text that compresses well, a line of text that compresses well\n";

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(KaltoZip, CreatedArchiveHoldsPlainNamesAndExtractsToTheSameBytes)
{
    SCRATCH_DIR scratch;
    fs::create_directories(scratch.file("src/deep"));
    std::string binary;
    // The factor is odd, so the low byte takes all 256 values before it repeats: i = 0, 1, 2 give
    // 0x00, 0xEF, 0xDE. The content thus holds zero bytes and line ends, which C strings or
    // text-mode copying would damage.
    for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
    // One line is 73 bytes, so this file has 146000. Storing it without compression would break
    // the limit of 20000 bytes checked below.
    write_file(scratch.file("src/one.txt"), repeated(TEXT_LINE, 2000));
    write_file(scratch.file("src/deep/two.bin"), binary);
    write_file(scratch.file("src/empty.dat"), "");
    const FILE_NAME_LIST files{scratch.file("src/one.txt"), scratch.file("src/deep/two.bin"),
                               scratch.file("src/empty.dat")};
    const std::string archive = scratch.file("out.zip");
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, archive, &files));
    // Best compression of repetitive text must show in the size.
    EXPECT_LT(fs::file_size(archive), 20000u);

    // The folder is not made here. Extraction has to create it, because the directory iterator in
    // read_tree throws on a folder that does not exist.
    const FILE_NAME_LIST destination{scratch.file("dest")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, archive, &destination));
    // The keys carry no folders: src/deep/two.bin comes back as two.bin at the top of dest. A
    // stored folder would appear as a key ending in a slash and break the equality.
    const std::map<std::string, std::string> expected{
        {"one.txt", repeated(TEXT_LINE, 2000)}, {"two.bin", binary}, {"empty.dat", ""}};
    EXPECT_EQ(expected, read_tree(scratch.file("dest")));
}

TEST(KaltoZip, BackslashInAPosixFileNameIsPartOfTheStoredName)
{
    // There src/run\1.dat would mean a file 1.dat inside a folder run, so the inputs could not be
    // made as meant. The skip returns before anything is written.
    if (fs::path::preferred_separator == '\\') GTEST_SKIP() << "a Windows file name cannot hold a backslash";
    SCRATCH_DIR scratch;
    fs::create_directories(scratch.file("src"));
    write_file(scratch.file("src/run\\1.dat"), "first\n");
    write_file(scratch.file("src/run\\2.dat"), "second\n");
    const FILE_NAME_LIST files{scratch.file("src/run\\1.dat"), scratch.file("src/run\\2.dat")};
    const std::string archive = scratch.file("out.zip");
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, archive, &files));
    const FILE_NAME_LIST destination{scratch.file("dest")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, archive, &destination));
    // If the backslash were taken for a separator, the keys would be 1.dat and 2.dat, or a folder
    // run/ would show up; the map rules out both.
    const std::map<std::string, std::string> expected{{"run\\1.dat", "first\n"}, {"run\\2.dat", "second\n"}};
    EXPECT_EQ(expected, read_tree(scratch.file("dest")));
}

TEST(KaltoZip, CreatingOverAnExistingArchiveKeepsNoneOfItsEntries)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file("old.txt"), "old");
    write_file(scratch.file("new.txt"), "new");
    const std::string archive = scratch.file("out.zip");
    const FILE_NAME_LIST old_files{scratch.file("old.txt")};
    const FILE_NAME_LIST new_files{scratch.file("new.txt")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, archive, &old_files));
    // The second creation finds the first archive at its path. If it added to that archive,
    // old.txt would come out beside new.txt below.
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, archive, &new_files));

    const FILE_NAME_LIST destination{scratch.file("dest")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, archive, &destination));
    const std::map<std::string, std::string> expected{{"new.txt", "new"}};
    EXPECT_EQ(expected, read_tree(scratch.file("dest")));
}

TEST(KaltoZip, NoFilesGiveAnEmptyArchiveThatExtractsToNothing)
{
    SCRATCH_DIR scratch;
    const std::string archive = scratch.file("out.zip");
    // Creation has to succeed although the file already at this path cannot be opened as an
    // archive.
    write_file(archive, "not an archive at all");
    const FILE_NAME_LIST none;
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, archive, &none));
    // A null list counts as an empty one. The extraction below reads what this second call wrote.
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, archive, nullptr));
    const FILE_NAME_LIST destination{scratch.file("dest")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, archive, &destination));
    // An empty archive still has to produce the destination folder, or read_tree would throw here.
    EXPECT_TRUE(read_tree(scratch.file("dest")).empty());
}

TEST(KaltoZip, CreatingFailsOnAnUnreadableOrRepeatedNameAndLeavesNoArchive)
{
    SCRATCH_DIR scratch;
    fs::create_directories(scratch.file("a"));
    fs::create_directories(scratch.file("b"));
    write_file(scratch.file("a/same.txt"), "a");
    write_file(scratch.file("b/same.txt"), "b");
    FILE_NAME_LIST good;
    for (int i = 0; i < 6; ++i) {
        const std::string name = scratch.file("good" + std::to_string(i) + ".txt");
        // The six files have 3000 to 3005 lines of 73 bytes, about 219000 bytes each, so there is
        // real compression work ahead of the name that fails.
        write_file(name, repeated(TEXT_LINE, 3000 + i));
        good.push_back(name);
    }
    // Behind files that are being deflated when the failure comes, on one thread or on several.
    auto after_good = [&](FILE_NAME_LIST tail) {
        // Works on a copy, so that good stays unchanged for the next list.
        FILE_NAME_LIST list = good;
        list.insert(list.end(), tail.begin(), tail.end());
        return list;
    };
    // The first list ends in a name that does not exist. The second ends in two readable files
    // from different folders; as folders are dropped from stored names, both would become
    // same.txt.
    std::vector<FILE_NAME_LIST> lists{after_good({scratch.file("absent.txt")}),
                                      after_good({scratch.file("a/same.txt"), scratch.file("b/same.txt")})};
    // Where the system has it, a file that opens but of which no byte can be read: the read fails while the archive
    // is written.
    if (file_exists("/proc/self/mem")) lists.push_back(after_good({"/proc/self/mem"}));
    for (int threads : {1, 4}) {
        for (const FILE_NAME_LIST& list : lists) {
            const std::string archive = scratch.file("out.zip");
            // Puts an older file at the archive's path for each round, so the check below shows
            // that a failed creation leaves not even the previous file behind.
            write_file(archive, "stale");
            EXPECT_NE(0, kalto_zip(ZIP_MODE_CREATE, archive, &list, threads)) << list.back() << ", " << threads;
            EXPECT_FALSE(file_exists(archive)) << list.back() << ", " << threads;
        }
    }
    // libzip's work file is gone too.
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find("out.zip"), std::string::npos) << entry.path();
}

TEST(KaltoZip, ExtractingMissingArchiveGivesTwoAndChangesNothing)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file("kept.txt"), "kept");
    const FILE_NAME_LIST destination{scratch.file("dest")};
    EXPECT_EQ(2, kalto_zip(ZIP_MODE_EXTRACT, scratch.file("absent.zip"), &destination));
    // A null destination means the current directory, so the missing archive must be noticed there
    // as well as with a named folder.
    EXPECT_EQ(2, kalto_zip(ZIP_MODE_EXTRACT, scratch.file("absent.zip"), nullptr));
    const std::map<std::string, std::string> expected{{"kept.txt", "kept"}};
    // Reads the whole scratch folder: a dest folder made before the archive was opened would
    // appear as the key dest/ and fail the comparison.
    EXPECT_EQ(expected, read_tree(scratch.path()));
}

TEST(KaltoZip, ExtractingIntoTheCurrentDirectoryReplacesFilesOfTheSameName)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file("in.txt"), "from the archive");
    const FILE_NAME_LIST files{scratch.file("in.txt")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, scratch.file("in.zip"), &files));
    fs::create_directories(scratch.file("slot"));
    // This is 24 bytes against the 16 of the archived entry, so overwriting without truncating
    // would leave a visible tail.
    write_file(scratch.file("slot/in.txt"), "older and longer content");
    write_file(scratch.file("slot/other.txt"), "other");
    {
        // The guard lives in a block of its own, so the process is back in its former directory
        // before the comparison and before scratch is destroyed.
        zip_testing::CURRENT_DIR cwd(scratch.file("slot"));
        ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, "../in.zip", nullptr));
    }
    const std::map<std::string, std::string> expected{{"in.txt", "from the archive"}, {"other.txt", "other"}};
    EXPECT_EQ(expected, read_tree(scratch.file("slot")));
}

TEST(KaltoZip, ExtractingSomethingThatIsNoArchiveFails)
{
    SCRATCH_DIR scratch;
    // The first two letters are those of a real ZIP file, so a look at them alone would not be
    // enough to refuse it.
    write_file(scratch.file("bad.zip"), "PK but not really an archive");
    const FILE_NAME_LIST destination{scratch.file("dest")};
    EXPECT_NE(0, kalto_zip(ZIP_MODE_EXTRACT, scratch.file("bad.zip"), &destination));
    EXPECT_FALSE(file_exists(scratch.file("dest")));
}

TEST(KaltoZip, AnEntryNamedLikeTheWorkFileOfAnotherSurvives)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file(".kalto_part"), "an entry of its own");
    write_file(scratch.file(".kalto_part1"), "another entry of its own");
    write_file(scratch.file("x"), "the other entry");
    // The two special names come before x. If extracting x used a work file of either name without
    // checking, it would overwrite an entry already extracted, and the map would show the loss.
    const FILE_NAME_LIST files{scratch.file(".kalto_part"), scratch.file(".kalto_part1"), scratch.file("x")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, scratch.file("in.zip"), &files));
    const FILE_NAME_LIST destination{scratch.file("dest")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, scratch.file("in.zip"), &destination));
    const std::map<std::string, std::string> expected{
        {".kalto_part", "an entry of its own"}, {".kalto_part1", "another entry of its own"}, {"x", "the other entry"}};
    EXPECT_EQ(expected, read_tree(scratch.file("dest")));
}

TEST(KaltoZip, AnArchiveIsNeverPackedIntoItself)
{
    SCRATCH_DIR scratch;
    // Declared after scratch and therefore destroyed first: the process leaves the folder before
    // scratch goes.
    zip_testing::CURRENT_DIR cwd(scratch.path());
    write_file("temp.zip", "left by an earlier attempt");
    write_file("result.dat", "result");
    const FILE_NAME_LIST with_itself{"temp.zip", "result.dat"};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, "temp.zip", &with_itself));
    // The same file in another spelling, which a plain comparison of the two strings would not
    // recognise as the archive.
    const FILE_NAME_LIST only_itself{"./temp.zip"};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, "temp.zip", &only_itself));
    // Replaces the archive from the call before, whose input list did not name result.dat, so that
    // the extraction below has an entry to find.
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, "temp.zip", &with_itself));
    const FILE_NAME_LIST destination{"dest"};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, "temp.zip", &destination));
    const std::map<std::string, std::string> expected{{"result.dat", "result"}};
    EXPECT_EQ(expected, read_tree("dest"));
}

TEST(KaltoZip, CheckedExtractionAsksBeforeWritingAnything)
{
    SCRATCH_DIR scratch;
    write_file(scratch.file("a.txt"), repeated(TEXT_LINE, 10));
    write_file(scratch.file("b.txt"), "");
    const FILE_NAME_LIST files{scratch.file("a.txt"), scratch.file("b.txt")};
    const std::string archive = scratch.file("in.zip");
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_CREATE, archive, &files));
    const FILE_NAME_LIST destination{scratch.file("dest")};

    ZIP_ENTRY_LIST seen;
    int calls = 0;
    // Keeps a copy of the entries for the checks after the call. The 77 must come back unchanged,
    // which shows that a non-zero answer both prevents the extraction and becomes its status.
    auto refuse = [&](const ZIP_ENTRY_LIST& entries) {
        ++calls;
        seen = entries;
        return 77;
    };
    EXPECT_EQ(77, kalto_unzip_checked(archive, &destination, refuse));
    EXPECT_EQ(1, calls);
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("a.txt", seen[0].name);
    // The size before compression: 73 * 10 = 730 bytes.
    EXPECT_EQ(TEXT_LINE.size() * 10, seen[0].size);
    EXPECT_FALSE(seen[0].is_directory);
    EXPECT_EQ("b.txt", seen[1].name);
    EXPECT_EQ(0u, seen[1].size);
    EXPECT_FALSE(fs::exists(scratch.file("dest")));

    // Neither a missing archive nor one that the facade refuses itself comes to the check.
    testing::internal::CaptureStderr();
    EXPECT_EQ(2, kalto_unzip_checked(scratch.file("missing.zip"), &destination, refuse));
    EXPECT_EQ(UNZIP_STATUS_BAD_ARCHIVE,
              kalto_unzip_checked(std::string(KALTO_FIXTURES) + "/hostile_dotdot.zip", &destination, refuse));
    testing::internal::GetCapturedStderr();
    // Still the one call from the refused extraction: the two calls above returned before asking.
    EXPECT_EQ(1, calls);

    // A zero answer lets the extraction go on, and the earlier refusal has not harmed the archive.
    EXPECT_EQ(0, kalto_unzip_checked(archive, &destination, [](const ZIP_ENTRY_LIST&) { return 0; }));
    const std::map<std::string, std::string> expected{{"a.txt", repeated(TEXT_LINE, 10)}, {"b.txt", ""}};
    EXPECT_EQ(expected, read_tree(scratch.file("dest")));
}

}  // namespace
