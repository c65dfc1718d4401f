// File-system helpers: retries that really retry and give up in time, listings, copies, logical names.
#include "support/file_helpers.h"
#include "support/logical_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "line_check.h"
#include "scratch.h"
#include "special_files.h"
#include "platform/errors.h"
#include "platform/files.h"

using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

namespace {

// Measures on the steady clock, so a change of the system time during a test cannot stretch or
// shrink the result. Fractions of a second are kept, which the bounds of 4.9 and 7.5 need.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A retry loop gives up 5 s after the first failure, tested after each pause of up to 2 s.
void expect_gave_up_in_time(double elapsed)
{
    // The slack on both sides is for timing, not for another rule: a pause of 2 s that starts just
    // before the 5 s are over ends near 7 s, and half a second is left for the attempts
    // themselves. A call that fails without retrying falls below the lower bound.
    EXPECT_GE(elapsed, 4.9);
    EXPECT_LE(elapsed, 7.5);
}

TEST(OpenFile, MissingInputFailsAtOnceAndOutputIsCreated)
{
    SCRATCH_DIR dir;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kalto_open_file(dir.file("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(kalto_open_file(dir.file("missing").c_str(), "rb"), nullptr);
    // One bound covers both opens. Had either gone through the retry loop, about 5 s would have
    // passed.
    EXPECT_LT(seconds_since(start), 1.0) << "a missing input must not be waited for";

    FILE* f = kalto_open_file(dir.file("made").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The byte may sit in the stream's buffer until the close, so the file is read back only after
    // that.
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(read_file(dir.file("made")), "x");
}

TEST(OpenFile, GivesUpAfterTheDeadlineWhenItCannotOpen)
{
    SCRATCH_DIR dir;
    auto start = std::chrono::steady_clock::now();
    // Mode "w" can create the file but not the folder above it, so each attempt fails the same
    // way. Unlike a missing input, a failed output is retried until the deadline.
    EXPECT_EQ(kalto_open_file(dir.file("no-such-dir/out.txt").c_str(), "w"), nullptr);
    expect_gave_up_in_time(seconds_since(start));
}

TEST(OpenFile, DirectoryIsNoStream)
{
    // A directory where a file is expected is no stream, on Linux as on Windows.
    SCRATCH_DIR dir;
    std::filesystem::create_directory(dir.file("sub"));
    FILE* f = kalto_open_file(dir.file("sub").c_str(), "r");
    EXPECT_EQ(f, nullptr);
    // Reached with a stream only when the expectation above has failed; the close keeps it from
    // staying open for the rest of the run.
    if (f) std::fclose(f);
}

TEST(DeleteFile, MissingFileCountsAsDeleted)
{
    SCRATCH_DIR dir;
    auto start = std::chrono::steady_clock::now();
    // The caller wants the file gone, and it is: the result is 0, without the retries that a real
    // failure gets.
    EXPECT_EQ(kalto_delete_file(dir.file("missing").c_str()), 0);
    EXPECT_LT(seconds_since(start), 1.0);
    write_file(dir.file("f"), "data");
    EXPECT_EQ(kalto_delete_file(dir.file("f").c_str()), 0);
    EXPECT_FALSE(path_exists(dir.file("f").c_str()));
}

TEST(DeleteFile, KeepsFailingThenGivesUp)
{
    // A directory is not a file: every attempt fails, on both targets.
    SCRATCH_DIR dir;
    std::filesystem::create_directory(dir.file("sub"));
    auto start = std::chrono::steady_clock::now();
    // After the last attempt the helper's own code comes back, unlike kalto_rename, which hands on
    // the platform's error number.
    EXPECT_EQ(kalto_delete_file(dir.file("sub").c_str()), E_UNLINK_FAILED);
    expect_gave_up_in_time(seconds_since(start));
    EXPECT_TRUE(path_exists(dir.file("sub").c_str()));
}

TEST(Rename, ReplacesAnExistingTarget)
{
    SCRATCH_DIR dir;
    write_file(dir.file("a"), "new");
    write_file(dir.file("b"), "old contents");
    EXPECT_EQ(kalto_rename(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("b")), "new");
    EXPECT_FALSE(path_exists(dir.file("a").c_str()));
}

TEST(Rename, KeepsFailingThenReturnsThePlatformError)
{
    SCRATCH_DIR dir;
    write_file(dir.file("a"), "x");
    auto start = std::chrono::steady_clock::now();
    // The source is fine and the target's folder is missing, so the failure lasts through all the
    // retries. The source must still be there afterwards.
    int e = kalto_rename(dir.file("a").c_str(), dir.file("missing-dir/b").c_str());
    expect_gave_up_in_time(seconds_since(start));
    EXPECT_GT(e, 0) << "the platform's own error number, not a negative code";
    EXPECT_TRUE(path_exists(dir.file("a").c_str()));
}

TEST(Rename, SucceedsWhenTheObstacleGoesAwayDuringTheRetries)
{
    SCRATCH_DIR dir;
    write_file(dir.file("a"), "moved");
    // The folder appears after 1.5 s, well inside the 5 s deadline. The first attempt fails, and
    // one after a later pause finds the way clear. The thread uses dir by reference, so it has to
    // be joined before dir goes out of scope.
    std::thread clear_the_way([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::filesystem::create_directory(dir.file("later"));
    });
    int e = kalto_rename(dir.file("a").c_str(), dir.file("later/b").c_str());
    clear_the_way.join();
    EXPECT_EQ(e, 0);
    EXPECT_EQ(read_file(dir.file("later/b")), "moved");
}

TEST(FileFacts, ExistsSizeCopyAndAbsolutePath)
{
    SCRATCH_DIR dir;
    // 70000 bytes are more than 65536, so a copy that stopped after one block of 64 KiB, or a size
    // cut to 16 bits, would show in the checks below.
    write_file(dir.file("f"), std::string(70000, 'z'));
    EXPECT_TRUE(path_exists(dir.file("f").c_str()));
    EXPECT_TRUE(path_exists(dir.path().c_str()));
    EXPECT_FALSE(path_exists(dir.file("g").c_str()));

    // Starts at a value no file can have, so that a size that was not filled in cannot pass for a
    // real one.
    double size = -1;
    EXPECT_EQ(get_file_size(dir.file("f").c_str(), size), 0);
    EXPECT_EQ(size, 70000);
    size = -1;
    EXPECT_EQ(get_file_size(dir.file("g").c_str(), size), E_NOT_FOUND);
    EXPECT_EQ(size, -1) << "a failed call leaves its output alone";

    write_file(dir.file("copy"), "older and longer contents");
    EXPECT_EQ(platform::copy_file(dir.file("f").c_str(), dir.file("copy").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("copy")), std::string(70000, 'z'));
    // A missing source gives a positive platform error, and no empty target may be left behind by
    // the attempt.
    EXPECT_GT(platform::copy_file(dir.file("g").c_str(), dir.file("copy2").c_str()), 0);
    EXPECT_FALSE(path_exists(dir.file("copy2").c_str()));
    // A copy onto the source itself, also under another spelling of its name, is refused and loses nothing.
    for (const std::string& self : {dir.file("copy"), dir.path() + "/./copy"}) {
        // Comparing the two names as text would miss the "/./" spelling. If the target were
        // emptied before the two were found to be the same file, the data would be lost.
        EXPECT_GT(platform::copy_file(dir.file("copy").c_str(), self.c_str()), 0) << self;
        // Compared inside EXPECT_TRUE so that a failure does not print 70000 characters twice.
        EXPECT_TRUE(read_file(dir.file("copy")) == std::string(70000, 'z')) << self;
    }

    char cwd[4096 + 64];
    // An empty name gives the current directory itself, which then serves as the expected prefix
    // for "name.txt".
    absolute_path("", cwd, sizeof cwd);
    std::string here = cwd;
    EXPECT_FALSE(here.empty());
    char joined[4096 + 64];
    absolute_path("name.txt", joined, sizeof joined);
    EXPECT_EQ(std::string(joined), here + "/name.txt");
}

// Collects into a multiset because a folder is listed in no fixed order, while a name reported
// twice must still show up as a difference.
std::multiset<std::string> list_with_dir_next(const std::string& path)
{
    std::multiset<std::string> names;
    DIR_CURSOR* cursor = dir_open(path.c_str());
    // ASSERT_NE needs a function that returns void; this one returns the names, so it checks with
    // EXPECT_NE and leaves by hand when there is no cursor.
    EXPECT_NE(cursor, nullptr);
    if (!cursor) return names;
    char name[256];
    // Declared outside the loop so that the value that ended it can be checked: 0 means a name was
    // delivered, 1 means the end, and anything else would be an error.
    int r;
    while ((r = dir_next(name, cursor, sizeof name)) == 0) names.insert(name);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(dir_next(name, cursor, sizeof name), 1) << "the end stays the end";
    EXPECT_EQ(dir_next(nullptr, cursor, 0), 1);
    dir_free(cursor);
    return names;
}

TEST(DirListing, EmptyDirectoryEndsAtOnce)
{
    SCRATCH_DIR dir;
    DIR_CURSOR* cursor = dir_open(dir.path().c_str());
    ASSERT_NE(cursor, nullptr);
    // A null buffer of size 0 is accepted, so a caller can ask whether anything is left without
    // taking the name.
    EXPECT_EQ(dir_next(nullptr, cursor, 0), 1);
    dir_free(cursor);

    DIR_LISTER lister(dir.path());
    std::string name = "untouched";
    EXPECT_FALSE(lister.next(name));
    EXPECT_EQ(name, "untouched");
}

TEST(DirListing, DotNamesAndDirectories)
{
    SCRATCH_DIR dir;
    write_file(dir.file("a.txt"), "1");
    write_file(dir.file(".hidden"), "2");
    std::filesystem::create_directory(dir.file("sub"));
    // The cursor reports names that begin with a dot, but not the entries "." and "..".
    EXPECT_EQ(list_with_dir_next(dir.path()), (std::multiset<std::string>{".hidden", "a.txt", "sub"}));

    DIR_LISTER lister(dir.path());
    std::multiset<std::string> names;
    std::string name;
    while (lister.next(name)) names.insert(name);
    // DIR_LISTER also skips .hidden, so the two ways of listing are not interchangeable. Both
    // report folders along with files.
    EXPECT_EQ(names, (std::multiset<std::string>{"a.txt", "sub"}));
    EXPECT_FALSE(lister.next(name));
}

TEST(DirListing, OnlyDirectoriesOpen)
{
    SCRATCH_DIR dir;
    write_file(dir.file("plain"), "x");
    EXPECT_EQ(dir_open(dir.file("plain").c_str()), nullptr);
    EXPECT_EQ(dir_open(dir.file("missing").c_str()), nullptr);
    std::string name;
    // The lister has no error to show: a path that cannot be opened looks just like an empty
    // folder. A caller that must tell them apart needs dir_open, which returns null.
    EXPECT_FALSE(DIR_LISTER(dir.file("plain")).next(name));
    EXPECT_FALSE(DIR_LISTER(dir.file("missing")).next(name));
}

TEST(DirListing, LongNamesAreCutToTheCallersBuffer)
{
    SCRATCH_DIR dir;
    write_file(dir.file("abcdefghij"), "x");
    DIR_CURSOR* cursor = dir_open(dir.path().c_str());
    ASSERT_NE(cursor, nullptr);
    // Five bytes hold four characters and the terminator, so "abcdefghij" comes back as "abcd".
    // The result is still 0: the cut is not reported.
    char name[5] = "????";
    EXPECT_EQ(dir_next(name, cursor, sizeof name), 0);
    EXPECT_STREQ(name, "abcd");
    dir_free(cursor);
}

// Each row runs through both overloads of resolve_logical_name, the one with a buffer and the one
// with a string, which must agree.
struct LOGICAL_CASE {
    const char* what;
    const char* file;      // contents of the file named by the logical name, or null for no file
    const char* physical;  // expected physical name; "" means the logical name itself
};

TEST(LogicalName, ResolvesThroughTheFirstLineOnly)
{
    // The opening tag takes 11 characters and the name 520, so the end tag starts at 531, beyond
    // the 511 that are looked at. The row below keeps a pointer into this string, which therefore
    // has to outlive the table.
    const std::string long_line = "<soft_link>" + std::string(520, 'n') + "</soft_link>\n";
    // In the decoded row the blanks and the tab around the name go, "&amp;" becomes "&" and
    // "&#65;" becomes "A", which gives "a&bA.dat". That row also has no line end, so a link on an
    // unfinished last line counts too.
    const LOGICAL_CASE cases[] = {
        {"no file", nullptr, ""},
        {"plain text", "just some data\nmore\n", ""},
        {"soft link", "<soft_link>../../projects/p/input_3.dat</soft_link>\n", "../../projects/p/input_3.dat"},
        {"trimmed and decoded", "<soft_link>  a&amp;b&#65;.dat \t</soft_link>", "a&bA.dat"},
        {"end tag on the next line", "<soft_link>../x/y\n</soft_link>\n", ""},
        {"line longer than 511", long_line.c_str(), ""},
        {"link on the second line", "\n<soft_link>other</soft_link>\n", ""},
    };
    for (const LOGICAL_CASE& c : cases) {
        SCRATCH_DIR dir;
        std::string logical = dir.file("in.dat");
        if (c.file) write_file(logical, c.file);
        std::string expected = c.physical[0] ? c.physical : logical;

        // Filled beforehand to show that the output is written even where no link is found; it
        // then holds the logical name. The result is 0 in that case as well, so it does not tell
        // whether there was a link.
        char physical[1024] = "garbage";
        EXPECT_EQ(resolve_logical_name(logical.c_str(), physical, sizeof physical), 0) << c.what;
        EXPECT_EQ(std::string(physical), expected) << c.what;

        std::string physical_string = "garbage";
        EXPECT_EQ(resolve_logical_name(logical.c_str(), physical_string), 0) << c.what;
        EXPECT_EQ(physical_string, expected) << c.what;
    }
}

TEST(LogicalName, NullNameAndSmallBuffer)
{
    // Eight bytes leave room for seven characters and the terminator: "a-rather-long-name" is cut
    // to "a-rathe", again with result 0.
    char physical[8];
    std::string s;
    EXPECT_EQ(resolve_logical_name(nullptr, physical, sizeof physical), E_NULL_POINTER);
    EXPECT_EQ(resolve_logical_name(nullptr, s), E_NULL_POINTER);

    SCRATCH_DIR dir;
    std::string logical = dir.file("in.dat");
    write_file(logical, "<soft_link>a-rather-long-name</soft_link>\n");
    EXPECT_EQ(resolve_logical_name(logical.c_str(), physical, sizeof physical), 0);
    EXPECT_STREQ(physical, "a-rathe");
}

TEST(LockedFile, LockCreatesAndUnlockDeletes)
{
    SCRATCH_DIR dir;
    std::string path = dir.file("kalto_lockfile");
    LOCKED_FILE lock;
    EXPECT_FALSE(lock.locked);
    EXPECT_EQ(lock.lock(path.c_str()), 0);
    EXPECT_TRUE(lock.locked);
    EXPECT_TRUE(path_exists(path.c_str()));
    // Unlocking takes the path again because it also deletes the file; the checks after it look at
    // both the flag and the name.
    EXPECT_EQ(lock.unlock(path.c_str()), 0);
    EXPECT_FALSE(lock.locked);
    EXPECT_FALSE(path_exists(path.c_str()));
}

// POSIX record locks belong to the process: they do not stop the same process from locking again,
// and closing any descriptor of the file drops them. The lock has to hold in both situations here.
TEST(LockedFile, HeldAgainstTheOwnProcessToo)
{
    SCRATCH_DIR dir;
    std::string path = dir.file("kalto_lockfile");
    LOCKED_FILE first;
    ASSERT_EQ(first.lock(path.c_str()), 0);
    // Another look at the file by this process (Windows refuses the open) must not release the lock.
    if (FILE* f = std::fopen(path.c_str(), "r")) std::fclose(f);
    LOCKED_FILE second;
    int e = second.lock(path.c_str());
#ifdef _WIN32
    EXPECT_EQ(e, 32) << "the sharing violation";
#else
    // POSIX lets a refused record lock report either number, so both are accepted.
    EXPECT_TRUE(e == 11 || e == 13) << "EAGAIN or EACCES from the record lock, got " << e;
#endif
    EXPECT_FALSE(second.locked);
    EXPECT_EQ(first.unlock(path.c_str()), 0);
    // The refused attempt must leave the second object usable, so the same one is tried again.
    EXPECT_EQ(second.lock(path.c_str()), 0) << "free again once released";
    EXPECT_EQ(second.unlock(path.c_str()), 0);
}

}  // namespace

namespace {

// A file the job could have replaced is read only as far as the caller's bound, and only when it is a plain file;
// anything else counts as missing and is named once, however often it is read.
TEST(ReadRegularFile, ReadsABoundedPartOfAPlainFileAndNamesAnythingElseOnce)
{
    SCRATCH_DIR dir;
    write_file(dir.file("plain"), "0123456789");
    testing_support::HOST_FILES special(dir.path());
    ASSERT_TRUE(special.fifo("fifo"));
    // The device delivers bytes without end, so a reader that took it for a file would stop only
    // at its bound.
    ASSERT_TRUE(special.link("zero", "/dev/zero"));

    // With ten bytes and a limit of 4, HEAD gives bytes 0 to 3 and TAIL starts at 10 - 4 = 6,
    // giving "6789". A limit of 100 exceeds the file, so both parts are the whole of it.
    const struct {
        const char* name;
        size_t limit;
        FILE_PART part;
        int result;
        const char* text;
    } cases[] = {
        {"plain", 4, FILE_PART::HEAD, 0, "0123"},         {"plain", 4, FILE_PART::TAIL, 0, "6789"},
        {"plain", 100, FILE_PART::HEAD, 0, "0123456789"}, {"plain", 100, FILE_PART::TAIL, 0, "0123456789"},
        {"missing", 4, FILE_PART::HEAD, E_NOT_FOUND, ""}, {"fifo", 4, FILE_PART::HEAD, E_NOT_FOUND, ""},
        {"fifo", 4, FILE_PART::TAIL, E_NOT_FOUND, ""},    {"zero", 4, FILE_PART::HEAD, E_NOT_FOUND, ""},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand to show that a failed read empties the text; get_file_size, by
        // contrast, leaves its output alone.
        std::string text = "left over";
        // Links are followed, so "zero" is judged by what it points to and reported as a device,
        // not as a link.
        EXPECT_EQ(read_regular_file(dir.file(c.name).c_str(), platform::LINKS::FOLLOW, c.limit, text, c.part),
                  c.result);
        EXPECT_EQ(text, c.text);
    }
    // The third look at the FIFO, through another function, must not add a second line. A plain
    // open for reading would wait here until a writer came.
    EXPECT_EQ(kalto_open_regular(dir.file("fifo").c_str(), platform::READ_AS::TEXT, platform::LINKS::FOLLOW), nullptr);
    const std::string messages = testing::internal::GetCapturedStderr();
    // Two lines are expected, in the order of the first look at each file. The file that is really
    // missing gets none.
    EXPECT_TRUE(testing_support::lines_match(
        messages,
        {testing_support::LOG_STAMP +
             testing_support::literal_line(dir.file("fifo") + " is a pipe, not a plain file; taken as missing"),
         testing_support::LOG_STAMP +
             testing_support::literal_line(dir.file("zero") + " is a device, not a plain file; taken as missing")}));
}

}  // namespace

namespace {

// Kept outside the test because counted_pause is a plain function and can carry no state of its
// own. The counters are not reset, so a second test using them would have to do that first.
std::atomic<int> pauses_taken{0};
std::atomic<long long> pause_microseconds{0};

void counted_pause(double seconds)
{
    ++pauses_taken;
    // Added up in whole microseconds, so a pause of 0.25 s adds 250000.
    pause_microseconds += static_cast<long long>(seconds * 1e6);
    // It has to sleep for real: without that the loop would repeat its attempts with no rest until
    // the deadline, and the sum of the pauses would say nothing about the time that passed.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The pauses between two attempts are the caller's to spend: a program that must go on reporting meanwhile gives
// its own, and every retry loop takes it instead of a plain sleep.
TEST(RetryPause, EveryRetryLoopSpendsItsPausesInTheCallersPause)
{
    SCRATCH_DIR dir;
    write_file(dir.file("from"), "x");
    // A folder with a file in it takes no rename, on either target: the move fails each time it is tried.
    std::filesystem::create_directory(dir.file("into"));
    write_file(dir.file("into/kept"), "kept");
    set_retry_pause(counted_pause);
    const auto start = std::chrono::steady_clock::now();
    const int renamed = kalto_rename(dir.file("from").c_str(), dir.file("into").c_str());
    const double elapsed = seconds_since(start);
    // Taken out again before the checks, so that the retries of later tests do not run through the
    // counter.
    set_retry_pause(nullptr);
    EXPECT_NE(renamed, 0);
    expect_gave_up_in_time(elapsed);
    // Pauses of at most 2 s cannot reach the 5 s deadline in fewer than three, so two is a loose
    // floor.
    EXPECT_GE(pauses_taken.load(), 2);
    // The loop slept only in the pauses it handed over, apart from the attempts themselves.
    EXPECT_GE(static_cast<double>(pause_microseconds.load()) / 1e6, elapsed - 1.0);
}

}  // namespace
