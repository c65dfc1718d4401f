// The job's archives in a slot: unpacking inputs once, the initial list, which new files are selected, and the
// output archive under its physical name, with the exits on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "regex/regex.h"
#include "scratch.h"
#include "supervisor/archives.h"
#include "supervisor/task.h"

using testing_support::SCRATCH_DIR;
using testing_support::file_exists;
using testing_support::read_file;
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
        job.unzip_list.clear();
        job.zip_file_name.clear();
        job.zip_patterns.clear();
    }
    void TearDown() override
    {
        release_patterns();
        std::error_code ec;
        fs::current_path(saved_, ec);
    }

    static void set_patterns(std::initializer_list<const char*> patterns)
    {
        release_patterns();
        for (const char* text : patterns) {
            regexp* compiled = nullptr;
            ASSERT_EQ(0, re_comp_w(&compiled, text)) << text;
            job.zip_patterns.push_back(compiled);
        }
    }
    static void release_patterns()
    {
        for (regexp* pattern : job.zip_patterns)
            re_free(pattern);
        job.zip_patterns.clear();
    }

    // An archive of the given files, made in a folder outside the slot.
    std::string make_archive(const std::string& name, const std::map<std::string, std::string>& files)
    {
        FILE_NAME_LIST list;
        for (const auto& [file, bytes] : files) {
            write_file(outside_.file(file), bytes);
            list.push_back(outside_.file(file));
        }
        const std::string path = outside_.file(name);
        EXPECT_EQ(0, kalto_zip(ZIP_MODE_CREATE, path, &list));
        return path;
    }

    // The names of an archive, by extracting it into a fresh folder.
    static std::map<std::string, std::string> archive_contents(const std::string& archive)
    {
        SCRATCH_DIR out;
        const FILE_NAME_LIST destination{out.path()};
        EXPECT_EQ(0, kalto_zip(ZIP_MODE_EXTRACT, archive, &destination));
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::directory_iterator(out.path()))
            contents[entry.path().filename().string()] = read_file(entry.path().string());
        return contents;
    }

    SCRATCH_DIR slot_;
    SCRATCH_DIR outside_;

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
    unzip_inputs();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("alpha", read_file("a.txt"));
    EXPECT_EQ("beta", read_file("b.txt"));
    EXPECT_EQ("gamma", read_file("c.txt"));
    EXPECT_FALSE(file_exists("in.zip"));
    EXPECT_FALSE(file_exists("linked_zip"));
    EXPECT_TRUE(file_exists(outside_.file("physical.zip")));

    // A restart finds nothing left to unpack and keeps what the tasks changed.
    write_file("a.txt", "changed by a task");
    unzip_inputs();
    EXPECT_EQ("changed by a task", read_file("a.txt"));
}

TEST_F(Archives, UnzipInputsEndsTheProgramWhenAnArchiveFails)
{
    write_file("bad.zip", "no archive");
    job.unzip_list = {"bad.zip"};
    EXPECT_EXIT(unzip_inputs(), testing::ExitedWithCode(1), "kalto_unzip\\(\\) error: 9\n");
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
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected{".hidden", "dir", "wrapper_checkpoint.txt"};
    EXPECT_EQ(expected, names);
}

TEST_F(Archives, ReadInitialFileListTrimsLinesAndToleratesItsAbsence)
{
    std::vector<std::string> names;
    read_initial_file_list(names);
    EXPECT_TRUE(names.empty());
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
        {"the list can pack itself", {"list"}, true, {"initial_file_list"}},
        {"no initial list: every match", {"\\.dat$"}, false, {"new.dat", "old.dat"}},
        {"no pattern: nothing", {}, true, {}},
    };
    for (const CASE& c : cases) {
        for (const auto& entry : fs::directory_iterator("."))
            fs::remove_all(entry.path());
        write_file("old.dat", "present at the first start");
        write_file("wrapper_checkpoint.txt", "");
        if (c.with_initial_list)
            write_initial_file_list();
        write_file("new.dat", "made by a task");
        write_file("new.txt", "made by a task");
        write_file("new.dat.bak", "made by a task");
        set_patterns(c.patterns);
        FILE_NAME_LIST names;
        select_output_files(names);
        EXPECT_EQ(c.expected, std::set<std::string>(names.begin(), names.end())) << c.what;
        EXPECT_EQ(c.expected.size(), names.size()) << c.what;
    }
}

TEST_F(Archives, ZipOutputsBuildsOnceAndFailsWithItsMessages)
{
    write_file("old.dat", "present at the first start");
    write_initial_file_list();
    write_file("result.dat", "result");
    set_patterns({"\\.dat$"});

    job.zip_file_name = "";
    zip_outputs();
    EXPECT_FALSE(file_exists(OUTPUT_ARCHIVE_TEMP));

    job.zip_file_name = "out.zip";
    zip_outputs();
    const std::map<std::string, std::string> expected{{"result.dat", "result"}};
    EXPECT_EQ(expected, archive_contents("out.zip"));
    EXPECT_FALSE(file_exists(OUTPUT_ARCHIVE_TEMP));

    // Already there: taken as made, not rebuilt.
    write_file("later.dat", "later");
    zip_outputs();
    EXPECT_EQ(expected, archive_contents("out.zip"));

    // A name in a folder that does not exist cannot receive the archive.
    job.zip_file_name = "missing/out.zip";
    EXPECT_EXIT(zip_outputs(), testing::ExitedWithCode(1), "failed to rename temp.zip: ");
}

}  // namespace
