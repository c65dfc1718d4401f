// A directory search is given the folder itself, and each backend makes of it what its system searches with.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scratch.h"

namespace {

using testing_support::SCRATCH_DIR;
using testing_support::write_file;

// Every entry of the search of `folder`; false when it cannot start, with the error in `error`.
bool search_all(const std::string& folder, std::set<std::string>& names, platform::SYSTEM_ERROR& error)
{
    char entry[1024];
    error = 0;
    platform::OWNED_DIR_SEARCH search(platform::dir_search_first(folder.c_str(), entry, sizeof entry, error));
    if (!search.valid()) return false;
    do {
        names.insert(entry);
    } while (platform::dir_search_next(search.get(), entry, sizeof entry));
    return true;
}

TEST(DirSearch, ListsEveryEntryOfTheFolder)
{
    SCRATCH_DIR dir;
    write_file(dir.file("a.txt"), "a");
    write_file(dir.file("b.dat"), "b");
    std::set<std::string> names;
    platform::SYSTEM_ERROR error = -1;
    ASSERT_TRUE(search_all(dir.path(), names, error)) << error;
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "b.dat"}));
}

TEST(DirSearch, AFolderThatCannotBeSearchedSaysWhy)
{
    SCRATCH_DIR dir;
    write_file(dir.file("plain"), "x");
    const std::string too_long = dir.path() + "/" + std::string(5000, 'n');
    for (const std::string& folder : {dir.file("missing"), dir.file("plain"), too_long}) {
        std::set<std::string> names;
        platform::SYSTEM_ERROR error = 0;
        EXPECT_FALSE(search_all(folder, names, error)) << folder.substr(0, 200);
        EXPECT_NE(error, 0) << folder.substr(0, 200);
    }
}

}  // namespace
