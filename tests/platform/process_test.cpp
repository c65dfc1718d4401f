// Child processes of the platform layer with real processes of the test task: exit codes, termination, streams,
// environment, working directory, start failures, descriptors and zombies.
#include "platform/files.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator.h"
#include "scratch.h"
#include "task_process.h"

using namespace testing_support;

namespace {

// Tests start real children, mostly the test task through start_task, whose arguments script what
// the child does, and compare exit codes, output files or /proc entries with what the platform
// calls report. `caps` is read once at program start and picks expected values or skips a test, so
// one body serves targets that keep 32-bit exit codes and targets that keep 8 bits. Streams are
// opened first, lent to the spec as raw handles, and closed by the test only after the start.
// Output is compared after the child has ended, or polled for while it still runs.
const platform::PROCESS_CAPABILITIES caps = platform::process_capabilities();

bool have_proc() { return caps.proc_filesystem; }

// Wine's loader adds its own variables to every process it starts; no Windows host does.
bool added_by_wine(const std::string& line)
{
    // rfind with position 0 can only match at the start of the line, so this is a prefix test.
    // "env: WINE" has no equals sign and thus covers every variable whose name begins with WINE,
    // while the other two match one exact name.
    return line.rfind("env: WINE", 0) == 0 || line.rfind("env: SystemDrive=", 0) == 0 ||
        line.rfind("env: SystemRoot=", 0) == 0;
}

// Gives the one-letter state from /proc, such as "Z" for a zombie. A process that is gone has no
// stat file, so the text stays empty and the result is "", which callers can tell from a zombie.
std::string proc_state(uint32_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the only sure end of it. In "42 (a) b) Z 1" that is index 8, and the state is the
    // character at index 10.
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? "" : text.substr(close + 2, 1);
}

}  // namespace

TEST(ProcessExit, CodesAsTheTargetKeepsThem)
{
    // The low8 column is the code modulo 256: 259 - 256 = 3, and -148 + 256 = 108.
    struct CASE {
        const char* code;
        int full;  // what a 32-bit exit code keeps
        int low8;  // what POSIX keeps
    } cases[] = {
        {"0", 0, 0},
        {"3", 3, 3},
        {"259", 259, 3},  // STILL_ACTIVE on Windows: still an end, never "running"
        {"-148", -148, 108},
    };
    for (const CASE& c : cases) {
        TASK_PROCESS task;
        ASSERT_EQ(0, start_task({"--exit", c.code}, task)) << c.code;
        EXPECT_EQ(caps.full_exit_codes ? c.full : c.low8, task.wait()) << c.code;
        int code = -1;
        // The handle must still answer after wait() has collected the end, so a second query
        // reports PROCESS_ENDED and not an error.
        EXPECT_EQ(platform::PROCESS_ENDED, platform::process_exit_code(task.info.handle.get(), code));
    }
}

TEST(ProcessExit, RunningUntilItEnds)
{
    TASK_PROCESS task;
    // The half second of sleep keeps the child alive for the query that follows. That query must
    // return at once: one that waited for the end would report PROCESS_ENDED here.
    ASSERT_EQ(0, start_task({"--sleep", "0.5", "--exit", "7"}, task));
    int code = -1;
    EXPECT_EQ(platform::PROCESS_RUNNING, platform::process_exit_code(task.info.handle.get(), code));
    EXPECT_EQ(7, task.wait());
}

TEST(ProcessExit, SignalDeathIs128PlusSignal)
{
    if (!caps.signal_deaths) GTEST_SKIP() << "processes of this target do not die of signals";
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--abort"}, task));
    EXPECT_EQ(128 + 6, task.wait());  // SIGABRT

    TASK_PROCESS killed;
    ASSERT_EQ(0, start_task({"--sleep", "60"}, killed));
    // The code 5 asked for is lost on such a target, since a kill signal carries no exit code; the
    // wait below sees 128 + 9 = 137 instead.
    ASSERT_EQ(0, platform::terminate_process(killed.info.handle.get(), 5));
    EXPECT_EQ(128 + 9, killed.wait());  // SIGKILL, never mistaken for a success
}

TEST(ProcessExit, EndSignalTellsADeathFromAnExitWithTheSameCode)
{
    // Both ways a child is started: below a keeper of its own (contained) and directly (not contained).
    for (bool contained : {true, false}) {
        // The first two rows both end with code 134 where processes die of signals, so the exit
        // code alone cannot separate them and only process_end_signal can.
        const struct {
            std::vector<std::string> args;
            int signal;  // on a target whose processes die of signals; 0 elsewhere
        } cases[] = {
            {{"--abort"}, 6},
            {{"--exit", "134"}, 0},  // the same 128 + 6 as the abort, but an exit
            {{"--exit", "0"}, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(contained ? "contained " : "not contained ") + c.args[0]);
            platform::PROCESS_SPEC spec = test_program_spec();
            spec.contained = contained;
            TASK_PROCESS task;
            ASSERT_EQ(0, start_task(c.args, task, spec));
            // The exit code is ignored because only the signal is under test, but the wait has to
            // come first for the query to find the process ended.
            task.wait();
            // Starts at a value no row expects, so a call that leaves the signal unwritten fails
            // also in the rows that expect 0.
            int signal = -1;
            EXPECT_EQ(platform::PROCESS_ENDED, platform::process_end_signal(task.info.handle.get(), signal));
            EXPECT_EQ(caps.signal_deaths ? c.signal : 0, signal);
        }
    }
    // EXPECT_STREQ accepts two null pointers as equal, so this also checks that the name is null
    // on targets without signal deaths.
    EXPECT_STREQ(platform::signal_name(6), caps.signal_deaths ? "SIGABRT" : nullptr);
}

TEST(ProcessExit, TerminateEndsAtOnce)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    // Ended once it runs: a Wine process killed while it is still starting up can leave its console host
    // holding the test's output behind.
    ASSERT_EQ(0, start_task({"--pid-file", dir.file("pid"), "--sleep", "60"}, task));
    // The task writes this id itself, so equality shows that info.id names the task and not some
    // process between it and the caller.
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
    ASSERT_EQ(0, platform::terminate_process(task.info.handle.get(), 5));
    // The limit of 30 seconds is well below the task's 60 seconds of sleep, so an end seen here
    // cannot be the sleep running out.
    int code = task.wait(30);
    EXPECT_EQ(caps.full_exit_codes ? 5 : 128 + 9, code);
    // Terminating again, or after the end, is no error.
    EXPECT_EQ(0, platform::terminate_process(task.info.handle.get(), 5));
}

TEST(ProcessExit, TerminateById)
{
    SCRATCH_DIR dir;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--pid-file", dir.file("pid"), "--sleep", "60"}, task));
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
    EXPECT_TRUE(platform::process_exists(task.info.id));
    ASSERT_EQ(0, platform::terminate_process_id(task.info.id));
    // Ending by id takes no exit code: a target with full codes shows 0, which looks like a
    // success, and the others show 128 + 9 = 137.
    EXPECT_EQ(caps.full_exit_codes ? 0 : 128 + 9, task.wait(30));
    // On POSIX a kill with id 0 would signal the caller's whole process group, this test included,
    // so 0 has to be refused.
    EXPECT_NE(0, platform::terminate_process_id(0));
}

TEST(ProcessStreams, InputOutputAndErrorFiles)
{
    SCRATCH_DIR dir;
    write_file(dir.file("in.txt"), "line one\nline two\n");
    // The file has content before the child starts, so opening it for appending in a way that
    // truncates would lose "kept".
    write_file(dir.file("out.txt"), "kept\n");
    platform::PROCESS_SPEC spec;
    platform::OWNED_STREAM in_file;
    ASSERT_EQ(0, platform::open_stream_file(dir.file("in.txt").c_str(), platform::STREAM_READ, in_file));
    spec.std_in = in_file.get();
    platform::OWNED_STREAM out_file;
    ASSERT_EQ(0, platform::open_stream_file(dir.file("out.txt").c_str(), platform::STREAM_APPEND, out_file));
    spec.std_out = out_file.get();
    platform::OWNED_STREAM err_file;
    ASSERT_EQ(0, platform::open_stream_file(dir.file("err.txt").c_str(), platform::STREAM_APPEND, err_file));
    spec.std_err = err_file.get();
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--read-stdin", "--stderr", "to error"}, task, spec));
    // The spec holds only borrowed handles, so the owners must live until the start has returned.
    // After that the child has its own copies and the caller's can go.
    in_file.reset();
    out_file.reset();
    err_file.reset();
    EXPECT_EQ(0, task.wait());
    EXPECT_EQ("kept\nline one\nline two\n", read_file(dir.file("out.txt")));
    EXPECT_EQ("to error\n", read_file(dir.file("err.txt")));
}

TEST(ProcessStreams, AppendingWritersDoNotOverwriteEachOther)
{
    // The supervisor keeps writing its own messages into the file a task writes its errors to.
    SCRATCH_DIR dir;
    std::string path = dir.file("shared.txt");
    platform::PROCESS_SPEC spec;
    platform::OWNED_STREAM out_file;
    ASSERT_EQ(0, platform::open_stream_file(path.c_str(), platform::STREAM_APPEND, out_file));
    spec.std_out = out_file.get();
    {
        // Written after out_file was opened on the empty file. A handle that wrote at its own
        // remembered position, still 0, would put "task one" over "before"; true appending finds
        // the end at each write.
        std::ofstream own(path, std::ios::app | std::ios::binary);
        own << "before\n";
    }
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--stdout", "task one", "--sleep", "0.3", "--stdout", "task two"}, task, spec));
    out_file.reset();
    // Waiting for the first text places "between" inside the task's 0.3 second pause, so the
    // expected order of the four lines is settled and "task two" has to find the end moved by
    // another writer.
    ASSERT_TRUE(wait_until([&] { return read_file(path).find("task one") != std::string::npos; }));
    {
        std::ofstream own(path, std::ios::app | std::ios::binary);
        own << "between\n";
    }
    EXPECT_EQ(0, task.wait());
    EXPECT_EQ("before\ntask one\nbetween\ntask two\n", read_file(path));
}

TEST(ProcessStreams, MissingInputFileCannotBeOpened)
{
    SCRATCH_DIR dir;
    platform::OWNED_STREAM h;
    EXPECT_NE(0, platform::open_stream_file(dir.file("absent.txt").c_str(), platform::STREAM_READ, h));
    // The handle must stay invalid after a failed open, so that a caller cannot pass it on as a
    // stream.
    EXPECT_FALSE(h.valid());
}

TEST(ProcessEnvironment, ExactlyTheGivenVariables)
{
    SCRATCH_DIR dir;
    platform::PROCESS_SPEC spec;
    platform::OWNED_STREAM out_file;
    ASSERT_EQ(0, platform::open_stream_file(dir.file("out.txt").c_str(), platform::STREAM_APPEND, out_file));
    spec.std_out = out_file.get();
    // Each variable ends with a zero, and the literal's own terminator adds the second zero that
    // ends the whole block.
    static const char block[] = "A=1\0B=two words\0";
    spec.environment = block;
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--print-env"}, task, spec));
    out_file.reset();
    EXPECT_EQ(0, task.wait());
    std::istringstream out(read_file(dir.file("out.txt")));
    std::vector<std::string> lines;
    std::string line;
    // The filter applies only where full exit codes mark a Windows target. Elsewhere a stray WINE
    // variable stays in the list and fails the comparison.
    while (std::getline(out, line))
        if (!caps.full_exit_codes || !added_by_wine(line)) lines.push_back(line);
    // qemu-user hands its guest the environment in reverse: there only the variables themselves are checked.
    if (test_emulator() != nullptr) std::sort(lines.begin(), lines.end());
    std::string seen;
    for (const std::string& l : lines) seen += l + "\n";
    EXPECT_EQ("env: A=1\nenv: B=two words\n", seen);
}

TEST(ProcessEnvironment, OwnEnvironmentWhenNoneIsGiven)
{
    SCRATCH_DIR dir;
    platform::PROCESS_SPEC spec;
    platform::OWNED_STREAM out_file;
    ASSERT_EQ(0, platform::open_stream_file(dir.file("out.txt").c_str(), platform::STREAM_APPEND, out_file));
    spec.std_out = out_file.get();
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--print-env"}, task, spec));
    out_file.reset();
    EXPECT_EQ(0, task.wait());
    std::vector<std::string> own;
    platform::own_environment(own);
    // Stops here on an empty list, because front() below would then be undefined behaviour.
    ASSERT_FALSE(own.empty());
    std::string out = read_file(dir.file("out.txt"));
    EXPECT_NE(std::string::npos, out.find("env: " + own.front() + "\n"));
}

TEST(ProcessWorkingDir, ChildRunsWhereItIsTold)
{
    SCRATCH_DIR dir;
    std::filesystem::create_directory(dir.file("work dir"));
    platform::PROCESS_SPEC spec;
    platform::OWNED_STREAM out_file;
    ASSERT_EQ(0, platform::open_stream_file(dir.file("out.txt").c_str(), platform::STREAM_APPEND, out_file));
    spec.std_out = out_file.get();
    std::string work = dir.file("work dir");
    // The spec keeps only the pointer, so `work` has to outlive the start.
    spec.working_dir = work.c_str();
    TASK_PROCESS task;
    ASSERT_EQ(0,
              start_task({"--print-cwd", "--print-args", "--fraction-file", "f.txt", "--fraction", "0.5"}, task, spec));
    out_file.reset();
    EXPECT_EQ(0, task.wait());
    std::string out = read_file(dir.file("out.txt"));
    EXPECT_NE(std::string::npos, out.find("cwd: ")) << out;
    // Only the tail is compared, since the child may spell the front of the path differently, for
    // instance with links resolved.
    EXPECT_NE(std::string::npos, out.find("/work dir\n")) << out;
    // The task was given the relative name f.txt, so finding it here shows that the directory
    // governs file access and not just what is printed.
    EXPECT_TRUE(file_exists(dir.file("work dir/f.txt"))) << out;
    // Quoted words arrive whole.
    EXPECT_NE(std::string::npos, out.find("arg 3: --fraction-file\narg 4: f.txt\n")) << out;
}

TEST(ProcessStart, CommandLineWordsFollowTheSupervisorsQuoting)
{
    if (!caps.splits_command_lines) GTEST_SKIP() << "each Windows program splits its own command line";
    // Printed words count from 1 because the program is word 0. For 'a'b "" the closing quote ends
    // word 2, b starts word 3 at once, and the empty pair of quotes still counts as word 4.
    struct CASE {
        const char* words;  // after the program
        const char* printed;
    } cases[] = {
        {"--print-args  a\tb", "arg 1: --print-args\narg 2: a\narg 3: b\n"},
        {"--print-args 'x y' \"p q\"", "arg 1: --print-args\narg 2: x y\narg 3: p q\n"},
        {"--print-args it's", "arg 1: --print-args\narg 2: it's\n"},  // quotes inside a word are plain
        {"--print-args 'a'b \"\"", "arg 1: --print-args\narg 2: a\narg 3: b\narg 4: \n"},  // closing ends it
        {"--print-args \"a\\\" b", "arg 1: --print-args\narg 2: a\\\narg 3: b\n"},         // no escapes
        {"--print-args 'runs to the end", "arg 1: --print-args\narg 2: runs to the end\n"},
    };
    for (const CASE& c : cases) {
        SCRATCH_DIR dir;
        platform::PROCESS_SPEC spec;
        platform::OWNED_STREAM out_file;
        ASSERT_EQ(0, platform::open_stream_file(dir.file("out.txt").c_str(), platform::STREAM_APPEND, out_file));
        spec.std_out = out_file.get();
        // The line goes straight to create_process, so the words reach the splitter exactly as
        // written in the table. The program is quoted because its path may contain spaces.
        std::string line = "\"" + task_program() + "\" " + c.words;
        spec.command_line = line.c_str();
        platform::PROCESS_INFO info;
        ASSERT_EQ(0, platform::create_process(spec, info)) << c.words;
        out_file.reset();
        int code = -1;
        EXPECT_EQ(platform::PROCESS_ENDED, platform::wait_process_exit(info.handle.get(), 30, code));
        EXPECT_EQ(c.printed, read_file(dir.file("out.txt"))) << c.words;
    }
}

TEST(ProcessStart, FailuresAreReportedByTheCall)
{
    SCRATCH_DIR dir;
    // A program file that exists but is no program: on POSIX also not executable.
    std::string junk = dir.file(std::string("junk") + caps.program_suffix);
    write_file(junk, "this is not a program\n");
    std::string missing = dir.file(std::string("missing") + caps.program_suffix);
    std::string no_dir = dir.file("no such dir");
    // Each row breaks one thing only: the last uses the real task program, so nothing but the
    // directory can make it fail.
    struct CASE {
        const char* what;
        std::string program;
        const char* working_dir;
    } cases[] = {
        {"missing program", missing, nullptr},
        {"not a program", junk, nullptr},
        {"missing working directory", task_program(), no_dir.c_str()},
    };
    for (const CASE& c : cases) {
        platform::PROCESS_SPEC spec;
        std::string line = "\"" + c.program + "\" --exit 0";
        spec.command_line = line.c_str();
        spec.working_dir = c.working_dir;
        platform::PROCESS_INFO info;
        // The failure has to come back from the start itself. Where a start forks first, exec and
        // chdir fail in the new process, and that must not show up merely as a child that ended
        // early.
        EXPECT_NE(0, platform::create_process(spec, info)) << c.what;
        EXPECT_EQ(platform::NO_PROCESS, info.handle.get()) << c.what;
    }
}

TEST(ProcessDescriptors, ChildGetsOnlyItsThreeStreams)
{
    if (!have_proc()) GTEST_SKIP() << "the child's open files are read from /proc";
    SCRATCH_DIR dir;
    // Files the caller holds, opened both ways a module may open them.
    platform::OWNED_STREAM held;
    ASSERT_EQ(0, platform::open_stream_file(dir.file("held.txt").c_str(), platform::STREAM_APPEND, held));
    // Plain fopen does not ask for close-on-exec on POSIX, so keeping this file from the child is
    // up to the start. It stays open until the listing is done, or the check would prove nothing.
    FILE* plain = std::fopen(dir.file("plain.txt").c_str(), "w");
    ASSERT_NE(nullptr, plain);
    TASK_PROCESS task;
    ASSERT_EQ(0, start_task({"--pid-file", dir.file("pid"), "--sleep", "60"}, task));
    // Once the id is written the child is surely running the task's own code; a listing taken
    // earlier could catch it in the middle of its start.
    ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
    std::vector<std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(task.info.id) + "/fd"))
        fds.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), fds);
    std::fclose(plain);
    held.reset();
}

TEST(ProcessDescriptors, ChildHoldsNoOtherFileOfTheCaller)
{
    // An inherited handle keeps a file open in the child; on Windows an open file cannot be deleted, so a file the
    // caller has closed still being undeletable shows that the child holds a copy.
    if (platform::process_capabilities().proc_filesystem) {
        GTEST_SKIP() << "an open file does not block deleting here; the child's files are read from /proc instead";
    }
    // On Windows, handing over a stream means turning on handle inheritance for the start, which
    // is when other inheritable handles could slip through as well; hence both variants.
    for (bool with_stream : {false, true}) {
        SCOPED_TRACE(with_stream ? "child with an output stream" : "child without streams");
        SCRATCH_DIR dir;
        FILE* plain = std::fopen(dir.file("plain.txt").c_str(), "w");
        ASSERT_NE(nullptr, plain);
        platform::OWNED_STREAM held;
        ASSERT_EQ(0, platform::open_stream_file(dir.file("held.txt").c_str(), platform::STREAM_APPEND, held));
        platform::OWNED_STREAM out;
        platform::PROCESS_SPEC spec;
        if (with_stream) {
            ASSERT_EQ(0, platform::open_stream_file(dir.file("out.txt").c_str(), platform::STREAM_APPEND, out));
            spec.std_out = out.get();
        }
        TASK_PROCESS task;
        ASSERT_EQ(0, start_task({"--pid-file", dir.file("pid"), "--stdout", "streamed", "--sleep", "60"}, task, spec));
        ASSERT_EQ(task.info.id, read_pid_file(dir.file("pid")));
        // The caller's own handles go first, so that from here on only a copy in the child could
        // block the deletions.
        std::fclose(plain);
        held.reset();
        out.reset();
        EXPECT_EQ(0, platform::delete_file(dir.file("plain.txt").c_str())) << "the child holds the caller's file";
        EXPECT_EQ(0, platform::delete_file(dir.file("held.txt").c_str())) << "the child holds a stream file";
        if (with_stream) {
            EXPECT_TRUE(wait_until([&] { return read_file(dir.file("out.txt")) == "streamed\n"; }, 10))
                << "the child's own stream still reaches it";
        }
        // The child still has out.txt open when it was given a stream, and Windows does not delete
        // an open file, so it is ended and waited for before the scratch folder goes out of scope.
        platform::terminate_process(task.info.handle.get(), 0);
        int code = 0;
        platform::wait_process_exit(task.info.handle.get(), 10, code);
    }
}

TEST(ProcessReaping, NoZombiesOfChildrenOrOrphans)
{
    if (!have_proc()) GTEST_SKIP() << "zombies are seen in /proc";
    SCRATCH_DIR dir;
    // The task ends at once; its child outlives it, is adopted by this process and ends later.
    TASK_PROCESS task;
    // The words between the brackets are the arguments of the task's child, which sleeps for half
    // a second while the task itself exits with 0.
    ASSERT_EQ(
        0, start_task({"--child", "[", "--pid-file", dir.file("orphan"), "--sleep", "0.5", "]", "--exit", "0"}, task));
    uint32_t orphan = read_pid_file(dir.file("orphan"));
    ASSERT_NE(0u, orphan);
    EXPECT_EQ(0, task.wait());
    uint32_t self = platform::current_process_id();
    EXPECT_TRUE(wait_until([&] { return !platform::process_exists(orphan); }));
    // Neither the task nor the orphan remains as a zombie.
    EXPECT_TRUE(wait_until([&] { return proc_state(task.info.id) != "Z" && proc_state(orphan) != "Z"; })) << self;
}

TEST(ProcessSelf, CpuTimeAndProgramPath)
{
    double before = 0, after = 0;
    ASSERT_TRUE(platform::own_cpu_seconds(before));
    // volatile keeps the compiler from dropping the loop, whose only purpose is to burn processor
    // time. The value grows to about e cubed, roughly 20, so it never overflows.
    volatile double sink = 1;
    for (long i = 0; i < 30000000; ++i) sink = sink * 1.0000001;
    ASSERT_TRUE(platform::own_cpu_seconds(after));
    EXPECT_GT(after, before);
    char path[4096];
    ASSERT_EQ(0, platform::own_program_path(path, sizeof path));
    EXPECT_NE(std::string::npos, std::string(path).find("platform_tests"));
    // Four bytes cannot hold a path that contains "platform_tests", so the call must report an
    // error and not pass off a shortened path as a success.
    char tiny[4];
    EXPECT_NE(0, platform::own_program_path(tiny, sizeof tiny));
}
