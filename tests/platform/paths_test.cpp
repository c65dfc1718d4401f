// The platform's names for the files a child is started from: a program's full path and the command interpreter.
#include "platform/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Paths are written into a caller's buffer and compared with what std::filesystem makes of the
// same name, then asked for again with too little room. Success is told by the return value, and a
// refused call must leave an empty string behind rather than a cut-off path.
TEST(FullPath, RelativeNamesAreTakenFromTheCurrentDirectory)
{
    char out[1024];
    for (const char* name : {"prog.exe", "bin/prog.exe", "./prog.exe", "bin/../prog.exe"}) {
        ASSERT_TRUE(platform::full_path(name, out, sizeof out)) << name;
        fs::path full(out);
        EXPECT_TRUE(full.is_absolute()) << out;
        // Both sides are made canonical because the result may still hold parts such as "bin/..";
        // the weak form also accepts files that do not exist.
        EXPECT_EQ(fs::weakly_canonical(full), fs::weakly_canonical(fs::current_path() / name)) << out;
    }
    std::string absolute = (fs::current_path() / "prog.exe").string();
    ASSERT_TRUE(platform::full_path(absolute.c_str(), out, sizeof out));
    EXPECT_EQ(fs::path(out), fs::path(absolute));
}

TEST(FullPath, ARoomTooSmallGivesNothing)
{
    char probe[1024];
    ASSERT_TRUE(platform::full_path("prog.exe", probe, sizeof probe));
    // The terminating null counts as room: need - 1 bytes must be refused and exactly need bytes
    // must do.
    size_t need = std::strlen(probe) + 1;
    char out[1024];
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(platform::full_path("prog.exe", out, need - 1));
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[need - 1], 'x') << "wrote past the room";
    ASSERT_TRUE(platform::full_path("prog.exe", out, need));
    EXPECT_STREQ(out, probe);
    EXPECT_FALSE(platform::full_path("", out, sizeof out));
}

TEST(CommandInterpreter, IsTheSystemsOwnOnWindowsOnly)
{
    char path[1024];
    bool known = platform::command_interpreter_path(path, sizeof path);
    if (std::string(platform::process_capabilities().program_suffix) != ".exe") {
        EXPECT_FALSE(known);
        EXPECT_STREQ(path, "");
        return;
    }
    ASSERT_TRUE(known);
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_EQ(fs::path(path).filename().string(), "cmd.exe") << path;
    EXPECT_TRUE(fs::exists(path)) << path;
    // Eight bytes hold just "cmd.exe" and its null, so no absolute path to it fits.
    EXPECT_FALSE(platform::command_interpreter_path(path, 8));
    EXPECT_STREQ(path, "");
}

}  // namespace
