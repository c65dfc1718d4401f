// Putting a job into a slot and starting its programs as a project lays them out: the job's folder copied into
// the slot by the client simulator, and the slot's program started even when one of the same name lies beside
// the supervisor's own program.
#include "supervisor_job.h"

#include <filesystem>

namespace supervisor_e2e {
namespace {

namespace fs = std::filesystem;

class LaunchJob : public SupervisorJob {};

TEST_F(LaunchJob, TheSlotsProgramRunsNotTheOneBesideTheSupervisor)
{
    std::string exe = "worker_" + std::to_string(platform::current_process_id()) + KALTO_EXE_SUFFIX;
    testing_support::FILE_COPY in_slot(e2e::program("kalto_task"), slot_.file(exe));
    testing_support::FILE_COPY beside_supervisor(e2e::program("kalto_task"), std::string(KALTO_BIN_DIR) + "/" + exe);
    write_job("<task>\n  <application>" + exe +
              "</application>\n  <command_line>--print-program</command_line>\n"
              "  <stdout_filename>out.txt</stdout_filename>\n</task>\n");
    ASSERT_EQ(run_job(), 0) << messages();
    std::string out = slot_file("out.txt");
    ASSERT_EQ(out.substr(0, 9), "program: ") << out;
    std::string ran = out.substr(9, out.size() - 10);
    EXPECT_TRUE(fs::equivalent(ran, slot_.file(exe))) << ran;
    EXPECT_TRUE(messages_match({logged("wrapper: starting"), logged("wrapper: running " + exe + " (--print-program)"),
                                logged("wrapper: task 1 of 1 (" + exe + ") ended with exit status 0, {{.*}}"),
                                logged("called kalto_finish")}));
}

TEST_F(LaunchJob, JobFolderCopiedIntoAnExistingSlotRuns)
{
    // The folder as a user names it on the command line, with and without the trailing separator, into a slot
    // that exists already and holds a file of the same name from before.
    for (const char* folder : {"myjob", "myjob/"}) {
        SCOPED_TRACE(folder);
        SCRATCH_DIR home;
        fs::create_directories(home.file("myjob/data"));
        write_file(home.file("myjob/job.xml"),
                   "<job_desc>\n" +
                       task("--read-stdin",
                            "  <stdin_filename>data/in.txt</stdin_filename>\n"
                            "  <stdout_filename>out.txt</stdout_filename>\n") +
                       "</job_desc>\n");
        write_file(home.file("myjob/data/in.txt"), std::string("copied from ") + folder + "\n");
        write_file(slot_.file("out.txt"), "");
        fs::create_directories(slot_.file("data"));
        write_file(slot_.file("data/in.txt"), "left from before\n");
        write_file(slot_.file("kept.txt"), "kept\n");

        std::vector<std::string> args = slot_command({"--copy", folder});
        ASSERT_EQ(e2e::run(e2e::program("kalto_slot"), args, home.path(), output_path(), 170), 0) << messages();
        EXPECT_EQ(slot_file("out.txt"), std::string("copied from ") + folder + "\n");
        EXPECT_EQ(slot_file("kept.txt"), "kept\n");
        EXPECT_TRUE(has("kalto_finish_called"));
        fs::remove(slot_.file("kalto_finish_called"));
        fs::remove(slot_.file("wrapper_checkpoint.txt"));
    }
}

}  // namespace
}  // namespace supervisor_e2e
