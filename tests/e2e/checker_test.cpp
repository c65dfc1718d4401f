// kalto_slot --check against the supervisor itself: for each job file the checker's verdict, findings and messages,
// and then the supervisor run on the same slot, which must accept what the checker accepts and stop, with the same
// message, on what the checker rejects.
#include "supervisor_job.h"

#include <filesystem>

namespace supervisor_e2e {
namespace {

// Compares two programs' opinions of the same slot. Each case writes its files, runs the checker
// and reads its printed table, then runs the supervisor on the unchanged slot and looks for the
// same stop text in its messages. The order matters, as the slot must still be free of the
// supervisor's traces when the checker's are looked for. Further tests use only the checker, for
// macro expansion, the JSON form and a wrong root element.
struct CHECK_CASE {
    const char* name;
    const char* job;                 // body of job.xml ("TASK": the test task's program); null: no job.xml
    const char* soft_link;           // content of a soft-link file "worker" ("TASK" replaced too); null: none
    int status;                      // of the checker: 0 accepted, 1 stopped
    std::vector<std::string> shown;  // in the checker's table, in this order
    const char* supervisor_says;     // in the supervisor's messages when it stops; null: the checker's stop text
};

void PrintTo(const CHECK_CASE& c, std::ostream* os) { *os << c.name; }

// Only the job body and the soft-link content pass through here. The expected texts stay literal,
// so the "TASK::parse()" in one of them is left alone. The match is case-sensitive, so the
// kalto_task in the inserted path is not itself replaced.
std::string with_task(std::string text)
{
    for (size_t at; (at = text.find("TASK")) != std::string::npos;) text.replace(at, 4, e2e::program("kalto_task"));
    return text;
}

class CheckerRun : public SupervisorJob {
protected:
    // Runs the checker on the slot with the extra options and returns its exit code, or -1000 if
    // it did not end within 60 seconds. The output goes to logs_, not the slot, so that capturing
    // it adds nothing to what is being checked.
    int check(const std::vector<std::string>& more, std::string& out)
    {
        std::vector<std::string> args = {"--check", slot_.path()};
        args.insert(args.end(), more.begin(), more.end());
        // e2e::run appends to its output file, so each call takes a new number; otherwise a second
        // check in one test would read the first one's text as well.
        std::string path = logs_.file("check_output_" + std::to_string(++checks_) + ".txt");
        int status = e2e::run(e2e::program("kalto_slot"), args, logs_.path(), path, 60);
        out = plain_lines(read_file(path));
        return status;
    }
    int checks_ = 0;
};

class Checker : public CheckerRun, public ::testing::WithParamInterface<CHECK_CASE> {};

TEST_P(Checker, SaysWhatTheSupervisorDoes)
{
    const CHECK_CASE& c = GetParam();
    // A null job leaves the slot without job.xml, which is the NoJobFile case.
    if (c.job) write_job(with_task(c.job));
    if (c.soft_link) write_file(slot_.file("worker"), with_task(c.soft_link));
    // Written before the check so that the pattern ^result_ in the Good case has a file to select.
    write_file(slot_.file("result_1.dat"), "an output");

    std::string table;
    int status = check({}, table);
    ASSERT_EQ(status, c.status) << table;
    // The search resumes after each text found, which enforces the order. In MissingProgram, ":
    // ok" must follow "task 1 of 2", and "no_such_program: missing" must follow "task 2 of 2".
    size_t at = 0;
    for (const std::string& text : c.shown) {
        size_t found = table.find(text, at);
        ASSERT_NE(found, std::string::npos) << "'" << text << "' (in order) in:\n" << table;
        at = found + text.size();
    }
    // Asked before run_job, while the checker is the only program that has run in the slot.
    EXPECT_FALSE(has("stderr.txt")) << "the checker wrote into the slot";

    int ran = run_job();
    if (c.status == 0) {
        EXPECT_EQ(ran, 0) << messages();
        return;
    }
    EXPECT_NE(ran, 0) << messages();
    std::string stop = c.supervisor_says ? c.supervisor_says : "";
    // Without a text of its own, the case takes the one the checker printed, so the two programs
    // are compared with each other and not with a copy kept here.
    if (stop.empty()) {
        size_t from = table.find("would stop with \"");
        ASSERT_NE(from, std::string::npos) << table;
        // 17 is the length of the searched text, its opening quote included. The end is a quote
        // followed by a newline, so a quote inside the message does not cut it short.
        // MissingProgram yields: application no_such_program missing.
        from += 17;
        stop = table.substr(from, table.find("\"\n", from) - from);
    }
    EXPECT_NE(messages().find(stop), std::string::npos) << stop << "\nnot in:\n" << messages();
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, Checker,
    ::testing::Values(
        CHECK_CASE{"Good",
                   "<task><application>TASK</application><command_line>--stdout one</command_line>\n"
                   "<stdout_filename>out.txt</stdout_filename><weight>2</weight><time_limit>50</time_limit>\n"
                   "<checkpoint_filename>state.chk</checkpoint_filename></task>\n"
                   "<zip_output><zipfilename>results.zip</zipfilename><filename>^result_</filename></zip_output>\n",
                   nullptr,
                   0,
                   {"  no messages\n", "task 1 of 1\n", ": ok\n", "--stdout one\n", "  stdout          out.txt\n",
                    "  weight          2\n", "  time limit      50 s\n", "  checkpoint file state.chk\n",
                    "output archive  results.zip\n", "  pattern         ^result_: compiled\n",
                    "  selects now     result_1.dat\n", "accepted: the supervisor would run this job\n"},
                   nullptr},
        CHECK_CASE{"MessagesWithTheirLines",
                   "<task>\n<application>TASK</application>\n<colour>blue</colour>\n</task>\n<oops/>\n",
                   nullptr,
                   0,
                   {"  line 4: TASK::parse(): unexpected text blue\n", "  line 6: unexpected tag in job.xml: oops/\n",
                    "accepted"},
                   nullptr},
        CHECK_CASE{"SoftLinkFile",
                   "<task><application>worker</application></task>\n",
                   "<soft_link>TASK</soft_link>\n",
                   0,
                   {"(logical name worker): ok\n", "accepted"},
                   nullptr},
        CHECK_CASE{"MissingProgram",
                   "<task><application>TASK</application></task>\n"
                   "<task><application>no_such_program</application></task>\n",
                   nullptr,
                   1,
                   {"task 1 of 2\n", ": ok\n", "task 2 of 2\n", "no_such_program: missing\n",
                    "would stop with \"application no_such_program missing\""},
                   nullptr},
        CHECK_CASE{"NotAProgram",
                   "<task><application>job.xml</application></task>\n",
                   nullptr,
                   1,
                   {"job.xml: not executable\n", "would stop with \"can't run app: job.xml is not executable\""},
                   "can't run app: "},
        CHECK_CASE{"RejectedPattern",
                   "<task><application>TASK</application></task>\n"
                   "<zip_output><zipfilename>r.zip</zipfilename><filename>(</filename></zip_output>\n",
                   nullptr,
                   1,
                   {"re_comp_w() failed: ", "would stop with \"re_comp_w() failed: "},
                   nullptr},
        CHECK_CASE{"NoJobFile",
                   nullptr,
                   nullptr,
                   1,
                   {"can't open job file", "would stop with \"can't parse job file: -108\""},
                   nullptr}),
    [](const ::testing::TestParamInfo<CHECK_CASE>& info) { return std::string(info.param.name); });

// The project directory serves the program's name; in the other values "$PROJECT_DIR" becomes ".", since the
// supervisor reads job.xml before the client's init data.
TEST_F(CheckerRun, MacrosExpandForTheGivenThreadsAndProjectDirectory)
{
    // The program's path is split so that the job can name the directory through the macro and the
    // file name directly.
    std::string bin = std::filesystem::path(e2e::program("kalto_task")).parent_path().generic_string();
    std::string exe = std::filesystem::path(e2e::program("kalto_task")).filename().generic_string();
    write_file(logs_.file("init_data.xml"),
               "<app_init_data>\n<project_dir>" + bin + "</project_dir>\n</app_init_data>\n");
    write_job("<task><application>$PROJECT_DIR/" + exe +
              "</application><command_line>-n $NTHREADS in $PROJECT_DIR</command_line>"
              "<setenv>THREADS=$NTHREADS</setenv></task>\n");
    std::string table;
    ASSERT_EQ(check({"--nthreads", "3", "--init-data", logs_.file("init_data.xml")}, table), 0) << table;
    // The quote after the file name closes the quoted program path; the arguments follow with
    // $NTHREADS as 3 and the directory as a dot.
    EXPECT_NE(table.find(exe + "\" -n 3 in .\n"), std::string::npos) << table;
    EXPECT_NE(table.find("  environment     THREADS=3\n"), std::string::npos) << table;
    EXPECT_NE(table.find(": ok\n"), std::string::npos) << table;

    std::string json;
    ASSERT_EQ(check({"--nthreads", "3", "--init-data", logs_.file("init_data.xml"), "--json"}, json), 0) << json;
    // With position 0, rfind can match only at the very start, so nothing may be printed ahead of
    // the JSON object.
    EXPECT_EQ(json.rfind("{\"slot\":", 0), 0u) << json;
    EXPECT_NE(json.find("\"accepted\":true,\"stop\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"environment\":[\"THREADS=3\"]"), std::string::npos) << json;
}

TEST_F(CheckerRun, RootThatIsNoJobIsRefused)
{
    // Written directly, not through write_job, so that the root element is the one given here. The
    // code expected is -112, unlike the -108 of a missing file.
    write_file(slot_.file("job.xml"), "<other>\n</other>\n");
    std::string table;
    EXPECT_EQ(check({"--json"}, table), 1) << table;
    EXPECT_NE(table.find("\"stop\":\"can't parse job file: -112\""), std::string::npos) << table;
}

}  // namespace
}  // namespace supervisor_e2e
