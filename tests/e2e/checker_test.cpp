// kalto_slot --check against the supervisor itself: one table of broken job files, each with the finding the
// checker must make (severity, place, words) and, for the errors, what the supervisor does with the same slot;
// then the checker as a tool: its statuses, its JSON, the order of its words.
#include "supervisor_job.h"

#include "platform/confinement.h"

#include "platform/errors.h"
#include "platform/process.h"

#include <filesystem>

namespace supervisor_e2e {
namespace {

// Exit statuses of the checker, compared as the process returned them. The first field of its JSON
// carries the same number: "{\"status\":3," for a job with warnings alone, "{\"status\":2," for a
// usage error.
constexpr int CLEAN = 0;
constexpr int ERRORS = 1;
constexpr int USAGE = 2;
constexpr int WARNINGS = 3;

// What a run of the supervisor on the slot does: its status and its messages, each line's pattern.
struct RUN {
    // Written as the supervisor's own code, for example E_XML_SYNTAX; the test puts it through
    // exit_status() before comparing it with what run_job() returned.
    int status;
    // Text inside {{ }} is a pattern, the rest stands for itself. Rows for warnings leave the list
    // empty, since the test returns before it would run the supervisor for them.
    std::vector<std::string> says;
};

// Missing from the lists that unreadable() builds: a job file that cannot be read ends the run
// before the supervisor announces its start. FINISHED is missing wherever the run ends without
// that call, as in the rows for a missing application or a refused archive.
const std::string STARTING = logged("wrapper: starting");
const std::string FINISHED = logged("called kalto_finish");

// The messages of a job file that cannot be read.
std::vector<std::string> unreadable(int code)
{
    // The code appears as a number in the message: unreadable(-112) expects "can't parse job file:
    // -112". The row for an absent job.xml takes only element 0 of this list, because there
    // another message comes before it and FINISHED has to stay last.
    return {logged("can't parse job file: " + std::to_string(code)), FINISHED};
}

// The messages of a first task that cannot start; `reason` is the pattern of what the system said.
std::vector<std::string> cannot_run(const std::string& program, const std::string& exec_dir,
                                    const std::string& reason = "{{.+}}")
{
    // The empty parentheses are the task's command line, so this list fits only tasks without one.
    // The default reason accepts whatever non-empty text the system gives; the rows about scripts
    // pass their own, because there the wording is part of what is tested.
    return {STARTING,
            logged("wrapper: running " + program + " ()"),
            "can't run app: " + reason,
            "Error: command is {{.+}}",
            "Error: exec_dir is '" + exec_dir + "'",
            FINISHED};
}

// An aggregate filled by position, so the order of the fields is part of the table. The last two
// have defaults, which lets a row stop after its RUN; a new field belongs at the end with a
// default, or every row would have to change.
struct FAULT {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    const char* job;                  // the whole of job.xml ("TASK": the test task's program); null: no job.xml
    // Decides three things: the exit status the checker must return, the word searched for in the
    // finding's line, and whether the supervisor is run on the slot afterwards.
    const char* severity;             // "error" or "warning"
    int line;                         // where the finding stands; 0: no place in the file
    // Counted from 1 and looked at only when the line is not 0. For "<weight>heavy</weight>" the
    // value begins after the 8 characters of the start tag, so the column is 9. A wrong end tag is
    // placed at its own start: "<stdout_filename>out.txt" is 24 characters long, so
    // "</stdout_file>" stands at 25.
    int column;                       // the start of the element's start tag, or of the value that is wrong; -1: any
    const char* words;                // in the finding's text
    // Must match from the beginning of a line of the report. Its opening words count as well:
    // "would stop" means that the JSON must refuse the job, anything else that it must accept it.
    const char* verdict;              // the start of the report's closing line
    RUN run;                          // for an error: what the supervisor does with the same slot (as it always did)
    // Split at the first '=', so the text may hold further ones but the name may not. A leading
    // '+' is not part of the file's name.
    const char* file = nullptr;       // another file of the slot, "NAME=TEXT"; TEXT "@FIXTURE:F" copies fixture F;
                                      // "+NAME" an executable script, where the system starts "#!" files
    const char* init_data = nullptr;  // the client's init_data.xml (kalto_slot fills in its own fields); null: its own
};

void PrintTo(const FAULT& c, std::ostream* os) { *os << c.name; }

// Turns the marks of a job text into what the test needs. The text is taken by value and changed
// in place.
std::string with_task(std::string text)
{
    // Each round searches from the front again and the loop ends when no mark is left, so the
    // inserted program path must not contain "TASK" itself. Every "TASK" is replaced, wherever it
    // stands in the text.
    for (size_t at; (at = text.find("TASK")) != std::string::npos;) text.replace(at, 4, e2e::program("kalto_task"));
    // A job in the table is a C string and would end at a real NUL byte, so the byte is written as
    // a mark and put in only now, when the text is a std::string that knows its length.
    for (size_t at; (at = text.find("@NUL@")) != std::string::npos;) text.replace(at, 5, std::string(1, '\0'));
    return text;
}

const char* const FIXTURES = KALTO_FIXTURES;

// Adds the checker to the supervisor's fixture, so that one slot can be given to both programs and
// their answers compared. What the checker prints is kept among the logs and not in the slot,
// which lets a test claim that checking left the slot as it was.
class CheckerRun : public SupervisorJob {
protected:
    int check(const std::vector<std::string>& args, std::string& out)
    {
        // A new number for each call, check_output_1.txt, check_output_2.txt and so on, so the
        // plain report and the JSON of one test do not share a file.
        std::string path = logs_.file("check_output_" + std::to_string(++checks_) + ".txt");
        int status = e2e::run(e2e::program("kalto_slot"), args, logs_.path(), path, 60);
        out = plain_lines(read_file(path));
        return status;
    }
    int check_slot(std::string& out, const std::vector<std::string>& more = {})
    {
        // The extra words follow the slot's path, as in "--check SLOT --json". Tests that need
        // another order of words, or a path that is not the slot, call check() themselves.
        std::vector<std::string> args = {"--check", slot_.path()};
        args.insert(args.end(), more.begin(), more.end());
        return check(args, out);
    }
    // The lines of the plain report that are findings.
    static std::vector<std::string> finding_lines(const std::string& report)
    {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < report.size()) {
            size_t end = report.find('\n', at);
            if (end == std::string::npos) end = report.size();
            std::string line = report.substr(at, end - at);
            // Picks findings by the severity between colons. The line of totals, "  0 errors, 100
            // warnings", and the ": note: 52 more" lines do not match, so the size of the result
            // is the number of findings really shown.
            if (line.find(": error: ") != std::string::npos || line.find(": warning: ") != std::string::npos)
                lines.push_back(line);
            // For a last line without a line end, end was set to the report's size; this step then
            // goes past it and the loop stops.
            at = end + 1;
        }
        return lines;
    }
    int checks_ = 0;
};

// Takes the parameter through WithParamInterface because CheckerRun already derives from a test
// fixture; TestWithParam would bring in testing::Test a second time.
class Faults : public CheckerRun, public ::testing::WithParamInterface<FAULT> {};

// Lays out the slot, checks it twice (plain and JSON), and for an error then runs the supervisor
// on the same slot. The checks must come first: the supervisor leaves a stderr.txt behind, which
// would defeat the claim that the checker writes nothing there.
TEST_P(Faults, FoundWhereTheyAreAndRunAsTheyAlwaysDid)
{
    const FAULT& c = GetParam();
    // With a null job the slot keeps no job.xml at all, which is the fault that the row NoJobFile
    // is about. An empty string is different: it gives an empty file.
    if (c.job) write_file(slot_.file("job.xml"), with_task(c.job));
    if (c.file) {
        std::string given = c.file;
        // "+step.sh=#!/bin/sh" gives the name "+step.sh" and the text "#!/bin/sh"; the '+' is
        // taken off further down, once it has been used to recognise a script.
        std::string name = given.substr(0, given.find('=')), text = given.substr(given.find('=') + 1);
        // The text after the 9 characters of the mark is a path below the fixtures folder, and it
        // may climb out with ".." to reach the archives of the zip tests. Archives come from files
        // because their bytes could not stand in a C string.
        if (text.compare(0, 9, "@FIXTURE:") == 0) text = read_file(std::string(FIXTURES) + "/" + text.substr(9));
        const bool script = name[0] == '+';
        // Only the rows with a script are skipped. Elsewhere the system would give another reason
        // for not starting the file, and the expected messages would not apply.
        if (script && !platform::starts_script_files()) GTEST_SKIP() << "this system starts no \"#!\" scripts";
        if (script) name.erase(0, 1);
        write_file(slot_.file(name), text);
        // Added to the permissions the file already has. Without perm_options::add the call would
        // replace them, and the owner could no longer read the script.
        if (script)
            std::filesystem::permissions(slot_.file(name), std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
    }

    // Two copies for two readers: the supervisor is given the one among the logs through
    // --init-data, while the checker is called without that option and works from the slot's own.
    if (c.init_data) {
        write_file(logs_.file("init_data.xml"), c.init_data);
        write_file(slot_.file("init_data.xml"), c.init_data);
    }

    std::string report;
    const int status = check_slot(report);
    // An error may still leave a job that runs, as with a mismatched end tag. The status therefore
    // follows the severity and not the verdict.
    const bool error = std::string(c.severity) == "error";
    ASSERT_EQ(status, error ? ERRORS : WARNINGS) << report;
    std::string place = slot_.file("job.xml") + ":";
    if (c.line > 0) place += std::to_string(c.line) + ":" + (c.column >= 0 ? std::to_string(c.column) + ":" : "");
    const std::string head = std::string(" ") + c.severity + ": ";
    bool found = false;
    // Place, severity and words must all meet in one line; three different findings that each
    // supply a part do not count. Further findings in the report are allowed, since one fault can
    // lead to others.
    for (const std::string& line : finding_lines(report))
        found = found ||
            (line.rfind(place, 0) == 0 && line.find(head) != std::string::npos &&
             line.find(c.words) != std::string::npos);
    EXPECT_TRUE(found) << "no " << c.severity << " at " << place << " with '" << c.words << "' in:\n" << report;
    // The line end put in front keeps the verdict from matching in the middle of a finding's text.
    EXPECT_NE(report.find("\n" + std::string(c.verdict)), std::string::npos) << c.verdict << "\nnot in:\n" << report;
    // The document accepts the job exactly where the run would go on past what was checked.
    std::string json;
    // The second check of the unchanged slot must give the same status, so the output format has
    // no influence on the result.
    ASSERT_EQ(check_slot(json, {"--json"}), status) << json;
    // CutShort has the verdict "would stop" and must give "accepted":false. MismatchedEndTag is an
    // error too, but its verdict is "would run with errors", so it must give "accepted":true with
    // a null stop.
    const bool stops = std::string(c.verdict).rfind("would stop", 0) == 0;
    EXPECT_NE(json.find(stops ? "\"accepted\":false," : "\"accepted\":true,\"stop\":null,"), std::string::npos) << json;
    EXPECT_FALSE(has("stderr.txt")) << "the checker wrote into the slot";
    // What the pattern engine says reaches the report only inside its finding, never as a line of its own.
    EXPECT_EQ(report.find("REGEXP ERROR"), std::string::npos) << report;
    // For a warning the test ends here, and the {0, {}} in those rows is never compared with
    // anything.
    if (!error) return;

    // Without init data of its own a row runs with whatever run_job() provides by default. The
    // rows that give some need the supervisor to see the same numbers as the checker, such as the
    // disk bound of 10 bytes that an entry of 23 bytes exceeds.
    const int ran = c.init_data ? run_job({"--init-data", logs_.file("init_data.xml")}) : run_job();
    EXPECT_EQ(ran, exit_status(c.run.status)) << messages();
    EXPECT_TRUE(messages_match(c.run.says));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(
        // Errors: the job cannot run as written.
        FAULT{"MismatchedEndTag",
              "<job_desc>\n<task><application>TASK</application>\n<stdout_filename>out.txt</stdout_file>\n</task>\n"
              "</job_desc>\n",
              "error",
              3,
              25,
              "</stdout_file> closes <stdout_filename>",
              "would run with errors",
              {0,
               {STARTING, logged("wrapper: running TASK ()"),
                logged("wrapper: task 1 of 1 (TASK) ended with exit status 0, {{.*}}"), FINISHED}}},
        FAULT{"MissingEndTag",
              "<job_desc>\n<task>\n<application>TASK</application>\n<checkpoint_filename>a.chk</checkpoint_filename>\n"
              "<task>\n<application>TASK</application>\n</task>\n</job_desc>\n",
              "error",
              8,
              1,
              "<task> of line 2 is never closed",
              "would run with errors",
              {0,
               {STARTING, logged("wrapper: running TASK ()"),
                logged("wrapper: task 1 of 1 (TASK) ended with exit status 0, {{.*}}"), FINISHED}}},
        FAULT{"CutShort",
              "<job_desc>\n<task><application>TASK</application>\n<weight>2</wei",
              "error",
              3,
              15,
              "the file ends inside <weight>",
              "would stop: at the error [ends-early]",
              {E_XML_SYNTAX, unreadable(-112)}},
        FAULT{"WrongRoot",
              "<job>\n<task><application>TASK</application></task>\n</job>\n",
              "error",
              1,
              1,
              "the root element is <job>: it must be <job_desc>",
              "would stop: at the error [wrong-root]",
              {E_XML_SYNTAX, unreadable(-112)}},
        FAULT{"EmptyFile",
              "",
              "error",
              1,
              1,
              "holds no element",
              "would stop: at the error [empty-document]",
              {E_XML_SYNTAX, unreadable(-112)}},
        FAULT{"NoJobFile",
              nullptr,
              "error",
              0,
              0,
              "cannot open job.xml",
              "would stop: at the error [no-job-file]",
              {E_FOPEN_FAILED, {logged("can't open job file job.xml"), unreadable(-108)[0], FINISHED}}},
        FAULT{"NulByte",
              "<job_desc>\n<task><application>TASK</application>@NUL@\n</task>\n</job_desc>\n",
              "error",
              2,
              -1,
              "a NUL byte stands here",
              "would stop: at the error [",
              {E_XML_SYNTAX, unreadable(-112)}},
        FAULT{"NoApplication",
              "<job_desc>\n  <task>\n<weight>2</weight>\n</task>\n</job_desc>\n",
              "error",
              2,
              3,
              "this task has no <application>",
              "would stop: at the error [application-missing]",
              {1, {STARTING, "application  missing"}}},
        FAULT{"ScriptWithoutItsInterpreter",
              "<job_desc>\n<task>\n<application>step.sh</application>\n<multi_process/>\n</task>\n</job_desc>\n",
              "error",
              3,
              1,
              "is a script, and its interpreter /nonexistent/sh does not exist",
              "would stop: at the error [interpreter-missing]",
              {E_EXEC_FAILED,
               cannot_run("step.sh", "", "{{.*}}step.sh: its interpreter /nonexistent/sh does not exist ({{.+}})")},
              "+step.sh=#!/nonexistent/sh\nexit 0\n"},
        FAULT{"ScriptNamingNoInterpreter",
              "<job_desc>\n<task>\n<application>step.sh</application>\n<multi_process/>\n</task>\n</job_desc>\n",
              "error",
              3,
              1,
              "is a script, and it names no interpreter",
              "would stop: at the error [interpreter-missing]",
              {E_EXEC_FAILED, cannot_run("step.sh", "", "{{.*}}step.sh: it names no interpreter ({{.+}})")},
              "+step.sh=#!\nexit 0\n"},
        FAULT{"ScriptWithWindowsLineEnds",
              "<job_desc>\n<task>\n<application>step.sh</application>\n<multi_process/>\n</task>\n</job_desc>\n",
              "error",
              3,
              1,
              "its first line ends in a carriage return",
              "would stop: at the error [interpreter-line-ends-in-cr]",
              {E_EXEC_FAILED,
               cannot_run("step.sh", "", "{{.*}}step.sh: its first line ends in a carriage return ({{.+}})")},
              "+step.sh=#!/bin/sh\r\nexit 0\r\n"},
        FAULT{"MissingProgram",
              "<job_desc>\n<task><application>TASK</application></task>\n"
              "<task><application>no_such_program</application></task>\n</job_desc>\n",
              "error",
              3,
              7,
              "the program no_such_program of this task does not exist",
              "would stop: at the error [program-missing]",
              {1,
               {STARTING, logged("wrapper: running TASK ()"),
                logged("wrapper: task 1 of 2 (TASK) ended with exit status 0, {{.*}}"),
                "application no_such_program missing"}}},
        FAULT{"NotAProgram",
              "<job_desc>\n<task><application>job.xml</application></task>\n</job_desc>\n",
              "error",
              2,
              7,
              "is not an executable file",
              "would stop: at the error [program-not-executable]",
              {E_EXEC_FAILED, cannot_run("job.xml", "")}},
        FAULT{"NoWorkingDirectory",
              "<job_desc>\n<task><application>TASK</application>\n<exec_dir>nowhere</exec_dir></task>\n</job_desc>\n",
              "error",
              3,
              1,
              "the working directory nowhere of this task does not exist",
              "would stop: at the error [exec-dir-missing]",
              {E_EXEC_FAILED, cannot_run("TASK", "nowhere")}},
        FAULT{"RejectedPattern",
              "<job_desc>\n<task><application>TASK</application></task>\n"
              "<zip_output><zipfilename>r.zip</zipfilename><filename>(</filename></zip_output>\n</job_desc>\n",
              "error",
              3,
              55,
              "the pattern '(' is rejected by the pattern engine: unterminated () (-4)",
              "would stop: at the error [rejected-pattern]",
              {1, {"REGEXP ERROR: unterminated ()", "re_comp_w() failed: -4"}}},
        FAULT{"ArchiveTheUnpackingRefuses",
              "<job_desc>\n<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n"
              "<task><application>TASK</application></task>\n</job_desc>\n",
              "error",
              0,
              0,
              "would replace a file of the supervisor, the client or the job",
              "would stop: at the error [archive-refused]",
              {1,
               {logged("in.zip: entry \"job.xml.\" would replace a file of the supervisor, the client or the job; "
                       "nothing unpacked"),
                "kalto_unzip() error: 3"}},
              "in.zip=@FIXTURE:hostile_job.zip"},
        FAULT{"ArchiveWithAnEntryOutsideTheSlot",
              "<job_desc>\n<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n"
              "<task><application>TASK</application></task>\n</job_desc>\n",
              "error",
              0,
              0,
              "the input archive in.zip cannot be unpacked (unzip error: sub/../../kalto_zip_fixture_dotdot.txt: entry "
              "name climbs out with \"..\"; nothing extracted)",
              "would stop: at the error [archive-refused]",
              {1,
               {logged("unzip error: sub/../../kalto_zip_fixture_dotdot.txt: entry name climbs out with \"..\"; "
                       "nothing extracted"),
                "kalto_unzip() error: 3"}},
              "in.zip=@FIXTURE:../../zip/fixtures/hostile_dotdot.zip"},
        FAULT{"ArchiveOverTheDiskBound",
              "<job_desc>\n<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n"
              "<task><application>TASK</application></task>\n</job_desc>\n",
              "error",
              0,
              0,
              "over the job's disk bound of 10 bytes",
              "would stop: at the error [archive-refused]",
              {1,
               {logged("in.zip: entry \"input.txt\" of 23 bytes brings the unpacked size to 23 bytes, over the job's "
                       "disk bound of 10 bytes; nothing unpacked"),
                "kalto_unzip() error: 3"}},
              "in.zip=@FIXTURE:inputs.zip",
              "<app_init_data>\n<rsc_disk_bound>10</rsc_disk_bound>\n</app_init_data>\n"},
        FAULT{"ProgressBeyondTheTasks",
              "<job_desc>\n<task><application>TASK</application></task>\n</job_desc>\n",
              "error",
              0,
              0,
              "counts 5 tasks completed, but the job has 1",
              "would stop: at the error [progress-too-far]",
              {1, {STARTING, logged("Checkpoint file: ntasks_completed too large: 5 > 1"), FINISHED}},
              "wrapper_checkpoint.txt=5 0.000000\n"},
        // Warnings: the job runs, but not as written.
        FAULT{"ScriptWithoutMultiProcess",
              "<job_desc>\n<task>\n  <application>step.sh</application>\n</task>\n</job_desc>\n",
              "warning",
              3,
              3,
              "suspend and quit reach only the script",
              "would run with warnings",
              {0, {}},
              "+step.sh=#!/bin/sh\nexit 0\n"},
        FAULT{"ByteOrderMark",
              "\xef\xbb\xbf<job_desc>\n<task><application>TASK</application></task>\n</job_desc>\n",
              "warning",
              1,
              1,
              "begins with a UTF-8 byte-order mark",
              "would run with warnings",
              {0, {}}},
        FAULT{"MisspeltElement",
              "<job_desc>\n<task><application>TASK</application>\n  <comand_line>alpha beta</comand_line>\n</task>\n"
              "</job_desc>\n",
              "warning",
              3,
              3,
              "<comand_line> is not an element of <task>: it is passed over; did you mean <command_line>?",
              "would run with warnings",
              {0, {}}},
        FAULT{"UnknownEmptyElement",
              "<job_desc>\n<task><application>TASK</application>\n<bogus/>\n</task>\n</job_desc>\n",
              "warning",
              3,
              1,
              "<bogus> is not an element of <task>",
              "would run with warnings",
              {0, {}}},
        FAULT{"UnknownAtTheTop",
              "<job_desc>\n<tasks><application>TASK</application></tasks>\n</job_desc>\n",
              "warning",
              2,
              1,
              "did you mean <task>?",
              "would run with warnings",
              {0, {}}},
        FAULT{"UnknownDeepInAnArchiveElement",
              "<job_desc>\n<task><application>TASK</application></task>\n<zip_output><zipfilename>r.zip</zipfilename>\n"
              "<filenam>^out</filenam></zip_output>\n</job_desc>\n",
              "warning",
              4,
              1,
              "did you mean <filename>?",
              "would run with warnings",
              {0, {}}},
        FAULT{"ElementOfAnotherLevel",
              "<job_desc>\n<task><application>TASK</application>\n<zipfilename>r.zip</zipfilename></task>\n"
              "</job_desc>\n",
              "warning",
              3,
              1,
              "<zipfilename> belongs inside <unzip_input or zip_output>",
              "would run with warnings",
              {0, {}}},
        FAULT{"TaskElementAtTheTop",
              "<job_desc>\n<task><application>TASK</application></task>\n<allow_read>/opt</allow_read>\n"
              "</job_desc>\n",
              "warning",
              3,
              1,
              "<allow_read> belongs inside <task>",
              "would run with warnings",
              {0, {}}},
        FAULT{"TextWhereNoneBelongs",
              "<job_desc>\n<task><application>TASK</application>\nloose words\n</task>\n</job_desc>\n",
              "warning",
              3,
              1,
              "text where <task> holds none",
              "would run with warnings",
              {0, {}}},
        FAULT{"RepeatedElement",
              "<job_desc>\n<task><application>TASK</application>\n<command_line>a</command_line>\n"
              "<command_line>b</command_line>\n</task>\n</job_desc>\n",
              "warning",
              4,
              1,
              "<command_line> is given again in this task (first on line 3)",
              "would run with warnings",
              {0, {}}},
        FAULT{"SecondProgramInOneTask",
              "<job_desc>\n<task><application>TASK</application>\n<application>TASK</application>\n</task>\n"
              "</job_desc>\n",
              "warning",
              3,
              1,
              "the mark of a missing </task>",
              "would run with warnings",
              {0, {}}},
        FAULT{"OutputWithoutArchiveName",
              "<job_desc>\n<task><application>TASK</application></task>\n<zip_output><filename>^out</filename>"
              "</zip_output>\n</job_desc>\n",
              "warning",
              3,
              1,
              "no output archive is made, and its patterns select nothing",
              "would run with warnings",
              {0, {}}},
        FAULT{"FlagWordThatCountsAsOff",
              "<job_desc>\n<task><application>TASK</application>\n<daemon>yes</daemon>\n</task>\n</job_desc>\n",
              "warning",
              3,
              9,
              "<daemon>: 'yes' is not an integer",
              "would run with warnings",
              {0, {}}},
        FAULT{"EmptyFlag",
              "<job_desc>\n<task><application>TASK</application>\n<multi_process></multi_process>\n</task>\n"
              "</job_desc>\n",
              "warning",
              3,
              16,
              "<multi_process>: its value is empty",
              "would run with warnings",
              {0, {}}},
        FAULT{"WordForANumber",
              "<job_desc>\n<task><application>TASK</application>\n<weight>heavy</weight>\n</task>\n</job_desc>\n",
              "warning",
              3,
              9,
              "<weight>: 'heavy' is not a number",
              "would run with warnings",
              {0, {}}},
        FAULT{"NumberOutOfRange",
              "<job_desc>\n<task><application>TASK</application>\n<weight>1e400</weight>\n</task>\n</job_desc>\n",
              "warning",
              3,
              9,
              "<weight>: '1e400' is out of range",
              "would run with warnings",
              {0, {}}},
        FAULT{"TimeLimitInWords",
              "<job_desc>\n<task><application>TASK</application>\n<time_limit>1 hour</time_limit>\n</task>\n"
              "</job_desc>\n",
              "warning",
              3,
              13,
              "<time_limit>: '1 hour' is not a number",
              "would run with warnings",
              {0, {}}},
        FAULT{"NegativeTimeLimit",
              "<job_desc>\n<task><application>TASK</application>\n<time_limit>-5</time_limit>\n</task>\n</job_desc>\n",
              "warning",
              3,
              13,
              "<time_limit> is negative: it counts as no limit",
              "would run with warnings",
              {0, {}}},
        FAULT{"NegativeWeight",
              "<job_desc>\n<task><application>TASK</application>\n<weight>-1</weight>\n</task>\n</job_desc>\n",
              "warning",
              3,
              9,
              "<weight> is negative",
              "would run with warnings",
              {0, {}}},
        FAULT{"EnvironmentEntryWithoutEquals",
              "<job_desc>\n<task><application>TASK</application>\n<setenv>NOEQUALS</setenv>\n</task>\n</job_desc>\n",
              "warning",
              3,
              9,
              "<setenv>NOEQUALS</setenv> has no '='",
              "would run with warnings",
              {0, {}}},
        FAULT{"WordThatLooksLikeAMacro",
              "<job_desc>\n<task><application>TASK</application>\n<command_line>$PROJECTDIR/in -t $NTHREAD"
              "</command_line>\n</task>\n</job_desc>\n",
              "warning",
              3,
              15,
              "$NTHREAD is no macro and stays as written",
              "would run with warnings",
              {0, {}}},
        FAULT{"MissingStandardInput",
              "<job_desc>\n<task><application>TASK</application>\n<stdin_filename>absent.txt</stdin_filename>\n"
              "</task>\n</job_desc>\n",
              "warning",
              3,
              1,
              "the standard input absent.txt of this task does not exist: the task will get the null device",
              "would run with warnings",
              {0, {}}}),
    [](const ::testing::TestParamInfo<FAULT>& info) { return std::string(info.param.name); });

// A job the checker calls clean is run by the supervisor without a word of the job reader.
TEST_F(CheckerRun, ACleanJobRunsWithoutAMessageOfTheReading)
{
    // write_job() is given only what goes inside the root element. The values are chosen so that
    // each one can be found again in the report below.
    write_job(task("--stdout one",
                   "  <stdout_filename>out.txt</stdout_filename>\n  <weight>2</weight>\n"
                   "  <time_limit>50</time_limit>\n  <checkpoint_filename>state.chk</checkpoint_filename>\n") +
              "<zip_output><zipfilename>results.zip</zipfilename><filename>^result_</filename></zip_output>\n");
    // Has to exist before the check: the report lists what the pattern would select from the slot
    // at that moment, and the line "selects now" is expected to name this file.
    write_file(slot_.file("result_1.dat"), "an output");
    std::string report;
    ASSERT_EQ(check_slot(report), CLEAN) << report;
    // Compared with an empty list instead of testing the size, so that a failure prints the
    // findings themselves.
    EXPECT_EQ(finding_lines(report), std::vector<std::string>{}) << report;
    // Searched separately, so neither the order of the lines nor anything between them is fixed;
    // the line ends in the fragments make sure that a value is complete.
    for (const char* shown :
         {"  0 errors, 0 warnings\n", "task 1 of 1\n", ": ok\n", "  stdout          out.txt\n", "  weight          2\n",
          "  time limit      50 s\n", "  pattern         ^result_: compiled\n", "  selects now     result_1.dat\n",
          "\nwould run\n"})
        EXPECT_NE(report.find(shown), std::string::npos) << shown << " not in:\n" << report;

    ASSERT_EQ(run_job(), 0) << messages();
    // Pieces of the job reader's messages. "cut to" and "more lines of" are included so that a
    // shortened or counted message does not slip through either.
    for (const char* reading : {"job.xml", "TASK::parse", "unexpected", "cut to", "more lines of"})
        EXPECT_EQ(messages().find(reading), std::string::npos) << reading << " in:\n" << messages();
}

// A job.xml saved with a byte-order mark runs as the same file without it.
TEST_F(CheckerRun, ByteOrderMarkIsPassedOver)
{
    // Written directly because the mark must be the first three bytes of the file, and write_job()
    // adds the root element itself. The table's row covers the checker's warning; this test covers
    // the supervisor's run and the task's output.
    write_file(slot_.file("job.xml"), "\xef\xbb\xbf<job_desc>\n" + task("--stdout marked", "  <stdout_filename>out.txt</stdout_filename>\n") + "</job_desc>\n");
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("out.txt"), "marked\n") << messages();
}

// The counts are those of the lines shown, the rest is counted by the kinds of the tables, and the JSON is UTF-8
// whatever bytes the file holds.
TEST_F(CheckerRun, CountsAndBytesAsShown)
{
    std::string nested, closed;
    // Two thousand levels of an unknown element, each properly closed, so the depth is the only
    // thing unusual about them.
    for (int i = 0; i < 2000; ++i) nested += "<deep>", closed += "</deep>";
    std::string loose;
    for (int i = 0; i < 150; ++i) loose += "<loose/>\n";
    // The order matters for the counting: <wrap> and 99 of the <loose/> lines use up the 100
    // findings shown. The hexadecimal escape ends before the 'm' only because that is no
    // hexadecimal digit; a letter from a to f there would become part of the escape.
    write_job(task("--stdout one") + "<wrap>" + nested + closed + "</wrap>\n" + loose + "<na\xffme/>\n");
    std::string report;
    ASSERT_EQ(check_slot(report), WARNINGS) << report;
    EXPECT_EQ(finding_lines(report).size(), 100u);
    EXPECT_NE(report.find("  0 errors, 100 warnings\n"), std::string::npos) << report;
    // One for <wrap>, none for what stands inside it, 150 for <loose/>, one for the last: 152, of which 100 are shown.
    EXPECT_NE(report.find(": note: 52 more [unknown-element] not shown\n"), std::string::npos) << report;
    // Shows that the reader kept track of all the levels: losing count in the nesting would make
    // some end tag look mismatched.
    EXPECT_EQ(report.find("[end-tag]"), std::string::npos) << report;

    // The job is written anew with the odd name alone, because in the first one its finding was
    // among those counted but not shown.
    write_job(task("--stdout one") + "<na\xffme/>\n");
    std::string json;
    ASSERT_EQ(check_slot(json, {"--json"}), WARNINGS) << json;
    // The doubled backslash stands for one in the output, so the JSON carries the escape for
    // U+FFFD, the replacement character, in place of the byte 0xFF.
    EXPECT_NE(json.find("<na\\ufffdme> is not an element"), std::string::npos) << json;
    // The byte 0xFF never occurs in UTF-8, so finding it would mean that the file's bytes had been
    // passed on as they were.
    EXPECT_EQ(json.find('\xff'), std::string::npos) << json;
}

// A task whose limit is written below zero runs to its own end, as one without a limit does.
TEST_F(CheckerRun, NegativeTimeLimitIsNoLimit)
{
    // The two seconds of sleep matter: if -1 were taken as a real limit, the task would be over it
    // from the start, and the supervisor would have time to stop it before it writes its line.
    write_job(task("--sleep 2 --stdout finished",
                   "  <stdout_filename>out.txt</stdout_filename>\n"
                   "  <time_limit>-1</time_limit>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("out.txt"), "finished\n") << messages();
    EXPECT_EQ(messages().find("reached time limit"), std::string::npos) << messages();
}

// A huge job.xml of one repeated fault gives the first hundred lines of its message and one line with the count.
TEST_F(CheckerRun, RepeatedReadingMessagesAreCounted)
{
    std::string body;
    for (int i = 0; i < 5000; ++i) body += "<stray/>\n";
    // The faults stand before the task, so the reader has to get through all 5000 of them to find
    // it, and the job must still run with status 0.
    write_job(body + task("--stdout one"));
    ASSERT_EQ(run_job(), 0) << messages();
    const std::string said = messages();
    size_t lines = 0;
    // The search text includes ": stray/", which the closing line with the count does not have, so
    // that line is not counted. 100 lines shown and 4900 counted make up the 5000.
    for (size_t at = said.find("unexpected tag in job.xml: stray/"); at != std::string::npos;
         at = said.find("unexpected tag in job.xml: stray/", at + 1))
        ++lines;
    EXPECT_EQ(lines, 100u);
    EXPECT_NE(said.find("4900 more lines of \"unexpected tag in job.xml\" not shown"), std::string::npos) << said;

    // The checker keeps to the same bound with its own wording: the same 100 shown and 4900
    // counted.
    std::string report;
    ASSERT_EQ(check_slot(report), WARNINGS);
    EXPECT_EQ(finding_lines(report).size(), 100u);
    EXPECT_NE(report.find(": note: 4900 more [unknown-element] not shown"), std::string::npos) << report;
}

// The project directory serves the program's name; in the other values "$PROJECT_DIR" becomes ".", since the
// supervisor reads job.xml before the client's init data.
TEST_F(CheckerRun, MacrosExpandForTheGivenThreadsAndProjectDirectory)
{
    // Split so that the folder can be given as the project directory and the name be written after
    // "$PROJECT_DIR/". generic_string() gives forward slashes on Windows too, which fits the slash
    // in the job text.
    std::string bin = std::filesystem::path(e2e::program("kalto_task")).parent_path().generic_string();
    std::string exe = std::filesystem::path(e2e::program("kalto_task")).filename().generic_string();
    write_file(logs_.file("init_data.xml"),
               "<app_init_data>\n<project_dir>" + bin + "</project_dir>\n</app_init_data>\n");
    // With three threads the command line becomes "-n 3 in ." and the environment entry
    // "THREADS=3". The program's path uses the same macro but has to lead to the real folder, or
    // the check would report a missing program instead of being clean.
    write_job("<task><application>$PROJECT_DIR/" + exe +
              "</application><command_line>-n $NTHREADS in $PROJECT_DIR</command_line>"
              "<setenv>THREADS=$NTHREADS</setenv></task>\n");
    std::string table;
    ASSERT_EQ(check_slot(table, {"--nthreads", "3", "--init-data", logs_.file("init_data.xml")}), CLEAN) << table;
    // The quotation mark after the file name closes the program's quoted path, so this shows at
    // once where the path ends and how the arguments follow it.
    EXPECT_NE(table.find(exe + "\" -n 3 in .\n"), std::string::npos) << table;
    EXPECT_NE(table.find("  environment     THREADS=3\n"), std::string::npos) << table;

    std::string json;
    ASSERT_EQ(check_slot(json, {"--nthreads", "3", "--init-data", logs_.file("init_data.xml"), "--json"}), CLEAN)
        << json;
    EXPECT_EQ(json.rfind("{\"status\":0,", 0), 0u) << json;
    EXPECT_NE(json.find("\"accepted\":true,\"stop\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"environment\":[\"THREADS=3\"]"), std::string::npos) << json;

    // A thread count that is no number is what the supervisor would make of it, and said.
    ASSERT_EQ(check_slot(table, {"--nthreads", "abc", "--init-data", logs_.file("init_data.xml")}), WARNINGS) << table;
    EXPECT_NE(table.find("warning: --nthreads abc is not a whole number: $NTHREADS becomes 0"), std::string::npos)
        << table;
}

// The checker tells what a confined job gets on this machine in the words of the supervisor's start, and what
// each task loosens; the supervisor then says the same once.
TEST_F(CheckerRun, ConfinementAsThisMachineEnforcesIt)
{
    write_file(logs_.file("init_data.xml"), "<app_init_data>\n<rsc_disk_bound>5000</rsc_disk_bound>\n</app_init_data>\n");
    write_job("<confine/>\n" + task("--exit 0", "  <allow_network/>\n  <allow_read>/opt/maps</allow_read>\n"));
    // Only the beginning of the line, put together from what this machine reports. There are three
    // cases: the mechanism is offered, and its name and ABI number are given; it is absent, and
    // the reason follows "none, "; or the system refused it, and what the system said is left
    // open.
    const std::string story =
        "confinement: " +
        std::string(platform::confinement_support().offered
                        ? std::string(platform::confinement_support().mechanism) + " ABI " +
                              std::to_string(platform::confinement_support().abi) + "; enforced: files"
                        : std::string("none, ") + (platform::confinement_support().absent
                                                       ? platform::confinement_support().absence
                                                       : "the system refused it: "));
    std::string table;
    ASSERT_EQ(check_slot(table, {"--init-data", logs_.file("init_data.xml")}), CLEAN) << table;
    const size_t at = table.find("\n" + story);
    ASSERT_NE(at, std::string::npos) << table;
    // The position found is that of the line end before the story, hence the + 1 and - 1. The
    // whole line is cut out, including the part that the test cannot predict, and then serves as
    // the exact text expected in the JSON and from the supervisor.
    const std::string line = table.substr(at + 1, table.find('\n', at + 1) - at - 1);
    EXPECT_NE(table.find("  loosened        network, read /opt/maps\n"), std::string::npos) << table;
    std::string json;
    ASSERT_EQ(check_slot(json, {"--init-data", logs_.file("init_data.xml"), "--json"}), CLEAN) << json;
    EXPECT_NE(json.find("\"allow_network\":true,\"allow_read\":[\"/opt/maps\"]"), std::string::npos) << json;
    // The closing brace in the search text requires the confinement to be the last field. The line
    // is compared unescaped, so it must hold nothing that JSON would write differently.
    EXPECT_NE(json.find(",\"confinement\":\"" + line + "\"}"), std::string::npos) << json;

    ASSERT_EQ(run_job({"--init-data", logs_.file("init_data.xml")}), 0) << messages();
    EXPECT_NE(slot_file("stderr.txt").find("): wrapper: " + line + "\n"), std::string::npos) << line << "\n"
                                                                                            << messages();
    // A job that does not ask is told nothing of it.
    write_job(task("--exit 0"));
    // Neither word may appear for the plain job, so the searches are for the bare words and not
    // for whole lines.
    ASSERT_EQ(check_slot(table), CLEAN) << table;
    EXPECT_EQ(table.find("confinement"), std::string::npos) << table;
    EXPECT_EQ(table.find("loosened"), std::string::npos) << table;
}

// The slot's file "worker" is no program but a text that names the real one. The checker has to
// follow it, since it would otherwise report a file that is not executable, and still show the
// name the job uses.
TEST_F(CheckerRun, SoftLinkProgram)
{
    write_job("<task><application>worker</application></task>\n");
    write_file(slot_.file("worker"), with_task("<soft_link>TASK</soft_link>\n"));
    std::string report;
    ASSERT_EQ(check_slot(report), CLEAN) << report;
    EXPECT_NE(report.find("(logical name worker): ok\n"), std::string::npos) << report;
}

// Findings as JSON carry the fields of the reader's findings; the words may come in any order; every outcome of
// --json, usage errors included, is one JSON document; a missing slot or file is one line.
TEST_F(CheckerRun, BehavesLikeATool)
{
    write_file(slot_.file("job.xml"),
               with_task("<job_desc>\n<task><application>TASK</application>\n"
                         "  <comand_line>x</comand_line>\n</task>\n</job_desc>\n"));
    std::string out;
    // The slot's path stands before --check and --json before both, so no option may depend on the
    // word next to it.
    ASSERT_EQ(check({"--json", slot_.path(), "--check"}, out), WARNINGS) << out;
    EXPECT_EQ(out.rfind("{\"status\":3,", 0), 0u) << out;
    EXPECT_NE(out.find("\"findings\":[{\"severity\":\"warning\",\"file\":"), std::string::npos) << out;
    EXPECT_NE(
        out.find("\"line\":3,\"column\":3,\"element\":\"job_desc/task/comand_line\",\"kind\":\"unknown-element\""),
        std::string::npos)
        << out;
    // The first line end must be the last byte, which leaves room for exactly one line.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line, one document:\n" << out;

    // A job file of any name, given by its path.
    write_file(logs_.file("broken.xml"), "<job_desc>\n<task>\n");
    ASSERT_EQ(check({"--check", logs_.file("broken.xml")}, out), ERRORS) << out;
    EXPECT_EQ(out.rfind(logs_.file("broken.xml") + ":3:1: error: the file ends inside <task>", 0), 0u) << out;
    EXPECT_NE(out.find("\n" + logs_.file("broken.xml") + " of "), std::string::npos) << out;

    // The first two rows are the same mistake with and without --json: the status stays 2, and
    // only the form of the message changes. In the third, two paths are given where one is
    // allowed.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* starts;
    } usage[] = {
        {{"--check", slot_.file("nonexistent")}, USAGE, "kalto_slot: no such slot directory or job file: "},
        {{"--check", slot_.file("nonexistent"), "--json"}, USAGE, "{\"status\":2,\"error\":\"no such slot"},
        {{"--json", "--check", slot_.path(), logs_.path()}, USAGE, "{\"status\":2,\"error\":\"--check takes one"},
        {{"--check", "--json", "--bogus", slot_.path()}, USAGE, "{\"status\":2,\"error\":\"unknown option '--bogus'"},
        {{"--check", slot_.path(), "--init-data", slot_.file("absent.xml")}, USAGE, "kalto_slot: no init data file "},
    };
    for (const auto& u : usage) {
        std::string shown;
        for (const std::string& a : u.args) shown += " " + a;
        EXPECT_EQ(check(u.args, out), u.status) << shown << "\n" << out;
        EXPECT_EQ(out.rfind(u.starts, 0), 0u) << shown << "\n" << out;
        // An empty output would pass this comparison, because size() - 1 wraps around to npos; the
        // check of the first words before it excludes that case.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << shown << ": one line\n" << out;
    }
}

}  // namespace
}  // namespace supervisor_e2e
