// The one judge of UTF-8 that every name passes: what it lets through is what the Windows edge converts, and what
// the output archive flags; what it refuses is never made into a name.
#include "platform/files.h"
#include "platform/unicode_paths.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "scratch.h"

namespace {

struct UTF8_CASE {
    const char* what;
    std::string bytes;
    bool valid;
};

TEST(Utf8, WellFormedTextOnlyIsValid)
{
    const UTF8_CASE cases[] = {
        {"empty", "", true},
        {"ascii", "plain.txt", true},
        {"two-byte", "r\xC3\xA9sultat", true},
        {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC", true},
        {"four-byte, outside the BMP", "\xF0\x9F\x98\x80", true},
        {"the last code point", "\xF4\x8F\xBF\xBF", true},
        {"a code page's e acute", "r\xE9sultat", false},
        {"a continuation byte alone", "\x80", false},
        {"a lead byte cut short", "a\xC3", false},
        {"three-byte cut short", "\xE6\x97", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"an encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"a lead where a continuation must be", "\xC3\xC3\xA9", false},
    };
    for (const UTF8_CASE& c : cases) {
        EXPECT_EQ(platform::utf8_valid(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
        EXPECT_EQ(platform::utf8_valid(c.bytes.c_str()), c.valid) << c.what;
    }
    EXPECT_TRUE(platform::ascii_only("plain.txt", 9));
    EXPECT_FALSE(platform::ascii_only("r\xC3\xA9", 3));
}

// A name written by its UTF-8 is read back by the same bytes, and the folder's listing shows it as written; a name
// that is not UTF-8 is refused where the system's names are Unicode.
TEST(Utf8, NamesGoToTheSystemAndComeBackUnchanged)
{
    testing_support::SCRATCH_DIR dir;
    for (const std::string name : {"r\xC3\xA9sultat.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xF0\x9F\x98\x80.txt"}) {
        const std::string path = dir.file(name);
        FILE* out = platform::fopen_plain(path.c_str(), "wb");
        ASSERT_NE(out, nullptr) << name;
        std::fputs("x", out);
        std::fclose(out);
        platform::PATH_INFO info;
        EXPECT_TRUE(platform::stat_path(path.c_str(), info)) << name;
        bool listed = false;
        char entry[1024];
        platform::SYSTEM_ERROR error = 0;
        platform::OWNED_DIR_SEARCH search(platform::dir_search_first(dir.path().c_str(), entry, sizeof entry, error));
        ASSERT_TRUE(search.valid()) << error;
        do {
            listed = listed || name == entry;
        } while (platform::dir_search_next(search.get(), entry, sizeof entry));
        EXPECT_TRUE(listed) << name;
        EXPECT_EQ(platform::delete_file(path.c_str()), 0) << name;
    }
    const std::string code_page_name = dir.file("r\xE9sultat.txt");
    FILE* made = platform::fopen_plain(code_page_name.c_str(), "wb");
    if (made != nullptr) std::fclose(made);
    EXPECT_EQ(made == nullptr, platform::names_are_unicode()) << "Windows refuses, POSIX takes the bytes";
}

}  // namespace
