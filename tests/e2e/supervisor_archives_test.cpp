// Archives in a whole job: the input archive unpacked before the first task and gone afterwards, the output
// archive of exactly the new matching files, and restarts that neither unpack nor build again.
#include "supervisor_job.h"

namespace supervisor_e2e {
namespace {

using ArchiveJob = SupervisorJob;

TEST_F(ArchiveJob, InputsUnpackedFirstAndNewMatchingOutputsPackedOnce)
{
    write_file(slot_.file("inputs.zip"), read_file(std::string(KALTO_FIXTURES) + "/inputs.zip"));
    write_file(slot_.file("old.dat"), "present at the first start\n");
    // The task reads the unpacked file: it must be there before the task starts.
    write_job("<unzip_input>\n  <zipfilename>inputs.zip</zipfilename>\n</unzip_input>\n"
              "<zip_output>\n  <zipfilename>out.zip</zipfilename>\n  <filename>\\.dat$</filename>\n"
              "  <filename>^new</filename>\n</zip_output>\n" +
              task("--read-stdin --pid-file new.dat --pid-file other.txt",
                   "  <stdin_filename>input.txt</stdin_filename>\n  <stdout_filename>copy.dat</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();

    EXPECT_FALSE(has("inputs.zip"));
    EXPECT_EQ(slot_file("copy.dat"), "from the input archive\n");
    // Two patterns match new.dat: it is packed once; old.dat was there at the first start.
    EXPECT_EQ(zip_names(slot_.file("out.zip")), (std::set<std::string>{"copy.dat", "new.dat"}));
    EXPECT_FALSE(has("temp.zip"));
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt").substr(0, 2), "1 ");

    // A restart after the end: nothing to unpack, no task left, and the archive that exists is kept as it is.
    write_file(slot_.file("input.txt"), "changed after the first run\n");
    write_file(slot_.file("out.zip"), "kept");
    std::remove(slot_.file("kalto_finish_called").c_str());
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(slot_file("input.txt"), "changed after the first run\n");
    EXPECT_EQ(slot_file("out.zip"), "kept");
    EXPECT_FALSE(has("temp.zip"));
    EXPECT_TRUE(has("kalto_finish_called"));
}

}  // namespace
}  // namespace supervisor_e2e
