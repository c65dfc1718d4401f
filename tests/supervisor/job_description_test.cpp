// Reading job.xml into the job record: fields, flags, macros, archive elements, every message and every result,
// with the documents as small fixture files copied into a scratch slot directory.
#include "supervisor/job.h"
#include "client_data/init_data.h"
#include "supervisor/run.h"

#include "platform/process.h"
#include "regex/regex.h"
#include "scratch.h"
#include "platform/errors.h"
#include "support/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;
using LINES = std::vector<std::string>;

// What the system reports for a program that ended with `status`: Windows keeps all 32 bits, POSIX the low 8.
int exit_status_seen(int status) { return platform::process_capabilities().full_exit_codes ? status : (status & 0xFF); }

class JobDescription : public testing::Test {
protected:
    void SetUp() override
    {
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(slot_.path());
    }
    void TearDown() override
    {
        std::filesystem::current_path(home_);
    }
    // A fresh record for the next reading of the same test.
    void reset_job() { job = JOB_RECORD(); }

    // Places the fixture as job.xml in the slot directory.
    void use_fixture(const char* name)
    {
        write_file(slot_.file("job.xml"), read_file(std::string(KALTO_FIXTURES) + "/" + name));
    }
    // Reads the slot's job.xml with "$PROJECT_DIR" as `project_dir`; the standard error it wrote comes back as lines,
    // the line prefix shown as "@".
    int load(LINES& messages, const char* project_dir = "")
    {
        testing::internal::CaptureStderr();
        int result = load_job_description(job, project_dir);
        std::string err = testing::internal::GetCapturedStderr();
        static const std::regex prefix("^\\d\\d:\\d\\d:\\d\\d \\(\\d+\\):");
        messages.clear();
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) messages.push_back(std::regex_replace(line, prefix, "@"));
        return result;
    }
    int load_fixture(const char* name, LINES& messages)
    {
        use_fixture(name);
        return load(messages);
    }

    // A death test's statement ends its process before the scratch folder's owner can remove it; the process is
    // a fresh start of the test that made a folder of its own, so it removes that folder at exit.
    void remove_slot_at_exit()
    {
        // Static, because the lambda given to std::atexit() can capture nothing. They are
        // constructed before the handler is registered, so they are destroyed only after it has
        // run.
        static std::filesystem::path slot, home;
        slot = slot_.path();
        home = home_;
        // The handler leaves the folder before removing it, and uses the error_code forms: an
        // exception leaving an exit handler would terminate the process and spoil the exit status
        // the death test checks.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::current_path(home, ec);
            std::filesystem::remove_all(slot, ec);
        });
    }

    SCRATCH_DIR slot_;
    std::filesystem::path home_;
    JOB_RECORD job;  // what the test's readings fill
};

TEST_F(JobDescription, ReadsEveryFieldOfAFullJob)
{
    // Set before the reading, because macros are expanded while the document is read and a later
    // change would not reach the tasks. The 3 shows in OMP_NUM_THREADS=3 and in "-n 3" below.
    job.thread_count = 3;
    LINES messages;
    ASSERT_EQ(load_fixture("full_job.xml", messages), 0);
    EXPECT_EQ(messages, LINES{});

    // ASSERT rather than EXPECT: the lines below index these lists, and a list that is too short
    // has to end the test here.
    ASSERT_EQ(job.task_list.size(), 2u);
    ASSERT_EQ(job.daemon_list.size(), 1u);
    const TASK& prepare = job.task_list[0];
    // The application keeps its macro at this stage; task_program_path() replaces it when the task
    // is launched.
    EXPECT_EQ(prepare.application, "$PROJECT_DIR/bin/prepare.exe");
    EXPECT_EQ(prepare.exec_dir, "./work");
    // The parentheses are needed: the preprocessor does not group by braces and would take the
    // comma between the two strings as the end of a macro argument.
    EXPECT_EQ(prepare.env_vars, (LINES{"OMP_NUM_THREADS=3", "MODE=fast & quiet"}));
    EXPECT_EQ(prepare.stdin_filename, "in.txt");
    EXPECT_EQ(prepare.stdout_filename, "out.txt");
    EXPECT_EQ(prepare.stderr_filename, "err.txt");
    EXPECT_EQ(prepare.command_line, "-n 3 -i ./in.dat");
    EXPECT_EQ(prepare.checkpoint_filename, "prepare.ckpt");
    EXPECT_EQ(prepare.fraction_done_filename, "prepare.frac");
    EXPECT_DOUBLE_EQ(prepare.weight, 2.5);
    EXPECT_DOUBLE_EQ(prepare.time_limit, 3600);
    EXPECT_TRUE(prepare.append_cmdline_args);
    EXPECT_FALSE(prepare.daemon);
    EXPECT_FALSE(prepare.multi_process);
    // Reading only describes a task, so its run state is still blank: no process id, and no
    // checkpoint seen.
    EXPECT_EQ(prepare.process_id, 0u);
    EXPECT_TRUE(prepare.checkpoint_unseen);

    // The daemon written between the two tasks takes no place among them.
    const TASK& compute = job.task_list[1];
    EXPECT_EQ(compute.application, "compute.exe");
    EXPECT_EQ(compute.command_line, "second") << "a repeated element overwrites the earlier value";
    EXPECT_TRUE(compute.multi_process);
    EXPECT_DOUBLE_EQ(compute.weight, 0.5);
    // The second task starts from defaults of its own; the time limit and the variables of prepare
    // do not carry over.
    EXPECT_DOUBLE_EQ(compute.time_limit, 0);
    EXPECT_TRUE(compute.env_vars.empty());
    EXPECT_EQ(job.daemon_list[0].application, "monitor.exe");
    EXPECT_EQ(job.daemon_list[0].command_line, "--watch");
    EXPECT_TRUE(job.daemon_list[0].daemon);

    EXPECT_EQ(job.unzip_list, (LINES{"inputs_1.zip", "inputs_2.zip"}));
    EXPECT_EQ(job.zip_file_name, "results.zip") << "the last zipfilename of any zip_output counts";
    ASSERT_EQ(job.zip_patterns.size(), 2u) << "patterns of several zip_output elements accumulate";
    // "result_12.dat" matches only the first pattern and "run.log" only the second.
    // "x_result_1.dat" shows the first pattern bound to the start of the name, "run.log.old" the
    // second bound to its end, and "result_.dat" that something has to follow the underscore.
    const struct {
        const char* name;
        bool first;
        bool second;
    } names[] = {
        {"result_12.dat", true, false}, {"result_.dat", false, false}, {"x_result_1.dat", false, false},
        {"run.log", false, true},       {"run.log.old", false, false},
    };
    for (const auto& n : names) {
        // regexec() gives 1 for a match; comparing with 1 makes every other result count as no
        // match.
        EXPECT_EQ(regexec(job.zip_patterns[0], n.name, 1, nullptr) == 1, n.first) << n.name;
        EXPECT_EQ(regexec(job.zip_patterns[1], n.name, 1, nullptr) == 1, n.second) << n.name;
    }
}

TEST_F(JobDescription, EveryMessageInElementOrder)
{
    // The whole list of lines is compared, so a missing, extra or misplaced message fails. Stray
    // items do not stop the reading: the result stays 0, and stray_items.xml still yields its one
    // task. A self-closing task is no task but a stray tag, shown with its slash as "task/".
    const struct {
        const char* fixture;
        LINES expected;
        size_t tasks;
    } cases[] = {
        {"stray_items.xml",
         {"@ unexpected text in job.xml: stray words", "@ unexpected tag in job.xml: foo",
          "@ unexpected text in job.xml: x", "@ unexpected tag in job.xml: /foo",
          "@ TASK::parse(): unexpected text bar", "@ TASK::parse(): unexpected text loose",
          "@ unexpected tag in job.xml: task/"},
         1},
        {"archive_stray.xml",
         {"@ unexpected tag in job.xml: filename", "@ unexpected tag in job.xml: x",
          "@ unexpected tag in job.xml: /filename", "@ unexpected tag in job.xml: stray",
          "@ unexpected tag in job.xml: note/", "@ unexpected tag in job.xml: text"},
         0},
        {"no_tasks.xml", {}, 0},
    };
    for (const auto& c : cases) {
        // The cases share one global record, and the lists in it only grow while reading, so each
        // case starts from an empty one.
        reset_job();
        LINES messages;
        EXPECT_EQ(load_fixture(c.fixture, messages), 0) << c.fixture;
        EXPECT_EQ(messages, c.expected) << c.fixture;
        EXPECT_EQ(job.task_list.size(), c.tasks) << c.fixture;
        EXPECT_TRUE(job.daemon_list.empty()) << c.fixture;
    }
}

// What the supervisor prints while it reads a job full of faults, line by line and in order: a project's logs and
// tools read these lines, so a change in how the reading is done must leave them as they are.
TEST_F(JobDescription, RunTimeMessagesOfAFaultyJob)
{
    LINES messages;
    ASSERT_EQ(load_fixture("every_fault.xml", messages), 0);
    EXPECT_EQ(messages,
              (LINES{
                  "@ unexpected text in job.xml: words at the top",
                  "@ TASK::parse(): unexpected text alpha beta",
                  "@ TASK::parse(): unexpected text text inside",
                  "@ TASK::parse(): unexpected text loose &lt;words&gt;",
                  "@ unexpected tag in job.xml: name",
                  "@ unexpected tag in job.xml: x",
                  "@ unexpected tag in job.xml: /name",
                  "@ unexpected tag in job.xml: stray",
                  "@ unexpected tag in job.xml: note/",
                  "@ unexpected tag in job.xml: words",
                  "@ unexpected tag in job.xml: unknown",
                  "@ unexpected text in job.xml: inner",
                  "@ unexpected tag in job.xml: more/",
                  "@ unexpected tag in job.xml: /unknown",
              }));
    // The missing end tag merges the two tasks into one, which takes the second's program and keeps the first's
    // other values; the values that could not be read keep their defaults.
    ASSERT_EQ(job.task_list.size(), 1u);
    const TASK& t = job.task_list[0];
    EXPECT_EQ(t.application, "second.exe");
    EXPECT_EQ(t.command_line, "&A");
    EXPECT_EQ(t.stdout_filename, "");
    EXPECT_EQ(t.exec_dir, "$PROJECTDIR/$NTHREAD");
    EXPECT_EQ(t.env_vars, LINES{"NOEQUALS"});
    EXPECT_DOUBLE_EQ(t.weight, 1.0);
    EXPECT_FALSE(t.daemon);
    EXPECT_EQ(job.unzip_list, LINES{"in.zip"});
    EXPECT_EQ(job.zip_file_name, "");
    EXPECT_EQ(job.zip_pattern_texts, LINES{"^out"});
}

// The same job as the checker sees it: one finding a fault, at its line, beside the messages above; the text inside
// an unknown element is no fault of its own. The paths are the nesting as written: after the unclosed task, the
// archive elements stand inside it.
TEST_F(JobDescription, FindingsOfAFaultyJob)
{
    use_fixture("every_fault.xml");
    XML_FINDINGS findings;
    ASSERT_EQ(read_job_description(job, findings), 0);
    LINES shown;
    for (const XML_FINDING& f : findings.list())
        if (f.severity != FINDING_SEVERITY::QUIET)
            shown.push_back(std::to_string(f.line) + " " + f.kind + " " + f.element);
    EXPECT_EQ(shown,
              (LINES{
                  "4 stray-text job_desc",
                  "7 unknown-element job_desc/task/comand_line",
                  "8 unknown-element job_desc/task/bogus",
                  "9 not-a-flag job_desc/task/daemon",
                  "10 end-tag-mismatch job_desc/task/stdout_filename",
                  "11 not-a-number job_desc/task/weight",
                  "12 not-a-number job_desc/task/time_limit",
                  "13 setenv-without-equals job_desc/task/setenv",
                  "14 unknown-macro job_desc/task/exec_dir",
                  "14 unknown-macro job_desc/task/exec_dir",
                  "16 unknown-element job_desc/task/options",
                  "17 stray-text job_desc/task",
                  "18 task-in-task job_desc/task/task",
                  "19 repeated-element job_desc/task/task/application",
                  "20 number-out-of-range job_desc/task/task/weight",
                  "21 negative-number job_desc/task/task/time_limit",
                  "23 unknown-element job_desc/task/unzip_input/name",
                  "23 stray-text job_desc/task/unzip_input",
                  "24 unknown-element job_desc/task/zip_output/note",
                  "24 stray-text job_desc/task/zip_output",
                  "25 unknown-element job_desc/task/unknown",
                  "26 end-tag-missing job_desc/task",
                  "24 output-dropped job_desc/zip_output",
              }));
    ASSERT_EQ(job.task_list.size(), 1u);
    EXPECT_DOUBLE_EQ(job.task_list[0].time_limit, 0) << "a negative limit counts as none";
}

// Of each kind of reading message the first hundred are printed, then one line with the count of the others;
// kinds are counted apart, and the order of the printed lines is the order of the file.
TEST_F(JobDescription, RepeatedMessagesAreCappedByKind)
{
    std::string body;
    for (int i = 0; i < 130; ++i) body += "<stray/>\nloose\n";
    body += "<task><application>a</application>";
    for (int i = 0; i < 101; ++i) body += "word<x/>\n";
    write_file(slot_.file("job.xml"), "<job_desc>\n" + body + "</task>\n</job_desc>\n");
    LINES messages;
    ASSERT_EQ(load(messages), 0);
    ASSERT_EQ(messages.size(), 303u);
    EXPECT_EQ(messages[0], "@ unexpected tag in job.xml: stray/");
    EXPECT_EQ(messages[1], "@ unexpected text in job.xml: loose");
    EXPECT_EQ(messages[199], "@ unexpected text in job.xml: loose");
    EXPECT_EQ(messages[200], "@ TASK::parse(): unexpected text word");
    EXPECT_EQ(messages[299], "@ TASK::parse(): unexpected text word");
    LINES counts(messages.end() - 3, messages.end());
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts,
              (LINES{"@ 1 more lines of \"TASK::parse(): unexpected text\" not shown",
                     "@ 30 more lines of \"unexpected tag in job.xml\" not shown",
                     "@ 30 more lines of \"unexpected text in job.xml\" not shown"}));
    ASSERT_EQ(job.task_list.size(), 1u) << "what is read stays the same";
}

TEST_F(JobDescription, ArchiveElementsKeepTheirValuesBesideStrayItems)
{
    LINES messages;
    ASSERT_EQ(load_fixture("archive_stray.xml", messages), 0);
    // The stray tags around them neither end the archive elements nor add entries; the messages
    // they cause are checked in EveryMessageInElementOrder.
    EXPECT_EQ(job.unzip_list, LINES{"in.zip"});
    EXPECT_EQ(job.zip_file_name, "out.zip");
    EXPECT_TRUE(job.zip_patterns.empty());
}

TEST_F(JobDescription, BoolElementsAndDefaults)
{
    LINES messages;
    ASSERT_EQ(load_fixture("flags.xml", messages), 0);
    EXPECT_EQ(messages, LINES{}) << "a bool that is not an integer is passed over without a message";
    auto names = [](const std::vector<TASK>& tasks) {
        LINES out;
        for (const TASK& t : tasks) out.push_back(t.application);
        return out;
    };
    // The daemon flag decides which list a task goes to, and each list keeps the order of the
    // document. The indexes 3 and 2 used below rest on that order.
    EXPECT_EQ(names(job.daemon_list), (LINES{"empty_form", "one", "blank_form", "seven"}));
    EXPECT_EQ(names(job.task_list), (LINES{"zero", "word", "defaults"}));
    const TASK& seven = job.daemon_list[3];
    EXPECT_TRUE(seven.multi_process);
    EXPECT_TRUE(seven.append_cmdline_args);
    const TASK& defaults = job.task_list[2];
    EXPECT_DOUBLE_EQ(defaults.weight, 1.0);
    EXPECT_DOUBLE_EQ(defaults.time_limit, 0);
    EXPECT_FALSE(defaults.multi_process);
    EXPECT_FALSE(defaults.append_cmdline_args);
    EXPECT_TRUE(defaults.exec_dir.empty());
    EXPECT_TRUE(defaults.command_line.empty());
}

TEST_F(JobDescription, MacrosWithAndWithoutTheThreadOption)
{
    const struct {
        std::vector<const char*> words;
        const char* command_line;
        const char* env;
    } cases[] = {
        {{"kalto_supervisor"}, "-t 1 ./in.dat ./out.dat", "THREADS=1"},
        {{"kalto_supervisor", "--nthreads", "4"}, "-t 4 ./in.dat ./out.dat", "THREADS=4"},
    };
    for (const auto& c : cases) {
        reset_job();
        std::vector<char*> words;
        for (const char* w : c.words) words.push_back(const_cast<char*>(w));
        read_thread_count_option(static_cast<int>(words.size()), words.data(), job);
        LINES messages;
        ASSERT_EQ(load_fixture("macros.xml", messages), 0);
        ASSERT_EQ(job.task_list.size(), 1u);
        const TASK& t = job.task_list[0];
        EXPECT_EQ(t.command_line, c.command_line);
        EXPECT_EQ(t.env_vars, LINES{c.env});
        EXPECT_EQ(t.exec_dir, ".");
        // Only exec_dir, setenv and command_line are expanded while reading.
        EXPECT_EQ(t.application, "$PROJECT_DIR/w.exe");
        EXPECT_EQ(t.stdout_filename, "$NTHREADS.txt");
    }
}

TEST_F(JobDescription, DocumentsThatEndEarlyOrHaveTheWrongRoot)
{
    const struct {
        const char* fixture;
        size_t tasks;
        size_t unzips;
    } cases[] = {
        {"empty.xml", 0, 0},
        {"wrong_root.xml", 0, 0},
        {"text_before_root.xml", 0, 0},
        // A task cut short is dropped; one read completely before the end is kept, but the result is still -112.
        {"ends_in_task.xml", 1, 0},
        {"ends_after_task.xml", 1, 0},
        {"ends_in_unzip_input.xml", 0, 1},
        {"ends_in_zip_output.xml", 0, 0},
    };
    for (const auto& c : cases) {
        reset_job();
        LINES messages;
        EXPECT_EQ(load_fixture(c.fixture, messages), E_XML_SYNTAX) << c.fixture;
        // The reading itself is silent about a broken document. The line "can't parse job file"
        // comes from the main flow, as UnreadableJobEndsTheMainFlowWithTheCode shows.
        EXPECT_EQ(messages, LINES{}) << c.fixture;
        EXPECT_EQ(job.task_list.size(), c.tasks) << c.fixture;
        // An archive name counts as soon as it has been read, while a task counts only once it is
        // complete: ends_in_unzip_input.xml keeps its one name although the document ends inside
        // the element.
        EXPECT_EQ(job.unzip_list.size(), c.unzips) << c.fixture;
    }
}

TEST_F(JobDescription, MissingFileAndSoftLink)
{
    LINES messages;
    // The slot is still empty here. This failed reading leaves no task behind, so the next one,
    // made without a reset, can expect a count of exactly 1.
    EXPECT_EQ(load(messages), E_FOPEN_FAILED);
    EXPECT_EQ(messages, LINES{"@ can't open job file job.xml"});

    // job.xml is a logical name: a soft-link file in its place names the real description.
    write_file(slot_.file("job.xml"), "<soft_link>real_job.xml</soft_link>\n");
    write_file(slot_.file("real_job.xml"), read_file(std::string(KALTO_FIXTURES) + "/macros.xml"));
    ASSERT_EQ(load(messages), 0);
    EXPECT_EQ(job.task_list.size(), 1u);
    // Now the link stands but its target is gone. The message names real_job.xml, which shows that
    // the link is resolved before the file is opened.
    std::filesystem::remove(slot_.file("real_job.xml"));
    EXPECT_EQ(load(messages), E_FOPEN_FAILED);
    EXPECT_EQ(messages, LINES{"@ can't open job file real_job.xml"});
}

TEST_F(JobDescription, LongValuesAtAndBeyondTheirLimits)
{
    // The buffer also holds the terminating zero, so with a JOB_TEXT_SIZE of 8192 the longest
    // value kept whole has 8191 characters.
    const std::string at_limit(JOB_TEXT_SIZE - 1, 'c');
    const std::string too_long(JOB_TEXT_SIZE + 500, 's');
    // The longest pattern accepted; the death test below shows that 256 characters end the
    // supervisor.
    const std::string pattern(255, 'p');
    const std::string long_tag(300, 't');
    // 8191 characters that expand to 8192: one more than the buffer holds.
    const std::string grows = std::string(JOB_TEXT_SIZE - 10, 'g') + "$NTHREADS";
    // The largest 32-bit count has ten digits, one more than the nine characters of "$NTHREADS",
    // so 8182 + 9 = 8191 characters grow to 8182 + 10 = 8192.
    job.thread_count = 2147483647;
    write_file(slot_.file("job.xml"),
               "<job_desc><task><command_line>" + at_limit + "</command_line><exec_dir>" + grows +
                   "</exec_dir><setenv>" + too_long +
                   "</setenv><application>after.exe</application></task>"
                   "<zip_output><filename>" +
                   pattern + "</filename></zip_output><" + long_tag + "/></job_desc>");
    LINES messages;
    ASSERT_EQ(load(messages), 0);
    // There is no line for command_line, since a value of exactly 8191 characters is not cut. The
    // tag of 300 letters is shown with 246 of them, and the reading still ends with 0.
    EXPECT_EQ(
        messages,
        (LINES{"@ TASK::parse(): exec_dir cut to 8191 characters", "@ TASK::parse(): setenv cut to 8191 characters",
               "@ unexpected tag in job.xml: " + std::string(246, 't')}));
    ASSERT_EQ(job.task_list.size(), 1u);
    const TASK& t = job.task_list[0];
    EXPECT_EQ(t.command_line, at_limit);
    // 8182 letters and nine digits fill the 8191 places; the last digit, 7, is lost.
    EXPECT_EQ(t.exec_dir, std::string(JOB_TEXT_SIZE - 10, 'g') + "214748364");
    EXPECT_EQ(t.env_vars, LINES{std::string(JOB_TEXT_SIZE - 1, 's')});
    EXPECT_EQ(t.application, "after.exe") << "reading goes on after a cut value";
    ASSERT_EQ(job.zip_patterns.size(), 1u);
    // The pattern was kept whole. It has no anchor at its end, so the name may go on with ".out".
    EXPECT_EQ(regexec(job.zip_patterns[0], (pattern + ".out").c_str(), 1, nullptr), 1);
}

// Every death test runs in a fresh start of the test program, on Linux as on Windows, so that its child works in
// a slot folder of its own and may remove it.
class JobDescriptionDeathTest : public JobDescription {
protected:
    void SetUp() override
    {
        // Set before a death test is reached. With the "fast" style on Linux the child would be a
        // fork working in its parent's folder, and remove_slot_at_exit() would delete that folder
        // while the parent still needs it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        JobDescription::SetUp();
    }
};

TEST_F(JobDescriptionDeathTest, RejectedPatternEndsTheSupervisorWithStatusOne)
{
    char name[] = "kalto_supervisor";
    char* words[] = {name, nullptr};
    use_fixture("rejected_pattern.xml");
    const std::string message = "re_comp_w\\(\\) failed: " + std::to_string(REGEXP_BAD_PARENS);
    // The statement runs only in the child, so the exit handler is never registered in the parent,
    // whose folder slot_ removes. The inner parentheses make the two calls one macro argument.
    EXPECT_EXIT((remove_slot_at_exit(), supervisor_main(1, words)), testing::ExitedWithCode(1), message);
    write_file(slot_.file("job.xml"),
               "<job_desc><zip_output><filename>" + std::string(256, 'p') + "</filename></zip_output></job_desc>");
    // This child runs the test again from its top, passes over the first EXPECT_EXIT and writes
    // the long pattern into its own slot. Whatever a death statement needs must therefore be set
    // up in the test body before it.
    EXPECT_EXIT((remove_slot_at_exit(), supervisor_main(1, words)), testing::ExitedWithCode(1),
                "zip_output: filename pattern longer than 255 characters");
}

TEST_F(JobDescription, RejectedPatternStopsTheReadingThere)
{
    write_file(slot_.file("job.xml"),
               "<job_desc>\n<zip_output><filename>ok</filename><filename>(</filename>\n"
               "<filename>never</filename></zip_output>\n<task><application>a</application>"
               "</task>\n</job_desc>\n");
    EXPECT_EQ(load_job_description(job), E_XML_SYNTAX);
    EXPECT_EQ(job.refusal, JOB_REFUSAL::PATTERN_REJECTED);
    EXPECT_EQ(job.zip_pattern_texts, (LINES{"ok"}));
    EXPECT_EQ(job.zip_patterns.size(), 1u);
    EXPECT_TRUE(job.task_list.empty()) << "nothing after the rejected pattern is read";
}

// Every length limit of the reading taken exactly at the limit and refused one above it: a text item among the
// elements (the reader's item buffer), a string element of a task (the string buffer) and a text buffer element
// (the macro buffer), each read whole at its limit.
TEST_F(JobDescription, LimitsAreTakenExactlyAndRefusedOneAbove)
{
    const struct {
        const char* what;
        size_t limit;
        std::string (*document)(const std::string& value);
        const std::string& (*read)(const JOB_RECORD& job);  // the value as read; null: a text only passed over
        bool above_stops;  // one above ends the reading with "can't parse"; else the value is not taken whole
        const char* above_line;  // the message one above draws, if any
    } cases[] = {
        {"a text between elements", 4095,
         [](const std::string& v) {
             return "<job_desc>\n" + v + "<task><application>app</application></task>\n</job_desc>\n";
         },
         nullptr, true, nullptr},
        {"checkpoint_filename", 262143,
         [](const std::string& v) {
             return "<job_desc><task><application>app</application><checkpoint_filename>" + v +
                 "</checkpoint_filename></task></job_desc>\n";
         },
         [](const JOB_RECORD& job) -> const std::string& { return job.task_list.at(0).checkpoint_filename; }, false, nullptr},
        {"command_line", 8191,
         [](const std::string& v) {
             return "<job_desc><task><application>app</application><command_line>" + v +
                 "</command_line></task></job_desc>\n";
         },
         [](const JOB_RECORD& job) -> const std::string& { return job.task_list.at(0).command_line; }, false,
         "@ TASK::parse(): command_line cut to 8191 characters"},
    };
    for (const auto& c : cases) {
        for (size_t length : {c.limit, c.limit + 1}) {
            reset_job();
            const std::string value(length, 'v');
            write_file(slot_.file("job.xml"), c.document(value));
            LINES messages;
            const int result = load(messages);
            const std::string shown = std::string(c.what) + " of " + std::to_string(length);
            if (length == c.limit) {
                ASSERT_EQ(result, 0) << shown;
                ASSERT_EQ(job.task_list.size(), 1u) << shown;
                if (c.read != nullptr) {
                    EXPECT_EQ(c.read(job), value) << shown;
                }
                continue;
            }
            if (c.above_stops) {
                EXPECT_EQ(result, E_XML_SYNTAX) << shown;
                continue;
            }
            ASSERT_EQ(result, 0) << shown;
            ASSERT_EQ(job.task_list.size(), 1u) << shown;
            EXPECT_NE(c.read(job), value) << shown;
            if (c.above_line != nullptr) {
                EXPECT_EQ(messages, (LINES{c.above_line})) << shown;
            }
        }
    }
}

TEST_F(JobDescription, RejectedPatternIsToldAfterTheLinesBeforeIt)
{
    write_file(slot_.file("job.xml"),
               "<job_desc>\n<zip_output><stray/><filename>a(b</filename></zip_output>\n</job_desc>\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_job_description(), E_XML_SYNTAX);
    EXPECT_EQ(running_job().refusal, JOB_REFUSAL::PATTERN_REJECTED);
    const std::string printed = testing::internal::GetCapturedStderr();
    const size_t stray = printed.find("unexpected tag in job.xml: stray");
    const size_t engine = printed.find("REGEXP ERROR: unterminated ()\nre_comp_w() failed: -4\n");
    ASSERT_NE(stray, std::string::npos) << printed;
    ASSERT_NE(engine, std::string::npos) << printed;
    EXPECT_LT(stray, engine) << printed;
    EXPECT_EQ(printed.find("REGEXP ERROR"), engine) << "the engine's line only once: " << printed;
    EXPECT_EQ(printed.rfind("REGEXP ERROR"), engine) << printed;
}

TEST_F(JobDescriptionDeathTest, UnreadableJobEndsTheMainFlowWithTheCode)
{
    char name[] = "kalto_supervisor";
    char* words[] = {name, nullptr};
    // No job.xml has been placed yet, so the open fails. POSIX keeps the low 8 bits of the status:
    // -108 is seen as 148, and -112 in the next check as 144.
    EXPECT_EXIT((remove_slot_at_exit(), supervisor_main(1, words)),
                testing::ExitedWithCode(exit_status_seen(E_FOPEN_FAILED)), "can't parse job file: -108");
    use_fixture("ends_in_task.xml");
    EXPECT_EXIT((remove_slot_at_exit(), supervisor_main(1, words)),
                testing::ExitedWithCode(exit_status_seen(E_XML_SYNTAX)), "can't parse job file: -112");
}

TEST(ThreadCountOption, ReadFromTheWordsAfterTheFirst)
{
    const struct {
        std::vector<const char*> words;
        int expected;
    } cases[] = {
        {{"sup"}, 1},
        {{"sup", "--nthreads", "4"}, 4},
        {{"sup", "-x", "--nthreads", " \t12abc", "y"}, 12},
        {{"sup", "--nthreads", "-3"}, -3},
        {{"sup", "--nthreads", "+5"}, 5},
        {{"sup", "--nthreads", "abc"}, 0},
        {{"sup", "--nthreads", ""}, 0},
        {{"sup", "--nthreads"}, 1},
        {{"sup", "7", "--nthreads"}, 1},
        {{"--nthreads", "4"}, 1},
        {{"sup", "--NTHREADS", "4"}, 1},
        {{"sup", "--nthreads=4"}, 1},
        {{"sup", "--nthreads", "3", "--nthreads", "8"}, 8},
        // The value word is skipped, so it is never read as an option itself.
        {{"sup", "--nthreads", "--nthreads", "5"}, 0},
        // Out of range values stop at the ends of the 32-bit range instead of wrapping.
        {{"sup", "--nthreads", "99999999999"}, 2147483647},
        {{"sup", "--nthreads", "-99999999999"}, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        JOB_RECORD job;
        std::vector<char*> words;
        for (const char* w : c.words) words.push_back(const_cast<char*>(w));
        read_thread_count_option(static_cast<int>(words.size()), words.data(), job);
        std::string shown;
        for (const char* w : c.words) shown += std::string("[") + w + "]";
        EXPECT_EQ(job.thread_count, c.expected) << shown;
    }
}

}  // namespace

// A job asks for confinement once; each task may loosen it with the network and folders to read, absolute ones
// only. What loosens a job that is not confined is a warning, since the task may do all of it anyway.
TEST_F(JobDescription, ConfinementAndWhatATaskLoosens)
{
    const struct {
        const char* fixture;
        bool confined;
        LINES worker_folders;
        LINES findings;  // line, kind, element
    } cases[] = {
        {"confined.xml", true, {"/projects/p/tables", "/opt/shared data"}, {"8 relative-folder job_desc/task/allow_read"}},
        {"loosened_unconfined.xml", false, {"/opt/shared"}, {"5 not-confined job_desc/task"}},
    };
    for (const auto& c : cases) {
        reset_job();
        use_fixture(c.fixture);
        XML_FINDINGS findings;
        ASSERT_EQ(read_job_description(job, findings, nullptr, "/projects/p"), 0) << c.fixture;
        LINES shown;
        for (const XML_FINDING& f : findings.list())
            shown.push_back(std::to_string(f.line) + " " + f.kind + " " + f.element);
        EXPECT_EQ(shown, c.findings) << c.fixture;
        EXPECT_EQ(job.confined, c.confined) << c.fixture;
        ASSERT_EQ(job.task_list.size(), 1u) << c.fixture;
        EXPECT_TRUE(job.task_list[0].network_allowed) << c.fixture;
        EXPECT_EQ(job.task_list[0].read_folders, c.worker_folders) << c.fixture;
    }
    // A task that loosens nothing keeps to the job's confinement.
    reset_job();
    use_fixture("confined.xml");
    LINES messages;
    ASSERT_EQ(load(messages, "/projects/p"), 0);
    ASSERT_EQ(job.daemon_list.size(), 1u);
    EXPECT_FALSE(job.daemon_list[0].network_allowed);
    EXPECT_TRUE(job.daemon_list[0].read_folders.empty());
    EXPECT_EQ(messages, LINES{"@ TASK::parse(): allow_read not absolute, left out: relative/folder"});
}
