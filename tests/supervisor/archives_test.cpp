// The job's archives in a slot: unpacking inputs once, the initial list, which new files are selected, and the
// output archive under its physical name, with the exits on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "client_data/init_data.h"
#include "regex/regex.h"
#include "line_check.h"
#include "scratch.h"
#include "platform/errors.h"
#include "platform/thread.h"
#include "supervisor/archives.h"
#include "supervisor/task.h"
#include "supervisor/job.h"

using testing_support::file_exists;
using testing_support::lines_match;
using testing_support::literal_line;
using testing_support::LOG_STAMP;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh slot that is the current directory, with a job record of no archives.
class Archives : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = fs::current_path();
        fs::current_path(slot_.path());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }

    void set_patterns(std::initializer_list<const char*> patterns)
    {
        release_patterns();
        for (const char* text : patterns) {
            regexp* compiled = nullptr;
            ASSERT_EQ(0, re_comp_w(&compiled, text)) << text;
            job.zip_patterns.push_back(compiled);
        }
    }
    void release_patterns()
    {
        for (regexp* pattern : job.zip_patterns) re_free(pattern);
        job.zip_patterns.clear();
    }

    // An archive of the given files, made in a folder outside the slot.
    std::string make_archive(const std::string& name, const std::map<std::string, std::string>& files)
    {
        // On creation the list holds the full paths of the inputs. The tests find the files again
        // under their bare names, so the folder part does not come back on extraction.
        FILE_NAME_LIST list;
        for (const auto& [file, bytes] : files) {
            write_file(outside_.file(file), bytes);
            list.push_back(outside_.file(file));
        }
        const std::string path = outside_.file(name);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(0, kalto_zip(ZIP_MODE_CREATE, path, &list));
        return path;
    }

    // The names of an archive, by extracting it into a fresh folder.
    static std::map<std::string, std::string> archive_contents(const std::string& archive)
    {
        SCRATCH_DIR out;
        // On extraction the same list parameter means something else: its one element is the
        // folder to unpack into.
        const FILE_NAME_LIST destination{out.path()};
        EXPECT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, archive, &destination));
        std::map<std::string, std::string> contents;
        // Looks at the top level only and reads each entry as a file, so it suits archives without
        // folders.
        for (const auto& entry : fs::directory_iterator(out.path()))
            contents[entry.path().filename().string()] = read_file(entry.path().string());
        return contents;
    }

    SCRATCH_DIR slot_;
    SCRATCH_DIR outside_;
    JOB_RECORD job;          // the test's own job, with no archives until it names some
    APP_INIT_DATA init_data;  // the client's data: no disk bound

private:
    fs::path saved_;
};

TEST_F(Archives, UnzipInputsUnpacksOnceAndDeletesTheLogicalName)
{
    fs::copy_file(make_archive("in.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}}), "in.zip");
    // A logical name: the link file goes, the physical archive it names stays.
    fs::copy_file(make_archive("linked.zip", {{"c.txt", "gamma"}}), outside_.file("physical.zip"));
    write_file("linked_zip", "<soft_link>" + outside_.file("physical.zip") + "</soft_link>\n");
    job.unzip_list = {"absent.zip", "in.zip", "linked_zip"};

    testing::internal::CaptureStderr();
    unzip_inputs(job);
    // Each archive unpacked is told with its entries and bytes, under the name job.xml gives it; nothing else.
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines_match(told, {LOG_STAMP + std::string("wrapper: unpacked in.zip: 2 entries, 9 bytes"),
                                   LOG_STAMP + std::string("wrapper: unpacked linked_zip: 1 entry, 5 bytes")}));
    EXPECT_EQ("alpha", read_file("a.txt"));
    EXPECT_EQ("beta", read_file("b.txt"));
    EXPECT_EQ("gamma", read_file("c.txt"));
    EXPECT_FALSE(file_exists("in.zip"));
    EXPECT_FALSE(file_exists("linked_zip"));
    EXPECT_TRUE(file_exists(outside_.file("physical.zip")));

    // A restart finds nothing left to unpack and keeps what the tasks changed.
    write_file("a.txt", "changed by a task");
    unzip_inputs(job);
    EXPECT_EQ("changed by a task", read_file("a.txt"));
}

// The job fails with it: the main flow ends the supervisor with status 1 (the end-to-end endings check that).
TEST_F(Archives, UnzipInputsFailsWhenAnArchiveFails)
{
    write_file("bad.zip", "no archive");
    job.unzip_list = {"bad.zip"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(unzip_inputs(job), ARCHIVE_STEP::FAILED);
    const std::string errors = testing::internal::GetCapturedStderr();
    // The kit's own reason comes as every line of the log comes, with the time and the process before it; the
    // reason itself is the system's.
    EXPECT_TRUE(lines_match(errors, {LOG_STAMP + std::string("unzip error: cannot open bad.zip: {{.+}}"),
                                     literal_line("kalto_unzip() error: 9")}));
    EXPECT_TRUE(file_exists("bad.zip"));
}

TEST_F(Archives, InitialFileListHoldsEveryEntryButItsOwnNames)
{
    write_file("wrapper_checkpoint.txt", "");
    write_file(".hidden", "");
    fs::create_directory("dir");
    write_initial_file_list();
    EXPECT_FALSE(file_exists(INITIAL_FILE_LIST_TEMP));

    std::vector<std::string> names;
    read_initial_file_list(names);
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected{".hidden", "dir", "wrapper_checkpoint.txt"};
    EXPECT_EQ(expected, names);
}

TEST_F(Archives, ReadInitialFileListTrimsLinesAndToleratesItsAbsence)
{
    std::vector<std::string> names;
    read_initial_file_list(names);
    EXPECT_TRUE(names.empty());
    // Covers blanks at both ends, a carriage return before the newline, a leading tab and a last
    // line without a newline.
    write_file(INITIAL_FILE_LIST, "  spaced.dat \r\nplain\n\tlast");
    read_initial_file_list(names);
    const std::vector<std::string> expected{"spaced.dat", "plain", "last"};
    EXPECT_EQ(expected, names);
}

TEST_F(Archives, SelectOutputFiles)
{
    struct CASE {
        const char* what;
        std::initializer_list<const char*> patterns;
        bool with_initial_list;
        std::set<std::string> expected;
    } cases[] = {
        {"only new .dat files", {"\\.dat$"}, true, {"new.dat"}},
        {"two patterns pack a name once", {"\\.dat$", "^new"}, true, {"new.dat", "new.dat.bak", "new.txt"}},
        {"no pattern packs the supervisor's or the client's own files",
         {"list", "^init_data", "lock", "checkpoint"},
         true,
         {}},
        {"no initial list: every match", {"\\.dat$"}, false, {"new.dat", "old.dat"}},
        {"no pattern: nothing", {}, true, {}},
    };
    for (const CASE& c : cases) {
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        write_file("old.dat", "present at the first start");
        write_file("wrapper_checkpoint.txt", "");
        if (c.with_initial_list) write_initial_file_list();
        write_file("new.dat", "made by a task");
        write_file("new.txt", "made by a task");
        write_file("new.dat.bak", "made by a task");
        write_file("init_data.xml", "<app_init_data><authenticator>secret</authenticator></app_init_data>");
        write_file("kalto_lockfile", "");
        set_patterns(c.patterns);
        FILE_NAME_LIST names;
        std::uint64_t bytes = 0;
        select_output_files(job, names, bytes);
        EXPECT_EQ(c.expected, std::set<std::string>(names.begin(), names.end())) << c.what;
        EXPECT_EQ(c.expected.size(), names.size()) << c.what;
    }
}

// A name that a pattern cannot be run to its end on is packed all the same, with a line naming it, unless another
// pattern selects it anyway. A thread of a small stack (room for the log's printing, not for a loop over
// thousands of characters) makes an ordinary loop reach the matcher's depth bound.
TEST_F(Archives, NameTooDeepForAPatternIsPackedWithALine)
{
    const std::string name = std::string(3000, 'b') + "e";
    const struct {
        std::vector<const char*> patterns;
        bool selected;
        bool line;
    } cases[] = {
        {{"(a|b)*c|(a|b)*d"}, true, true},
        {{"(a|b)*c|(a|b)*d", "e$"}, true, false},
        {{"(a|b)*c|(a|b)*d", "x$"}, true, true},
        {{"x$"}, false, false},
    };
    for (const auto& c : cases) {
        set_patterns(std::initializer_list<const char*>());
        job.zip_pattern_texts.clear();
        for (const char* p : c.patterns) {
            regexp* compiled = nullptr;
            ASSERT_EQ(0, re_comp_w(&compiled, p)) << p;
            job.zip_patterns.push_back(compiled);
            job.zip_pattern_texts.push_back(p);
        }
        struct RUN {
            const JOB_RECORD* job;
            const std::string* name;
            bool selected = false;
        } run{&job, &name};
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, platform::thread_run_with_stack(
                         [](void* p) {
                             RUN& r = *static_cast<RUN*>(p);
                             r.selected = zip_patterns_select(*r.job, *r.name);
                         },
                         &run, 256 * 1024));
        const std::string printed = testing::internal::GetCapturedStderr();
        const std::string shown = c.patterns.back();
        EXPECT_EQ(run.selected, c.selected) << shown;
        // The engine tells of its bound each time the deep pattern runs; the line naming the file comes only when
        // no other pattern selects it.
        std::vector<std::string> expected;
        if (std::string(c.patterns.front()) == "(a|b)*c|(a|b)*d") {
            expected.push_back("REGEXP ERROR: regexec recursion limit reached");
        }
        if (c.line) {
            expected.push_back(LOG_STAMP + literal_line(name + ": the pattern \"(a|b)*c|(a|b)*d\" is too deep to run on "
                                                               "this name; packed, so that no output is lost"));
        }
        EXPECT_TRUE(lines_match(printed, expected)) << shown;
        // On the main thread's stack the same name is simply not matched by the loop.
        if (c.patterns.size() == 1 && c.line) {
            EXPECT_FALSE(zip_patterns_select(job, name));
        }
    }
    job.zip_pattern_texts.clear();
}

TEST_F(Archives, ZipOutputsBuildsOnceAndFailsWithItsMessages)
{
    write_file("old.dat", "present at the first start");
    write_initial_file_list();
    write_file("result.dat", "result");
    set_patterns({"\\.dat$"});

    job.zip_file_name = "";
    EXPECT_EQ(zip_outputs(job, init_data), ARCHIVE_STEP::DONE);
    EXPECT_FALSE(file_exists(OUTPUT_ARCHIVE_TEMP));

    job.zip_file_name = "out.zip";
    EXPECT_EQ(zip_outputs(job, init_data), ARCHIVE_STEP::DONE);
    const std::map<std::string, std::string> expected{{"result.dat", "result"}};
    EXPECT_EQ(expected, archive_contents("out.zip"));
    EXPECT_FALSE(file_exists(OUTPUT_ARCHIVE_TEMP));

    // Already there: taken as made, not rebuilt.
    write_file("later.dat", "later");
    EXPECT_EQ(zip_outputs(job, init_data), ARCHIVE_STEP::DONE);
    EXPECT_EQ(expected, archive_contents("out.zip"));

    // A name in a folder that does not exist cannot receive the archive.
    job.zip_file_name = "missing/out.zip";
    testing::internal::CaptureStderr();
    EXPECT_EQ(zip_outputs(job, init_data), ARCHIVE_STEP::FAILED);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines_match(errors, {std::string("failed to rename temp.zip: {{.+}}")}));
}

// The judgement of an input archive's entries before any is written: names of the slot's own files (as Windows
// would take them too, on every target), control characters, names twice, and the declared sizes.
TEST_F(Archives, CheckInputArchiveRefusesNamesBeforeAnythingIsWritten)
{
    job.unzip_list = {"inputs.zip", "second.zip"};
    job.zip_file_name = "out_link";
    // The output archive's physical name lies in the slot, in a folder: an entry of that path is refused too.
    write_file("out_link", "<soft_link>results/out.zip</soft_link>\n");
    struct CASE {
        ZIP_ENTRY_LIST entries;
        const char* message;  // empty: accepted
    } cases[] = {
        {{{"a.txt", false, 1}, {"dir/", true, 0}, {"dir/b.txt", false, 2}}, ""},
        {{{"a.txt", false, 1}, {"wrapper_checkpoint.txt", false, 6}}, "entry \"wrapper_checkpoint.txt\" would replace"},
        {{{"WRAPPER_CHECKPOINT_TEMP.TXT", false, 1}}, "entry \"WRAPPER_CHECKPOINT_TEMP.TXT\" would replace"},
        {{{"./stderr.txt", false, 1}}, "entry \"./stderr.txt\" would replace"},
        {{{"kalto_lockfile. .", false, 1}}, "entry \"kalto_lockfile. .\" would replace"},
        {{{"init_data.xml::$DATA", false, 1}}, "entry \"init_data.xml::$DATA\" would replace"},
        {{{"kalto_temporary_exit/", true, 0}}, "entry \"kalto_temporary_exit/\" would replace"},
        {{{"Kalto_Finish_Called\\x", false, 1}}, "entry \"Kalto_Finish_Called\\x\" would replace"},
        {{{"second.zip", false, 1}}, "entry \"second.zip\" would replace"},
        {{{"out_link", false, 1}}, "entry \"out_link\" would replace"},
        {{{"results/out.zip", false, 1}}, "entry \"results/out.zip\" would replace"},
        {{{"results/other.zip", false, 1}, {"results/", true, 0}}, ""},
        {{{"tab\tname", false, 1}}, "entry \"tab\\x09name\" holds a control character"},
        {{{"del\x7f", false, 1}}, "entry \"del\\x7f\" holds a control character"},
        {{{"d/", true, 0}, {"D", false, 1}}, "entry \"D\" appears twice in the archive (also as \"d/\")"},
        {{{"same.txt", false, 1}, {"same.txt", false, 1}}, "entry \"same.txt\" appears twice"},
    };
    for (const CASE& c : cases) {
        std::uint64_t unpacked = 0;
        testing::internal::CaptureStderr();
        const int rc = check_input_archive(job, "inputs.zip", c.entries, UNPACK_LIMITS{}, unpacked);
        const std::string message = testing::internal::GetCapturedStderr();
        const std::string first = c.entries[0].name;
        if (*c.message == '\0') {
            EXPECT_EQ(0, rc) << first;
            EXPECT_EQ("", message) << first;
        } else {
            EXPECT_EQ(UNZIP_STATUS_BAD_ARCHIVE, rc) << first;
            EXPECT_TRUE(lines_match(message, {LOG_STAMP + literal_line(std::string("inputs.zip: ") + c.message) +
                                              "{{.*}}" + literal_line("; nothing unpacked")}))
                << first;
            EXPECT_EQ(0u, unpacked) << first;
        }
    }
}

TEST_F(Archives, CheckInputArchiveBoundsTheDeclaredSizes)
{
    const ZIP_ENTRY_LIST entries{{"a.bin", false, 600}, {"d/", true, 0}, {"b.bin", false, 500}};
    struct CASE {
        const char* what;
        UNPACK_LIMITS limits;
        std::uint64_t before;  // declared by earlier archives of the same start
        int status;
        const char* message;
    } cases[] = {
        {"no bound", {0, 0}, 0, 0, ""},
        {"within the bound", {1100, 0}, 0, 0, ""},
        {"over the bound at the second file",
         {1099, 0},
         0,
         UNZIP_STATUS_BAD_ARCHIVE,
         "entry \"b.bin\" of 500 bytes brings the unpacked size to 1100 bytes, over the job's disk bound of 1099 "
         "bytes"},
        {"earlier archives count",
         {1500, 0},
         1000,
         UNZIP_STATUS_BAD_ARCHIVE,
         "entry \"a.bin\" of 600 bytes brings the unpacked size to 1600 bytes, over the job's disk bound of 1500"},
        {"no disk has room beyond a minimum of 1e30 bytes",
         {0, 1e30},
         0,
         UNZIP_STATUS_DISK_FULL,
         "entry \"a.bin\" of 600 bytes brings the unpacked size to 600 bytes, more than the 0 bytes free ("},
        {"over the bound goes first: no later start can do better",
         {10, 1e30},
         0,
         UNZIP_STATUS_BAD_ARCHIVE,
         "entry \"a.bin\" of 600 bytes brings the unpacked size to 600 bytes, over the job's disk bound of 10 bytes"},
    };
    for (const CASE& c : cases) {
        std::uint64_t unpacked = c.before;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, check_input_archive(job, "inputs.zip", entries, c.limits, unpacked)) << c.what;
        const std::string message = testing::internal::GetCapturedStderr();
        if (*c.message == '\0') {
            EXPECT_EQ("", message) << c.what;
            EXPECT_EQ(c.before + 1100, unpacked) << c.what;
        } else {
            EXPECT_TRUE(lines_match(message, {LOG_STAMP + literal_line(std::string("inputs.zip: ") + c.message) +
                                              "{{.*}}"}))
                << c.what;
            EXPECT_EQ(c.before, unpacked) << c.what;
        }
    }
}

TEST_F(Archives, UnpackedFilesStandForThemselves)
{
    const std::string outside = outside_.file("elsewhere.txt");
    write_file("link.txt", "<soft_link>" + outside + "</soft_link>\n");
    write_file("client.txt", "<soft_link>" + outside + "</soft_link>\n");
    std::string physical;
    ASSERT_EQ(0, resolve_job_file_name("link.txt", physical));
    EXPECT_EQ(outside, physical);

    // Accepted entries are recorded before extraction writes them, and the record outlives the process.
    std::uint64_t unpacked = 0;
    ASSERT_EQ(0,
              check_input_archive(job, "inputs.zip", {{"link.txt", false, 1}, {"sub/", true, 0}, {"sub/x", false, 1}},
                                  UNPACK_LIMITS{}, unpacked));
    ASSERT_EQ(0, check_input_archive(job, "second.zip", {{"link.txt", false, 1}, {"other", false, 1}},
                                     UNPACK_LIMITS{}, unpacked));
    EXPECT_EQ("link.txt\nsub/x\nother\n", read_file(UNPACKED_FILE_LIST));
    EXPECT_FALSE(file_exists(UNPACKED_FILE_LIST_TEMP));

    struct CASE {
        const char* logical;
        bool data;  // stands for itself
    } cases[] = {
        {"link.txt", true},
        {"./link.txt", true},
        {"client.txt", false},
        // Windows takes LINK.TXT for link.txt, the unpacked file; elsewhere it is another file, and none.
        {"LINK.TXT", true},
    };
    for (const CASE& c : cases) {
        ASSERT_EQ(0, resolve_job_file_name(c.logical, physical));
        EXPECT_EQ(c.data ? std::string(c.logical) : outside, physical) << c.logical;
    }
    EXPECT_EQ(E_NULL_POINTER, resolve_job_file_name(nullptr, physical));
}

}  // namespace
