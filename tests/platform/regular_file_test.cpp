// Opening a file that the job could have made into something else: only a plain file opens, nothing waits on a
// FIFO or reads a device, and a link is refused where the file must be the slot's own.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "scratch.h"
#include "special_files.h"

namespace {

using platform::FILE_KIND;
using platform::LINKS;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

const char* kind_name(FILE_KIND kind)
{
    switch (kind) {
    case FILE_KIND::REGULAR: return "regular";
    case FILE_KIND::MISSING: return "missing";
    case FILE_KIND::DIRECTORY: return "directory";
    case FILE_KIND::LINK: return "link";
    case FILE_KIND::PIPE: return "pipe";
    case FILE_KIND::DEVICE: return "device";
    case FILE_KIND::OTHER: return "other";
    case FILE_KIND::UNREADABLE: return "unreadable";
    }
    return "?";
}

// What open_regular_file finds at `path`, and the first line it reads when the file opens.
struct FOUND {
    FILE_KIND kind;
    std::string text;
};
FOUND open_and_read(const std::string& path, LINKS links)
{
    FOUND found{FILE_KIND::OTHER, ""};
    platform::SYSTEM_ERROR error = 0;
    FILE* file = platform::open_regular_file(path.c_str(), platform::READ_AS::TEXT, links, found.kind, error);
    if (file) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, file)) found.text = line;
        std::fclose(file);
    }
    return found;
}

TEST(OpenRegularFile, OpensPlainFilesOnlyAndNeverWaits)
{
    SCRATCH_DIR dir;
    write_file(dir.file("plain.txt"), "0.5\n");
    std::filesystem::create_directory(dir.file("folder"));
    testing_support::HOST_FILES special(dir.path());
    ASSERT_TRUE(special.fifo("fifo")) << "mkfifo in " << dir.path();
    ASSERT_TRUE(special.link("zero", "/dev/zero"));
    ASSERT_TRUE(special.link("link.txt", "plain.txt"));
    SCRATCH_DIR elsewhere;
    write_file(elsewhere.file("secret.txt"), "not the slot's\n");
    ASSERT_TRUE(special.link("outside.txt", testing_support::host_path(elsewhere.file("secret.txt"))));

    // A FIFO or a device that slipped through would hang this test or read zeros; a link to a plain file opens
    // only where links are followed.
    const struct {
        const char* name;
        LINKS links;
        FILE_KIND kind;
        const char* text;
    } cases[] = {
        {"plain.txt", LINKS::REFUSE, FILE_KIND::REGULAR, "0.5\n"},
        {"plain.txt", LINKS::FOLLOW, FILE_KIND::REGULAR, "0.5\n"},
        {"missing.txt", LINKS::FOLLOW, FILE_KIND::MISSING, ""},
        {"missing.txt", LINKS::REFUSE, FILE_KIND::MISSING, ""},
        {"folder", LINKS::FOLLOW, FILE_KIND::DIRECTORY, ""},
        {"folder", LINKS::REFUSE, FILE_KIND::DIRECTORY, ""},
        {"fifo", LINKS::FOLLOW, FILE_KIND::PIPE, ""},
        {"fifo", LINKS::REFUSE, FILE_KIND::PIPE, ""},
        {"link.txt", LINKS::FOLLOW, FILE_KIND::REGULAR, "0.5\n"},
        {"link.txt", LINKS::REFUSE, FILE_KIND::LINK, ""},
        {"outside.txt", LINKS::REFUSE, FILE_KIND::LINK, ""},
        {"outside.txt", LINKS::FOLLOW, FILE_KIND::REGULAR, "not the slot's\n"},
        {"zero", LINKS::FOLLOW, FILE_KIND::DEVICE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == LINKS::REFUSE ? ", links refused" : ", links followed"));
        const FOUND found = open_and_read(dir.file(c.name), c.links);
        EXPECT_STREQ(kind_name(found.kind), kind_name(c.kind));
        EXPECT_EQ(found.text, c.text);
    }
    // Where a link is refused, one to a device is refused as a link, or as the device where the system shows
    // no link (Wine, for a link its host made); either way it never opens.
    const FOUND zero = open_and_read(dir.file("zero"), LINKS::REFUSE);
    EXPECT_TRUE(zero.kind == FILE_KIND::LINK || zero.kind == FILE_KIND::DEVICE) << kind_name(zero.kind);
}

// Many names looked at side by side must each get what a look at that one name gets, in its own place: a slip
// of the split would give a name its neighbour's kind, size or identity.
TEST(ExamineFiles, EachNameGetsItsOwnLook)
{
    SCRATCH_DIR dir;
    std::filesystem::create_directory(dir.file("folder"));
    testing_support::HOST_FILES special(dir.path());
    ASSERT_TRUE(special.fifo("fifo")) << "mkfifo in " << dir.path();
    std::vector<std::string> names;
    // More than one thread's share, with the odd names spread over every share and a file of each size.
    for (int i = 0; i < 4500; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i % 997 == 3) names.push_back("folder");
        if (i % 1201 == 5) names.push_back("fifo");
        if (i % 1499 == 7) names.push_back("missing" + std::to_string(i));
        write_file(dir.file(name), std::string(static_cast<size_t>(i % 50), 'x'));
        names.push_back(name);
    }
    std::filesystem::create_hard_link(dir.file("f10"), dir.file("second_name"));
    names.push_back("second_name");
    std::vector<std::string> paths;
    std::vector<const char*> pointers;
    for (const std::string& name : names) paths.push_back(dir.file(name));
    for (const std::string& path : paths) pointers.push_back(path.c_str());
    std::vector<platform::FILE_EXAMINATION> found(paths.size());
    ASSERT_TRUE(platform::examine_files(pointers.data(), pointers.size(), LINKS::REFUSE, found.data()));
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(names[i]);
        int64_t size = -1;
        const FILE_KIND kind = platform::examine_file(paths[i].c_str(), LINKS::REFUSE, size);
        ASSERT_STREQ(kind_name(found[i].kind), kind_name(kind));
        ASSERT_EQ(found[i].size, size);
        ASSERT_EQ(found[i].identified, kind == FILE_KIND::REGULAR);
        if (kind != FILE_KIND::REGULAR) continue;
        platform::FILE_IDENTITY identity;
        ASSERT_TRUE(platform::file_identity(paths[i].c_str(), identity));
        ASSERT_EQ(found[i].identity.device, identity.device);
        ASSERT_EQ(found[i].identity.file, identity.file);
        ASSERT_EQ(found[i].identity.links, identity.links);
    }
    EXPECT_EQ(found.back().identity.links, 2u);
    const size_t f10 = static_cast<size_t>(std::find(names.begin(), names.end(), "f10") - names.begin());
    EXPECT_EQ(found.back().identity.file, found[f10].identity.file);
}

}  // namespace
