// Starting tasks: program path, command line, stream files, environment and working directory, and the two ways a
// launch fails, with kalto_task as the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client_data/init_data.h"
#include "platform/error_text.h"
#include "platform/errors.h"
#include "supervisor/job.h"
#include "supervisor/task.h"
#include "support/text.h"
#include "line_check.h"
#include "task_fixture.h"

using task_testing::task_program;
using task_testing::TASK_TEST;
using testing_support::FILE_COPY;
using testing_support::lines_match;
using testing_support::literal_line;
using testing_support::LOG_STAMP;

namespace {

// The platform is read from the suffix of the task program while the tests run, and the
// expectations below choose between their Windows and POSIX forms by it. A run under Wine counts
// as Windows.
bool on_windows() { return task_testing::program_suffix() == ".exe"; }

// The lines that tell of a stream file that could not be opened: the Windows call's words ("Input" for
// hStdInput) and, where the system made no such call, what failed in its own terms.
std::vector<std::string> unopenable(const std::string& handle, const std::string& file, const std::string& stream)
{
    std::vector<std::string> lines = {"Error: startup_info.hStd" + handle + " is NULL"};
    if (!platform::messages_name_own_calls())
        lines.push_back(literal_line("Error: cannot open " + file + " as the task's standard " + stream + ": ") +
                        "{{.+}} (0x2)");
    return lines;
}

// The supervisor's line for a start of the test task with `command_line`, as a pattern.
std::string running(const std::string& command_line)
{
    return literal_line("wrapper: running " + task_program() + " (" + command_line + ")");
}

class Launch : public TASK_TEST {
protected:
    // Launches (in `context` when given) with the supervisor's messages caught in `messages`; the launch's result.
    static int launch_logged(TASK& task, std::string& messages, const TASK_CONTEXT* context = nullptr)
    {
        testing::internal::CaptureStderr();
        int rc = context ? task.launch(0, nullptr, *context) : task.launch(0, nullptr);
        messages = testing::internal::GetCapturedStderr();
        return rc;
    }
    // launch_logged, then waits; the exit status, or a test failure.
    int run_logged(TASK& task, std::string& messages, const TASK_CONTEXT* context = nullptr)
    {
        int rc = launch_logged(task, messages, context);
        EXPECT_EQ(rc, 0) << messages;
        int status = -1000;
        if (rc == 0) {
            EXPECT_TRUE(wait_end(task, status)) << "the task did not end";
        }
        return status;
    }
};

TEST_F(Launch, EnvironmentHoldsExactlyTheSetVariables)
{
    TASK task = task_with("--print-env");
    // A single variable is enough to replace the whole inherited environment instead of adding to
    // it.
    task.env_vars = {"A=1"};
    task.stdout_filename = "out.txt";
    EXPECT_EQ(run(task), 0);
    std::string out = text("out.txt");
    // "env: A=1\n" is 9 characters long; the loop below goes through whatever follows it.
    EXPECT_EQ(out.substr(0, 9), "env: A=1\n");
    // Under Wine the task also sees WINE* variables, SystemRoot and SystemDrive, whatever the block says: Wine
    // adds them to every process it starts. They are no leak of the supervisor's environment, and nothing else
    // may appear.
    for (size_t at = 9; at < out.size();) {
        size_t end = out.find('\n', at);
        // Skips the 5 characters of "env: " and leaves out the line end, so entry is "NAME=value".
        std::string entry = out.substr(at + 5, end - at - 5);
        // rfind() with position 0 can only match at the start, which makes it a test for a prefix.
        bool wine_own =
            entry.rfind("WINE", 0) == 0 || entry.rfind("SystemDrive=", 0) == 0 || entry.rfind("SystemRoot=", 0) == 0;
        EXPECT_TRUE(on_windows() && wine_own) << entry;
        at = end + 1;
    }
}

TEST_F(Launch, WithoutVariablesTheSupervisorsEnvironmentIsInherited)
{
    std::vector<std::string> own;
    platform::own_environment(own);
    ASSERT_FALSE(own.empty());
    TASK task = task_with("--print-env");
    task.stdout_filename = "out.txt";
    EXPECT_EQ(run(task), 0);
    // One entry of this process is enough to tell an inherited environment from an empty one. The
    // line end in the search keeps a longer value that begins the same way from matching.
    EXPECT_NE(text("out.txt").find("env: " + own.front() + "\n"), std::string::npos);
}

TEST_F(Launch, StreamFilesAreAppendedTo)
{
    write("out.txt", "earlier output\n");
    write("err.txt", "earlier errors\n");
    write("in.txt", "the input\n");
    TASK task = task_with("--read-stdin --stderr problem");
    task.stdin_filename = "in.txt";
    task.stdout_filename = "out.txt";
    task.stderr_filename = "err.txt";
    EXPECT_EQ(run(task), 0);
    // The earlier text is still in front, so the files are opened for appending and not emptied.
    EXPECT_EQ(text("out.txt"), "earlier output\nthe input\n");
    EXPECT_EQ(text("err.txt"), "earlier errors\nproblem\n");
    // A stderr file of the task's own takes the place of the default stderr.txt, which is then not
    // even created.
    EXPECT_FALSE(testing_support::file_exists(dir_.file("stderr.txt")));
}

TEST_F(Launch, DefaultErrorStreamIsTheSupervisorsStderrFile)
{
    write("stderr.txt", "supervisor line\n");
    TASK first = task_with("--stderr first");
    TASK second = task_with("--stderr second");
    // The tasks run one after the other, so the order of the lines is certain, and the second
    // shows that a launch does not empty what the first one wrote.
    EXPECT_EQ(run(first), 0);
    EXPECT_EQ(run(second), 0);
    EXPECT_EQ(text("stderr.txt"), "supervisor line\nfirst\nsecond\n");
}

// Open descriptors of the test process where the system lists them (/proc of a POSIX process); -1 elsewhere.
int open_descriptors()
{
    if (on_windows()) return -1;
    std::error_code ec;
    // Listing the folder takes a descriptor of its own, which is counted too. It is there in both
    // counts, so the comparison is not disturbed.
    std::filesystem::directory_iterator it("/proc/self/fd", ec);
    // Without /proc both counts are -1 and compare equal, which leaves the proof to the deletions
    // at the end of the test.
    if (ec) return -1;
    int n = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

TEST_F(Launch, SupervisorKeepsNoCopyOfTheStreamFiles)
{
    write("in.txt", "x\n");
    auto start = [this] {
        TASK task = task_with("--read-stdin --stderr e");
        task.stdin_filename = "in.txt";
        task.stdout_filename = "out.txt";
        return task;
    };
    // Whatever a first launch opens once and keeps is already open when `before` is taken, so the
    // second run shows only what each launch would leave behind.
    TASK warm_up = start();
    EXPECT_EQ(run(warm_up), 0);
    int before = open_descriptors();
    TASK task = start();
    EXPECT_EQ(run(task), 0);
    EXPECT_EQ(open_descriptors(), before);
    // Windows refuses to delete a file that a handle without delete sharing still holds. Wine closes an ended
    // child's handles a moment after the child counts as ended, hence the retries.
    for (const char* name : {"in.txt", "out.txt", "stderr.txt"}) {
        std::error_code ec;
        bool removed = false;
        // Up to 100 attempts with pauses of 0.05 seconds, about 5 seconds for each file.
        for (int attempt = 0; attempt < 100 && !removed; ++attempt) {
            // remove() also gives false for a file that does not exist, so the check covers as
            // well that the streams made out.txt and stderr.txt.
            removed = std::filesystem::remove(name, ec);
            if (!removed) task_testing::pause_seconds(0.05);
        }
        EXPECT_TRUE(removed) << name << ": " << ec.message();
    }
}

TEST_F(Launch, StreamsOpenHereWhileRelativeExecDirIsTheWorkingDirectory)
{
    std::filesystem::create_directory("work");
    TASK task = task_with("--print-cwd");
    task.exec_dir = "work";
    // A relative name is taken from the supervisor's directory, not from the task's: the file must
    // appear in the slot and not in work, as the last check confirms.
    task.stdout_filename = "out.txt";
    EXPECT_EQ(run(task), 0);
    std::string out = text("out.txt");
    EXPECT_EQ(out.substr(0, 5), "cwd: ");
    // Drops the 5 characters of "cwd: " and the line end, 6 in all.
    std::string cwd = out.substr(5, out.size() - 6);
    // equivalent() asks whether both names lead to the same folder, since the task may spell the
    // path differently from the test.
    EXPECT_TRUE(std::filesystem::equivalent(cwd, std::filesystem::path(dir_.path()) / "work")) << cwd;
    EXPECT_FALSE(testing_support::file_exists(dir_.file("work/out.txt")));
}

TEST_F(Launch, LogicalNamesOfProgramAndStreamsAreResolved)
{
    // Both names lead to files that hold only a link. Used as they stand, the first could not be
    // run as a program, and the output would land in "output" itself.
    write("the_task", "<soft_link>" + task_program() + "</soft_link>\n");
    write("output", "<soft_link>real_out.txt</soft_link>\n");
    TASK task = task_with("--stdout via-links");
    task.application = "the_task";
    task.stdout_filename = "output";
    EXPECT_EQ(run(task), 0);
    EXPECT_EQ(text("real_out.txt"), "via-links\n");
}

TEST_F(Launch, SupervisorWordsAreAppendedOnlyWhenAsked)
{
    // The words have the form main() receives. The first, the program's name, is not passed on: of
    // these three the task gets "--stdout 4".
    char w0[] = "supervisor", w1[] = "--stdout", w2[] = "4";
    char* words[] = {w0, w1, w2, nullptr};
    struct CASE {
        bool append;
        const char* command_line;
        const char* after;
        // In the first case the task also obeys the words it was handed, hence the extra line "4"
        // after the list of arguments.
        const char* printed;
    } cases[] = {
        {true, "--print-args", "--print-args --stdout 4", "arg 1: --print-args\narg 2: --stdout\narg 3: 4\n4\n"},
        {false, "--print-args", "--print-args", "arg 1: --print-args\n"},
    };
    for (const CASE& c : cases) {
        // Output files are appended to, so the text of the case before has to go first.
        testing_support::write_file(dir_.file("out.txt"), "");
        TASK task = task_with(c.command_line);
        task.append_cmdline_args = c.append;
        task.stdout_filename = "out.txt";
        EXPECT_EQ(run(task, 3, words), 0);
        // launch() writes the added words into the task's own command_line, so the record
        // afterwards shows what was really run.
        EXPECT_EQ(task.command_line, c.after);
        EXPECT_EQ(text("out.txt"), c.printed);
    }
}

TEST_F(Launch, RecordsTheProcessAndResetsTheRunState)
{
    TASK task = task_with("--pid-file pid.txt");
    // Leftovers as from an earlier run; launch() has to clear them, or the new run would start
    // with 7 seconds on its clock and count as suspended.
    task.running_seconds = 7;
    task.suspended = true;
    EXPECT_EQ(run(task), 0);
    // The task writes its own id, so this shows that the recorded process is the program itself
    // and not some process between it and the supervisor.
    EXPECT_EQ(text("pid.txt"), std::to_string(task.process_id) + "\n");
    EXPECT_TRUE(task.process_handle.valid());
    EXPECT_EQ(task.running_seconds, 0);
    EXPECT_FALSE(task.suspended);
}

TEST_F(Launch, ExitCodeIsTheTasksOwn)
{
    // 259 is the code Windows also uses for "still running"; a task that really exits with it has ended.
    // POSIX keeps only the low 8 bits of a code.
    for (int code : {0, 3, 259}) {
        TASK task = task_with("--exit " + std::to_string(code));
        // On POSIX 259 becomes 3, because 259 & 0xff is 3; on Windows all three codes come through
        // unchanged.
        EXPECT_EQ(run(task), on_windows() ? code : code & 0xff);
    }
}

TEST_F(Launch, AbnormalEndIsNeverSuccess)
{
    TASK task = task_with("--abort");
    // The status of an abort differs between systems, so only a status other than 0 is asked for.
    EXPECT_NE(run(task), 0);
}

// Each file that cannot be opened is told, in its order, where the message names no call of the system with what
// failed in the system's own terms (the system's reason and its number end that line), and the task runs without
// that stream.
TEST_F(Launch, UnopenableStreamFilesAreToldAndLeaveTheStreamWithoutHandle)
{
    TASK task = task_with("--stdout still-runs");
    task.stdin_filename = "no-such-input.txt";
    task.stdout_filename = "no-such-folder/out.txt";
    task.stderr_filename = "no-such-folder/err.txt";
    std::string messages;
    EXPECT_EQ(run_logged(task, messages), 0);
    std::vector<std::string> expected = {LOG_STAMP + running("--stdout still-runs")};
    for (const auto& lines :
         {unopenable("Output", "no-such-folder/out.txt", "output"), unopenable("Input", "no-such-input.txt", "input"),
          unopenable("Error", "no-such-folder/err.txt", "error")})
        expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_TRUE(lines_match(messages, expected));
}

TEST_F(Launch, AnInputThatIsMissingOrNeverNamedReadsAsEmpty)
{
    // Without any input stream at all a task that reads it may wait for ever: under Wine it reads the hidden
    // console of its windowless start.
    struct CASE {
        const char* stdin_filename;
        bool reported;  // whether the supervisor says that the named file could not be opened
    } cases[] = {
        {"no-such-input.txt", true},
        {"", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string("stdin_filename '") + c.stdin_filename + "'");
        write("out.txt", "");
        TASK task = task_with("--read-stdin --stdout input-ended");
        task.stdin_filename = c.stdin_filename;
        task.stdout_filename = "out.txt";
        std::string messages;
        EXPECT_EQ(run_logged(task, messages), 0);
        std::vector<std::string> expected = {LOG_STAMP + running("--read-stdin --stdout input-ended")};
        if (c.reported) {
            const std::vector<std::string> lines = unopenable("Input", "no-such-input.txt", "input");
            expected.insert(expected.end(), lines.begin(), lines.end());
        }
        EXPECT_TRUE(lines_match(messages, expected));
        EXPECT_EQ(text("out.txt"), "input-ended\n");
    }
}

TEST_F(Launch, TheCheckedProgramRunsNeverANamesake)
{
    // Programs of the same name beside the test program (which stands where the supervisor's program stands: a
    // bare name is looked for there first on Windows) and in the task's working directory.
    std::string name = "namesake_" + std::to_string(platform::current_process_id());
    std::string exe = name + task_testing::program_suffix();
    std::filesystem::create_directory("work");
    FILE_COPY in_slot(task_program(), dir_.file(exe));
    FILE_COPY beside_supervisor(task_program(), std::string(KALTO_BIN_DIR) + "/" + exe);
    FILE_COPY in_exec_dir(task_program(), dir_.file("work/" + exe));
    struct CASE {
        std::string application;
        std::string exec_dir;
        std::string runs;  // the file that must run, in the slot
    } cases[] = {
        {exe, "", exe},
        {exe, "work", exe},
        {"./" + exe, "work", exe},
    };
    for (const CASE& c : cases) {
        write("out.txt", "");
        TASK task = task_with("--print-program");
        task.application = c.application;
        task.exec_dir = c.exec_dir;
        task.stdout_filename = "out.txt";
        std::string messages;
        EXPECT_EQ(run_logged(task, messages), 0);
        std::string out = text("out.txt");
        ASSERT_EQ(out.substr(0, 9), "program: ") << out;
        std::string ran = out.substr(9, out.size() - 10);
        EXPECT_TRUE(std::filesystem::equivalent(ran, dir_.file(c.runs)))
            << c.application << " in '" << c.exec_dir << "' ran " << ran;
        EXPECT_TRUE(lines_match(
            messages, {LOG_STAMP + literal_line("wrapper: running " + c.application + " (--print-program)")}));
    }
    if (on_windows()) {
        // A name without ".exe" is that very file: the system would otherwise add the suffix and search for it.
        FILE_COPY bare(task_program(), dir_.file(name));
        write("out.txt", "");
        TASK task = task_with("--print-program");
        task.application = name;
        task.stdout_filename = "out.txt";
        EXPECT_EQ(run(task), 0);
        std::string out = text("out.txt");
        ASSERT_EQ(out.substr(0, 9), "program: ") << out;
        EXPECT_TRUE(std::filesystem::equivalent(out.substr(9, out.size() - 10), dir_.file(name))) << out;
    }
}

TEST_F(Launch, RunningMessageNamesPathAndArguments)
{
    TASK task = task_with("--exit 0");
    std::string messages;
    EXPECT_EQ(run_logged(task, messages), 0);
    EXPECT_TRUE(lines_match(messages, {LOG_STAMP + running("--exit 0")}));
}

TEST_F(Launch, LaunchDeletesAnOldFractionFile)
{
    // What an earlier run left behind. If the file stayed, the new run would seem nine tenths done
    // from its start.
    write("fraction.txt", "0.9\n");
    // Sleeps long enough to be still running, without having ended, when the checks are made.
    TASK task = task_with("--sleep 30");
    task.fraction_done_filename = "fraction.txt";
    ASSERT_EQ(task.launch(0, nullptr), 0);
    EXPECT_FALSE(testing_support::file_exists(dir_.file("fraction.txt")));
    // A fraction file that does not exist reads as 0, not as an error.
    EXPECT_EQ(task.read_fraction_done(), 0);
}

TEST_F(Launch, ProgramThatCannotBeStartedGives148)
{
    // It exists, so it is not "missing", but it is no program the system can run.
    write("not_a_program.exe", "just text\n");
    TASK task;
    task.application = "not_a_program.exe";
    task.command_line = "-x";
    std::string messages;
    EXPECT_EQ(launch_logged(task, messages), E_EXEC_FAILED);
    EXPECT_EQ(task.process_id, 0u);
    // The command names the program by its full path, the "running" message by the name job.xml gives.
    std::string full = (std::filesystem::current_path() / "not_a_program.exe").string();
    EXPECT_TRUE(
        lines_match(messages,
                    {LOG_STAMP + std::string("wrapper: running not_a_program.exe (-x)"), "can't run app: {{.+}}",
                     literal_line("Error: command is '\"" + full + "\" -x'"), "Error: exec_dir is ''"}));
}

TEST_F(Launch, CannotRunTextNamesTheProgramWhereTheSystemTextHasAnInsert)
{
    write("not_a_program.exe", "just text\n");
    TASK task;
    task.application = "not_a_program.exe";
    std::string messages;
    EXPECT_EQ(launch_logged(task, messages), E_EXEC_FAILED);
    const size_t at = messages.find("can't run app: ");
    ASSERT_NE(at, std::string::npos) << messages;
    const std::string line = messages.substr(at, messages.find('\n', at) - at);
    const size_t number_at = line.rfind("(0x");
    ASSERT_NE(number_at, std::string::npos) << line;
    const int number = static_cast<int>(std::strtoul(line.c_str() + number_at + 3, nullptr, 16));
    // Windows (Wine: "Bad EXE format for %1.") puts the program into its text; POSIX has no inserts.
    char raw[1024] = "";
    const bool has_text = platform::error_text(number, raw, sizeof raw);
    EXPECT_EQ(line.find("%1"), std::string::npos) << line;
    if (has_text && std::strstr(raw, "%1") != nullptr) {
        const std::string full = (std::filesystem::current_path() / "not_a_program.exe").string();
        EXPECT_NE(line.find(full), std::string::npos) << line;
    }
}

TEST_F(Launch, OverlongApplicationIsRefused)
{
    TASK task;
    task.application = std::string(256, 'a');
    std::string messages;
    EXPECT_EQ(launch_logged(task, messages), E_EXEC_FAILED);
}

// The supervisor then ends with status 1, which the main flow decides (the end-to-end endings check it).
TEST(LaunchMissing, MissingProgramIsNamedAndNothingStarts)
{
    TASK task;
    task.application = "no_such_program.exe";
    testing::internal::CaptureStderr();
    EXPECT_EQ(task.try_launch(0, nullptr, TASK_CONTEXT{}), LAUNCH::PROGRAM_MISSING);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "application no_such_program.exe missing\n");
    EXPECT_EQ(task.process_id, 0u);
}

TEST_F(Launch, BatchFileGetsItsArgumentsAsWritten)
{
    if (!on_windows()) GTEST_SKIP() << "batch files are a Windows matter";
    std::filesystem::create_directory("work");
    std::filesystem::create_directory("dir with spaces");
    // Each argument between brackets, quotation marks and all, as the batch file sees it.
    const char* batch = "@echo [%1] [%2] [%3] [%4]\r\n";
    struct CASE {
        const char* application;
        const char* command_line;
        const char* exec_dir;
        const char* printed;
    } cases[] = {
        {"run.bat", "", "", "[] [] [] []"},
        {"run.bat", "one \"two words\"", "", "[one] [\"two words\"] [] []"},
        {"run.cmd", "\"\" x \"\"", "", "[\"\"] [x] [\"\"] []"},
        {"run.bat", "\"a&b\" \"c^d\" \"e & f ^ g\" h", "", "[\"a&b\"] [\"c^d\"] [\"e & f ^ g\"] [h]"},
        {"dir with spaces/my run.bat", "\"two words\" x", "", "[\"two words\"] [x] [] []"},
        // The interpreter starts in the task's working directory; the batch file is still the slot's.
        {"run.bat", "\"in work\"", "work", "[\"in work\"] [] [] []"},
    };
    for (const CASE& c : cases) {
        write(c.application, batch);
        write("out.txt", "");
        TASK task;
        task.application = c.application;
        task.command_line = c.command_line;
        task.exec_dir = c.exec_dir;
        task.stdout_filename = "out.txt";
        std::string messages;
        EXPECT_EQ(run_logged(task, messages), 0) << c.application << " " << c.command_line << "\n" << messages;
        EXPECT_EQ(text("out.txt"), std::string(c.printed) + "\n") << c.application << " " << c.command_line;
        EXPECT_TRUE(lines_match(
            messages,
            {LOG_STAMP +
             literal_line(std::string("wrapper: running ") + c.application + " (" + c.command_line + ")")}));
    }
}

TEST(TaskCommandLine, Forms)
{
    // On Windows a batch file is run through cmd.exe, whose /s takes off the first and the last
    // quotation mark and keeps the rest: ""C:\tools\run.bat" a "b c"" becomes "C:\tools\run.bat" a
    // "b c". The blank after the program stays even without arguments. The suffix is compared with
    // its case, so RUN.BAT gets the plain form.
    struct CASE {
        const char* path;
        const char* arguments;
        const char* windows;
        const char* posix;
    } cases[] = {
        {"C:/proj/bin/w.exe", "-v", "\"C:\\proj\\bin\\w.exe\" -v", "\"C:/proj/bin/w.exe\" -v"},
        {"bin/w", "", "\"bin\\w\" ", "\"bin/w\" "},
        {"C:/tools/run.bat", "a \"b c\"", "cmd.exe /s /c \"\"C:\\tools\\run.bat\" a \"b c\"\"",
         "\"C:/tools/run.bat\" a \"b c\""},
        {"C:/my tools/run.cmd", "", "cmd.exe /s /c \"\"C:\\my tools\\run.cmd\" \"", "\"C:/my tools/run.cmd\" "},
        {"RUN.BAT", "", "\"RUN.BAT\" ", "\"RUN.BAT\" "},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(task_command_line(c.path, c.arguments), on_windows() ? c.windows : c.posix) << c.path;
    }
}

// A task context with the client's project directory for one test.
class ProjectDir : public Launch {
protected:
    void use_project_dir(const std::string& dir) { context_.project_dir = dir; }
    TASK_CONTEXT context_;
};

TEST_F(ProjectDir, MacroGivesTheProjectPath)
{
    use_project_dir("C:/proj");
    std::string path;
    ASSERT_TRUE(task_program_path("$PROJECT_DIR/bin/w.exe", context_.project_dir, path));
    EXPECT_EQ(path, "C:/proj/bin/w.exe");
    EXPECT_EQ(task_command_line(path, "").substr(0, 19),
              on_windows() ? "\"C:\\proj\\bin\\w.exe\"" : "\"C:/proj/bin/w.exe\"");
    // Only what follows the first macro counts.
    ASSERT_TRUE(task_program_path("ignored$PROJECT_DIR/x$PROJECT_DIR", context_.project_dir, path));
    EXPECT_EQ(path, "C:/proj/x$PROJECT_DIR");
}

TEST_F(ProjectDir, TaskStartsFromTheProjectDirectory)
{
    use_project_dir(KALTO_BIN_DIR);
    TASK task;
    task.application = "$PROJECT_DIR/kalto_task" + task_testing::program_suffix();
    task.command_line = "--stdout from-project";
    task.stdout_filename = "out.txt";
    std::string messages;
    EXPECT_EQ(run_logged(task, messages, &context_), 0);
    EXPECT_EQ(text("out.txt"), "from-project\n");
    EXPECT_TRUE(lines_match(messages, {LOG_STAMP + running("--stdout from-project")}));
}

TEST(TaskProgramPath, Limits)
{
    std::string path;
    ASSERT_TRUE(task_program_path(std::string(255, 'a'), "", path));
    EXPECT_EQ(path, std::string(255, 'a'));
    EXPECT_FALSE(task_program_path(std::string(256, 'a'), "", path));
}

}  // namespace
