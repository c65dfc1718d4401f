// Archives in a whole job: the input archive unpacked before the first task and gone afterwards, the output
// archive of exactly the new matching files, and restarts that neither unpack nor build again; hostile input
// archives refused before a byte of them is written, unpacked files that are never taken for links, and unpacking
// bounded by the job's disk bound and the room on the disk.
#include "supervisor_job.h"
#include "zip/kalto_zip.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace supervisor_e2e {
namespace {

using ArchiveJob = SupervisorJob;

std::string fixture(const std::string& name) { return std::string(KALTO_FIXTURES) + "/" + name; }

// A job that unpacks inputs.zip, packs the new .dat files into out.zip and runs one task.
std::string unpacking_job()
{
    return "<unzip_input>\n  <zipfilename>inputs.zip</zipfilename>\n</unzip_input>\n"
           "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n</zip_output>\n" +
        task("--stdout ran", "  <stdout_filename>task_out.dat</stdout_filename>\n");
}

TEST_F(ArchiveJob, InputsUnpackedFirstAndNewMatchingOutputsPackedOnce)
{
    write_file(slot_.file("inputs.zip"), read_file(fixture("inputs.zip")));
    write_file(slot_.file("old.dat"), "present at the first start\n");
    // The task reads the unpacked file: it must be there before the task starts.
    write_job("<unzip_input>\n  <zipfilename>inputs.zip</zipfilename>\n</unzip_input>\n"
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n"
              "  <filename>^new</filename>\n  <filename>^stderr\\.txt$</filename>\n  <filename>_list$</filename>\n"
              "</zip_output>\n" +
              task("--read-stdin --pid-file new.dat --pid-file other.txt",
                   "  <stdin_filename>input.txt</stdin_filename>\n  <stdout_filename>copy.dat</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();

    EXPECT_FALSE(has("inputs.zip"));
    EXPECT_EQ(slot_file("copy.dat"), "from the input archive\n");
    // Two patterns match new.dat: it is packed once; old.dat was there at the first start. The supervisor's
    // standard error came after the first start's list of names; the list itself is never packed.
    EXPECT_EQ(zip_names(slot_.file("out.zip")), (std::set<std::string>{"copy.dat", "new.dat", "stderr.txt"}));
    EXPECT_FALSE(has("temp.zip"));
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt").substr(0, 2), "1 ");

    // A restart after the end: nothing to unpack, no task left, and the archive that exists is kept as it is.
    write_file(slot_.file("input.txt"), "changed after the first run\n");
    const std::string built = read_file(slot_.file("out.zip"));
    write_file(slot_.file("later.dat"), "made after the archive\n");
    std::remove(slot_.file("kalto_finish_called").c_str());
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("input.txt"), "changed after the first run\n");
    EXPECT_EQ(read_file(slot_.file("out.zip")), built);
    EXPECT_FALSE(has("temp.zip"));
    EXPECT_TRUE(has("kalto_finish_called"));
}

// Why the supervisor refuses an entry that would take the name of one of the slot's own files.
const char* const REPLACES = "would replace a file of the supervisor, the client or the job";

struct REFUSED_CASE {
    const char* archive;  // a fixture, unpacked as inputs.zip
    const char* entry;    // as the message shows it
    const char* why;
};

void PrintTo(const REFUSED_CASE& c, std::ostream* os) { *os << c.archive; }

class RefusedArchive : public SupervisorJob, public ::testing::WithParamInterface<REFUSED_CASE> {};

// Each archive holds a good entry before the bad one: refused, the job ends before anything of it is written,
// before the first task and before its own progress file, and it says why in the slot's stderr.txt.
TEST_P(RefusedArchive, EndsTheJobBeforeAnythingIsWritten)
{
    const REFUSED_CASE& c = GetParam();
    write_file(slot_.file("inputs.zip"), read_file(fixture(c.archive)));
    write_job(unpacking_job());
    ASSERT_EQ(run_job(), 1) << messages();

    const std::string errors = slot_file("stderr.txt");
    const std::string message = std::string("inputs.zip: entry \"") + c.entry + "\" " + c.why + "; nothing unpacked";
    EXPECT_TRUE(testing_support::lines_match(
        errors, {testing_support::LOG_STAMP + testing_support::literal_line(message), "kalto_unzip() error: 3"}));
    EXPECT_EQ(read_file(output_path()).find("kalto_unzip"), std::string::npos) << "outside the slot";
    EXPECT_FALSE(has("good.txt"));
    EXPECT_TRUE(has("inputs.zip"));
    for (const char* never : {"wrapper_checkpoint.txt", "initial_file_list", "unpacked_file_list", "task_out.dat",
                              "out.zip", "kalto_finish_called", "kalto_temporary_exit"})
        EXPECT_FALSE(has(never)) << never;
    EXPECT_EQ(slot_file("job.xml").find("1 nan"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RefusedArchive,
    ::testing::Values(REFUSED_CASE{"hostile_checkpoint.zip", "wrapper_checkpoint.txt", REPLACES},
                      REFUSED_CASE{"hostile_checkpoint_temp.zip", "wrapper_checkpoint_temp.txt", REPLACES},
                      REFUSED_CASE{"hostile_initial_list.zip", "initial_file_list", REPLACES},
                      REFUSED_CASE{"hostile_initial_list_temp.zip", "initial_file_list_temp", REPLACES},
                      REFUSED_CASE{"hostile_unpacked_list.zip", "unpacked_file_list", REPLACES},
                      REFUSED_CASE{"hostile_init_data.zip", "Init_Data.XML", REPLACES},
                      REFUSED_CASE{"hostile_job.zip", "job.xml.", REPLACES},
                      REFUSED_CASE{"hostile_job_stream.zip", "job.xml:payload", REPLACES},
                      REFUSED_CASE{"hostile_lockfile.zip", "kalto_lockfile", REPLACES},
                      REFUSED_CASE{"hostile_run_record.zip", "kalto_run_processes", REPLACES},
                      REFUSED_CASE{"hostile_finish_marker.zip", "kalto_finish_called/inside.txt", REPLACES},
                      REFUSED_CASE{"hostile_temporary_exit.zip", "kalto_temporary_exit", REPLACES},
                      REFUSED_CASE{"hostile_stderr.zip", "stderr.txt", REPLACES},
                      REFUSED_CASE{"hostile_temp_zip.zip", "temp.zip", REPLACES},
                      REFUSED_CASE{"hostile_output_archive.zip", "out.zip", REPLACES},
                      REFUSED_CASE{"hostile_self.zip", "inputs.zip", REPLACES},
                      REFUSED_CASE{"hostile_newline.zip", "two\\x0alines.txt", "holds a control character"},
                      REFUSED_CASE{"hostile_duplicate.zip", "DATA.TXT",
                                   "appears twice in the archive (also as \"data.txt\")"}));

// Windows gives a file a second, short name; an entry of that name would replace the file behind it.
TEST_F(ArchiveJob, AnEntryCannotReachAFileByItsShortName)
{
    // A restart that finds the progress file of a first start.
    write_file(slot_.file("wrapper_checkpoint.txt"), "0 0.000000\n");
    if (!file_exists(slot_.file("WRAP~5XZ.TXT")))
        GTEST_SKIP() << "this system gives wrapper_checkpoint.txt no second name WRAP~5XZ.TXT";
    write_file(slot_.file("inputs.zip"), read_file(fixture("hostile_short_name.zip")));
    write_job(unpacking_job());
    ASSERT_EQ(run_job(), 1) << messages();
    const std::string errors = slot_file("stderr.txt");
    EXPECT_TRUE(testing_support::lines_match(
        errors, {logged("inputs.zip: entry \"WRAP~5XZ.TXT\" names an existing file by another of its names; "
                        "nothing unpacked"),
                 "kalto_unzip() error: 3"}));
    EXPECT_EQ(read_file(slot_.file("wrapper_checkpoint.txt")), "0 0.000000\n");
    EXPECT_FALSE(has("good.txt"));
}

TEST_F(ArchiveJob, UnpackedFilesAreDataNeverLinks)
{
    // An archive file that looks like a soft-link file into the test's own folder, outside the slot.
    const std::string outside = logs_.file("outside.txt");
    write_file(logs_.file("out.txt"), "<soft_link>" + outside + "</soft_link>\n");
    FILE_NAME_LIST files{logs_.file("out.txt")};
    ASSERT_EQ(kalto_zip(ZIP_MODE_CREATE, slot_.file("inputs.zip"), &files), 0);
    // A soft-link file of the client's own keeps working as today.
    const std::string linked = logs_.file("linked.txt");
    write_file(slot_.file("client_link.txt"), "<soft_link>" + linked + "</soft_link>\n");
    const std::string unzip = "<unzip_input>\n  <zipfilename>inputs.zip</zipfilename>\n</unzip_input>\n";
    write_job(unzip + task("--stdout first", "  <stdout_filename>out.txt</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("out.txt"), "<soft_link>" + outside + "</soft_link>\nfirst\n");
    EXPECT_FALSE(file_exists(outside));

    // A restart with the first task done: the archive is gone, but what it wrote is still data.
    std::remove(slot_.file("kalto_finish_called").c_str());
    write_job(
        unzip + task("--stdout first", "  <stdout_filename>out.txt</stdout_filename>\n") +
        task("--stdout second --stderr linked",
             "  <stdout_filename>out.txt</stdout_filename>\n  <stderr_filename>client_link.txt</stderr_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("out.txt"), "<soft_link>" + outside + "</soft_link>\nfirst\nsecond\n");
    EXPECT_FALSE(file_exists(outside));
    EXPECT_EQ(plain_lines(read_file(linked)), "linked\n");
}

// A template of init_data.xml with the job's disk bound and the client's minimum of free space.
std::string init_template(const std::string& elements)
{
    return "<app_init_data>\n<app_name>hostile</app_name>\n" + elements + "</app_init_data>\n";
}

TEST_F(ArchiveJob, DeclaredSizesOverTheJobsBoundFailTheJobForGood)
{
    write_file(slot_.file("inputs.zip"), read_file(fixture("hostile_zeros.zip")));
    write_file(logs_.file("init.xml"), init_template("<rsc_disk_bound>1000000</rsc_disk_bound>\n"));
    write_job(unpacking_job());
    ASSERT_EQ(run_job({"--init-data", logs_.file("init.xml")}), 1) << messages();
    const std::string errors = slot_file("stderr.txt");
    // good.txt declares 30 bytes before the zeros.
    EXPECT_TRUE(testing_support::lines_match(
        errors, {logged("inputs.zip: entry \"zeros.bin\" of 4194304 bytes brings the unpacked size to 4194334 "
                        "bytes, over the job's disk bound of 1000000 bytes; nothing unpacked"),
                 "kalto_unzip() error: 3"}));
    EXPECT_FALSE(has("good.txt"));
    EXPECT_FALSE(has("zeros.bin"));
    EXPECT_FALSE(has("kalto_temporary_exit"));
    EXPECT_TRUE(has("inputs.zip"));

    // Within the bound the same archive unpacks as any other.
    write_file(logs_.file("init.xml"), init_template("<rsc_disk_bound>5000000</rsc_disk_bound>\n"));
    ASSERT_EQ(run_job({"--init-data", logs_.file("init.xml")}), 0) << messages();
    EXPECT_EQ(std::filesystem::file_size(slot_.file("zeros.bin")), 4194304u);
    EXPECT_FALSE(has("inputs.zip"));
}

TEST_F(ArchiveJob, InitDataReadForTheDiskBoundIsTheOneTheRuntimeTakes)
{
    // The disk bound is read before the runtime starts; the runtime then goes on with that reading, so its
    // messages come once, and the client's data (here its CPU time so far) still reaches the job.
    write_file(slot_.file("inputs.zip"), read_file(fixture("inputs.zip")));
    write_file(logs_.file("init.xml"),
               init_template("stray words\n<rsc_disk_bound>5000000</rsc_disk_bound>\n<wu_cpu_time>40</wu_cpu_time>\n"));
    write_job(unpacking_job());
    ASSERT_EQ(run_job({"--init-data", logs_.file("init.xml")}), 0) << messages();
    EXPECT_FALSE(has("inputs.zip"));
    EXPECT_TRUE(messages_match({"unexpected text in init_data.xml: stray words",
                                logged("wrapper: unpacked inputs.zip: 1 entry, 23 bytes"), logged("wrapper: starting"),
                                logged("wrapper: running {{.+}} (--stdout ran)"),
                                logged("wrapper: task 1 of 1 ({{.+}}) ended with exit status 0, {{.+}}"),
                                logged("wrapper: built out.zip: 1 entry, {{[0-9]+}} bytes, {{.+}} seconds"),
                                logged("called kalto_finish")}));
    ASSERT_FALSE(statuses().empty()) << read_file(log_path());
    EXPECT_GE(statuses().back().cpu, 40) << read_file(log_path());
}

TEST_F(ArchiveJob, ShortOfRoomTheJobAsksToStartAgainLater)
{
    write_file(slot_.file("inputs.zip"), read_file(fixture("hostile_zeros.zip")));
    // No disk holds a billion gigabytes beside the archive.
    write_file(logs_.file("init.xml"),
               init_template("<global_preferences>\n<disk_min_free_gb>1e9</disk_min_free_gb>\n"
                             "</global_preferences>\n"));
    write_job(unpacking_job());
    ASSERT_EQ(run_job({"--init-data", logs_.file("init.xml")}), 0) << messages();
    EXPECT_EQ(read_file(slot_.file("kalto_temporary_exit")),
              "300\nNot enough disk space to unpack the input archives\n");
    const std::string errors = slot_file("stderr.txt");
    // The room free on the disk is the machine's.
    EXPECT_TRUE(testing_support::lines_match(
        errors, {logged("inputs.zip: entry \"good.txt\" of 30 bytes brings the unpacked size to 30 bytes, more "
                        "than the 0 bytes free ({{[0-9]+}} on the disk less the client's minimum of "
                        "1000000000000000000); nothing unpacked"),
                 logged("inputs.zip: no room on the disk to unpack it; the job will start again later")}));
    EXPECT_FALSE(has("good.txt"));
    EXPECT_FALSE(has("kalto_finish_called"));
    EXPECT_FALSE(has("wrapper_checkpoint.txt"));
    EXPECT_TRUE(has("inputs.zip"));
}

// A disk that fills while the files are written, although their declared sizes fit: a file system of 40 inodes
// of its own for the slot, which Linux gives a process in a private mount namespace without further rights.
TEST_F(ArchiveJob, DiskFullWhileUnpackingGivesTheRoomBackAndAsksToStartAgainLater)
{
    if (std::string(platform::process_capabilities().program_suffix) == ".exe")
        GTEST_SKIP() << "a file system of a given size for one test needs a private mount namespace (Linux)";
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "this machine gives no private mount namespace";
    namespace fs = std::filesystem;
    const std::string staging = logs_.file("staging"), result = logs_.file("result"), files = logs_.file("files");
    fs::create_directories(staging);
    fs::create_directories(result);
    fs::create_directories(files);
    FILE_NAME_LIST names;
    for (int i = 0; i < 100; ++i) {
        names.push_back(files + "/f" + std::to_string(i) + ".txt");
        write_file(names.back(), "x");
    }
    ASSERT_EQ(kalto_zip(ZIP_MODE_CREATE, staging + "/inputs.zip", &names), 0);
    write_file(staging + "/job.xml", "<job_desc>\n" + unpacking_job() + "</job_desc>\n");

    std::string command = e2e::program("kalto_slot");
    // Without init data the client keeps no minimum free, so the declared sizes fit the room of the disk.
    for (const std::string& word : slot_command({"--no-init-data"})) command += " '" + word + "'";
    const std::string script = "mount -t tmpfs -o size=8m,nr_inodes=40 tmpfs '" + slot_.path() + "' && cp -a '" +
        staging + "/.' '" + slot_.path() + "/' && " + command + " >> '" + output_path() + "' 2>&1; echo $? > '" +
        logs_.file("status") + "'; cp -a '" + slot_.path() + "/.' '" + result + "/'";
    write_file(logs_.file("run.sh"), script + "\n");
    ASSERT_EQ(std::system(("unshare -rm sh '" + logs_.file("run.sh") + "'").c_str()), 0);

    ASSERT_EQ(plain_lines(read_file(logs_.file("status"))), "0\n") << read_file(output_path());
    const std::string errors = read_file(result + "/stderr.txt");
    // Which file found the disk full depends on what the file system gave the slot's own files first.
    EXPECT_TRUE(testing_support::lines_match(
        errors, {logged("unzip error: f{{[0-9]+}}.txt: {{.*}}No space left on device{{.*}}"),
                 logged("inputs.zip: no room on the disk to unpack it; the job will start again later")}));
    EXPECT_EQ(read_file(result + "/kalto_temporary_exit"), "300\nNot enough disk space to unpack the input archives\n");
    EXPECT_TRUE(file_exists(result + "/inputs.zip"));
    EXPECT_FALSE(file_exists(result + "/f0.txt"));
    EXPECT_FALSE(file_exists(result + "/kalto_finish_called"));
}

}  // namespace
}  // namespace supervisor_e2e
