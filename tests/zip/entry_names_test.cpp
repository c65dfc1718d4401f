// Entry names beyond ASCII: the file an entry becomes carries the one name the extraction checked, read as the
// entry's flag says (UTF-8) or in the archive's code page where the file system's names are Unicode, and the
// stored bytes where names are bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/unicode_paths.h"
#include "scratch.h"
#include "zip/kalto_zip.h"

using testing_support::SCRATCH_DIR;
namespace fs = std::filesystem;

namespace {

std::string fixture(const char* name) { return std::string(KALTO_FIXTURES) + "/" + name; }

// The bytes of the file at `path`, opened by that very path object.
std::string read_path(const fs::path& path)
{
    std::string bytes;
    FILE* f = platform::fopen_path(path, "rb");
    if (!f) return "<cannot open>";
    char buf[256];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
    std::fclose(f);
    return bytes;
}

TEST(ZipEntryNames, EachEntryBecomesTheFileOfItsOneName)
{
    // names.zip (make_fixtures.py): each file holds its stored name and a line feed.
    struct CASE {
        const char* why;
        const char* stored;   // the bytes in the archive
        const char* unicode;  // the name as UTF-8 where names are Unicode
        bool flagged;         // the entry says its name is UTF-8
    } cases[] = {
        {"bytes 0x80 to 0x9F, which two code pages read as different letters", "\x80\x81\x9f.txt",
         "\xC3\x87\xC3\xBC\xC6\x92.txt", false},
        {"a byte that is a letter in both code pages, but not the same one", "\xe9.txt", "\xCE\x98.txt", false},
        {"a folder made and then written into by the same name", "d\x90/in.txt", "d\xC3\x89/in.txt", false},
        {"a name flagged as UTF-8 is taken as it is stored", "\xC3\xA9\xE6\x97\xA5.txt", "\xC3\xA9\xE6\x97\xA5.txt",
         true},
    };
    SCRATCH_DIR scratch;
    const FILE_NAME_LIST destination{scratch.file("out")};
    ASSERT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, fixture("names.zip"), &destination));

    std::set<std::string> found;
    std::set<std::string> contents;
    const fs::path root = fs::path(scratch.file("out"));
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_u8string();
        if (entry.is_directory()) {
            found.insert(relative + "/");
        } else {
            found.insert(relative);
            contents.insert(read_path(entry.path()));
        }
    }
    const bool unicode = platform::names_are_unicode();
    std::set<std::string> expected{unicode ? "d\xC3\x89/" : "d\x90/"};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string name = unicode ? c.unicode : c.stored;
        expected.insert(name);
        EXPECT_EQ(1u, found.count(name)) << (c.flagged ? "flagged" : "unflagged");
        EXPECT_EQ(1u, contents.count(std::string(c.stored) + "\n"));
    }
    EXPECT_EQ(expected, found);
}

}  // namespace
