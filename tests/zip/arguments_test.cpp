// The argument vector the facade builds for the kit, and the names the extractor refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "zip/kit.h"

namespace {

// Copies the first `count` entries into strings, so that EXPECT_EQ compares the text and not the
// pointers. The closing null is not among them and gets its own check below.
std::vector<std::string> words(const ZIP_ARGUMENTS& args)
{
    std::vector<std::string> out;
    for (int i = 0; i < args.count; ++i) out.emplace_back(args.vector[static_cast<std::size_t>(i)]);
    return out;
}

// A null list and an empty one must give the same words. Creating adds one word per name, while
// extracting joins the directory to its option in a single word, "-dout".
TEST(ZipArguments, VectorPerModeAndList)
{
    const FILE_NAME_LIST none;
    const FILE_NAME_LIST two{"a.dat", "dir/b.dat"};
    const FILE_NAME_LIST out_dir{"out"};
    struct CASE {
        int mode;
        const FILE_NAME_LIST* list;
        std::vector<std::string> expected;
    } cases[] = {
        {ZIP_MODE_CREATE, nullptr, {"zip", "-j9q", "temp.zip"}},
        {ZIP_MODE_CREATE, &none, {"zip", "-j9q", "temp.zip"}},
        {ZIP_MODE_CREATE, &two, {"zip", "-j9q", "temp.zip", "a.dat", "dir/b.dat"}},
        {ZIP_MODE_EXTRACT, nullptr, {"unzip", "-oq", "temp.zip"}},
        {ZIP_MODE_EXTRACT, &out_dir, {"unzip", "-oq", "temp.zip", "-dout"}},
        // Every mode but 1 extracts.
        {7, &out_dir, {"unzip", "-oq", "temp.zip", "-dout"}},
    };
    for (const CASE& c : cases) {
        ZIP_ARGUMENTS args;
        ASSERT_EQ(0, zip_build_arguments(c.mode, "temp.zip", c.list, args));
        EXPECT_EQ(c.expected, words(args));
        // One buffer more than there are words, with a null list counted as empty: creating from
        // two names gives five words and six buffers.
        ASSERT_EQ(args.buffers.size(), (c.list ? c.list->size() : 0) + 4);
        EXPECT_EQ(nullptr, args.vector[static_cast<std::size_t>(args.count)]);
    }
}

TEST(ZipArguments, RefusesWhatDoesNotFitOrIsAmbiguous)
{
    // The limit is 259 characters for a whole word, so the "-d" prefix leaves 257 for a directory:
    // 2 + 257 fits, 2 + 258 does not.
    const std::string longest(259, 'n');
    const std::string too_long(260, 'n');
    const FILE_NAME_LIST long_name{too_long};
    const FILE_NAME_LIST fitting_name{longest};
    const FILE_NAME_LIST dir_fits{std::string(257, 'd')};
    const FILE_NAME_LIST dir_too_long{std::string(258, 'd')};
    const FILE_NAME_LIST two_dirs{"a", "b"};
    // Shared by all the calls, so a build must also succeed on arguments that a refused call was
    // given before.
    ZIP_ARGUMENTS args;
    EXPECT_EQ(0, zip_build_arguments(ZIP_MODE_CREATE, longest, &fitting_name, args));
    EXPECT_EQ(E_BUFFER_OVERFLOW, zip_build_arguments(ZIP_MODE_CREATE, too_long, nullptr, args));
    EXPECT_EQ(E_BUFFER_OVERFLOW, zip_build_arguments(ZIP_MODE_CREATE, "t.zip", &long_name, args));
    EXPECT_EQ(0, zip_build_arguments(ZIP_MODE_EXTRACT, "t.zip", &dir_fits, args));
    EXPECT_EQ(E_BUFFER_OVERFLOW, zip_build_arguments(ZIP_MODE_EXTRACT, "t.zip", &dir_too_long, args));
    EXPECT_EQ(E_INVALID_PARAMETER, zip_build_arguments(ZIP_MODE_EXTRACT, "t.zip", &two_dirs, args));
}

TEST(EntryNames, SafeAndUnsafe)
{
    // Two dots are refused only as a whole path component, so "a..b" and "dir/..." pass.
    const char* safe[] = {"a.txt", "dir/", "dir/sub/c.txt", "a..b", "..a", "dir/...", "./x"};
    // Backslashes separate components just as slashes do, and "a/.." is refused although it climbs
    // no higher than its start.
    const char* unsafe[] = {"",          "/etc/passwd", "\\evil", "C:evil",       "c:/evil",        "..", "../x",
                            "a/../../x", "a/..",        "..\\x",  "a\\..\\..\\x", "//server/share", "x:y"};
    for (const char* name : safe) EXPECT_EQ(nullptr, entry_name_problem(name)) << name;
    for (const char* name : unsafe) EXPECT_NE(nullptr, entry_name_problem(name)) << name;
}

}  // namespace
