// Names beyond ASCII in every place a job gives one: the program, its folder, standard input and output, an
// argument and an environment value, the checkpoint and fraction files, an input archive's entry and the output
// archive. Under Wine the prefix's ANSI code page (1252 by default) holds the accented name but neither the
// Japanese one nor the emoji, so a name that went through it would come out as another name or as '?'.
#include "supervisor_job.h"
#include "platform/unicode_paths.h"
#include "zip/kalto_zip.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace supervisor_e2e {
namespace {

struct NAME_CASE {
    const char* label;
    const char* name;
};

const NAME_CASE NAME_CASES[] = {
    {"accented", "donn\xC3\xA9" "es_\xC3\xA9"},
    {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E_\xE5\x87\xBA\xE5\x8A\x9B"},
    {"emoji_outside_the_bmp", "\xF0\x9F\x98\x80_emoji"},
    {"ascii", "plain"},
};

// Each entry's name and whether its UTF-8 flag (bit 11 of the general purpose flags) is set, from the central
// directory.
std::map<std::string, bool> entry_flags(const std::string& path)
{
    const std::string z = read_file(path);
    auto u16 = [&](size_t p) {
        return static_cast<unsigned>(static_cast<unsigned char>(z[p])) |
            static_cast<unsigned>(static_cast<unsigned char>(z[p + 1])) << 8;
    };
    auto u32 = [&](size_t p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; };
    std::map<std::string, bool> names;
    const size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    if (z.size() < 22 || eocd == std::string::npos || eocd + 22 > z.size()) return names;
    size_t p = u32(eocd + 16);
    for (unsigned i = 0; i < u16(eocd + 10) && p + 46 <= z.size() && z.compare(p, 4, "PK\x01\x02", 4) == 0; ++i) {
        const size_t name_len = u16(p + 28);
        names[z.substr(p + 46, name_len)] = (u16(p + 8) & 0x0800) != 0;
        p += 46 + name_len + u16(p + 30) + u16(p + 32);
    }
    return names;
}

bool ascii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

using RefusedNameJob = SupervisorJob;

class NamesJob : public SupervisorJob, public ::testing::WithParamInterface<NAME_CASE> {};

TEST_P(NamesJob, EveryPlaceOfANameKeepsIt)
{
    const std::string n = GetParam().name;
    const std::string program = slot_.file("prog_" + n + KALTO_EXE_SUFFIX);
    testing_support::FILE_COPY copy(e2e::program("kalto_task"), program);
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(slot_.file("dir_" + n))));
    write_file(logs_.file("entry_" + n + ".txt"), "input of " + n + "\n");
    FILE_NAME_LIST inputs{logs_.file("entry_" + n + ".txt")};
    ASSERT_EQ(kalto_zip(ZIP_MODE_CREATE, slot_.file("in_" + n + ".zip"), &inputs), 0);

    write_job("<unzip_input>\n  <zipfilename>in_" + n + ".zip</zipfilename>\n</unzip_input>\n"
              "<zip_output>\n  <zipfilename>results.zip</zipfilename>\n  <filename>^(out|ckpt|made)_</filename>\n"
              "</zip_output>\n"
              "<task>\n  <application>" + program + "</application>\n"
              "  <command_line>--read-stdin --stdout arg_" + n + " --print-env --fraction-file frac_" + n +
              ".txt --fraction 0.5 --burn 0.05 --checkpoint ckpt_" + n + ".txt --wait-for go</command_line>\n"
              "  <setenv>KALTO_NAME=env_" + n + "</setenv>\n"
              "  <stdin_filename>entry_" + n + ".txt</stdin_filename>\n"
              "  <stdout_filename>out_" + n + ".txt</stdout_filename>\n"
              "  <checkpoint_filename>ckpt_" + n + ".txt</checkpoint_filename>\n"
              "  <fraction_done_filename>frac_" + n + ".txt</fraction_done_filename>\n</task>\n"
              "<task>\n  <application>" + program + "</application>\n  <exec_dir>dir_" + n + "</exec_dir>\n"
              "  <command_line>--print-cwd</command_line>\n  <stdout_filename>made_" + n + ".txt</stdout_filename>\n"
              "</task>\n");
    // The task and the supervisor run in the idle class, which a loaded machine may give a hundredth of a core.
    slot_timeout_ = 540;
    platform::OWNED_PROCESS slot = start_job();
    ASSERT_TRUE(slot.valid());
    // The client hears the fraction from the file of that name (half of the first of two tasks), and the progress
    // file takes the CPU time of the checkpoint once the file of that name has changed.
    bool fraction_seen = false;
    bool checkpoint_seen = false;
    testing_support::wait_until(
        [&] {
            for (const LOG_LINE& r : statuses())
                fraction_seen = fraction_seen || r.fraction == 0.25;
            int tasks = 0;
            double cpu = 0;
            checkpoint_seen = checkpoint_seen ||
                (std::sscanf(slot_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &tasks, &cpu) == 2 && cpu > 0);
            return fraction_seen && checkpoint_seen;
        },
        480);
    write_file(slot_.file("go"), "");
    ASSERT_EQ(e2e::finish(std::move(slot), slot_timeout_ + 20), 0) << messages();
    EXPECT_TRUE(fraction_seen) << read_file(log_path());
    EXPECT_TRUE(checkpoint_seen) << slot_file("wrapper_checkpoint.txt");

    const std::string out = slot_file("out_" + n + ".txt");
    EXPECT_EQ(out.rfind("input of " + n + "\narg_" + n + "\n", 0), 0u) << out;
    EXPECT_NE(out.find("env: KALTO_NAME=env_" + n + "\n"), std::string::npos) << out;
    const std::string made = slot_file("made_" + n + ".txt");
    const std::string cwd_tail = "/dir_" + n + "\n";
    EXPECT_TRUE(made.size() > cwd_tail.size() && made.compare(made.size() - cwd_tail.size(), cwd_tail.size(),
                                                               cwd_tail) == 0)
        << made;

    // The first start's list holds the names as they are, and the archive each output under its name, flagged
    // as UTF-8 exactly where it is more than ASCII.
    const std::string initial = slot_file("initial_file_list");
    EXPECT_NE(initial.find("prog_" + n + KALTO_EXE_SUFFIX + "\n"), std::string::npos) << initial;
    EXPECT_NE(initial.find("entry_" + n + ".txt\n"), std::string::npos) << initial;
    const bool flagged = !ascii(n);
    const std::map<std::string, bool> expected = {
        {"out_" + n + ".txt", flagged}, {"ckpt_" + n + ".txt", flagged}, {"made_" + n + ".txt", flagged}};
    EXPECT_EQ(entry_flags(slot_.file("results.zip")), expected) << messages();
}

// A job.xml written in a code page instead of UTF-8 ("\xE9" is Latin-1's e acute): the checker says where, and
// where the system's names are Unicode the supervisor refuses the job before any task runs rather than make up
// a name; on POSIX the bytes are a name as good as any and the job runs with them.
TEST_F(RefusedNameJob, ANameThatIsNotUtf8IsFoundAndNeverBecomesAnotherName)
{
    const bool refused = platform::names_are_unicode();
    write_job(task("--stdout ran", "  <stdout_filename>out_\xE9.txt</stdout_filename>\n"));
    const std::string report_path = logs_.file("check.txt");
    const int checked = e2e::run(e2e::program("kalto_slot"), {"--check", slot_.path()}, logs_.path(), report_path, 60);
    const std::string report = plain_lines(read_file(report_path));
    EXPECT_EQ(checked, refused ? 1 : 3) << report;
    const std::string finding = slot_.file("job.xml") + ":5:3: " + (refused ? "error" : "warning") +
        ": <stdout_filename> out_\\xE9.txt is not valid UTF-8";
    EXPECT_NE(report.find(finding), std::string::npos) << finding << "\nnot in:\n" << report;

    const int ran = run_job();
    if (refused) {
        EXPECT_EQ(ran, 1) << messages();
        EXPECT_NE(messages().find("job.xml: <stdout_filename> on line 5 is not valid UTF-8: out_\\xE9.txt"),
                  std::string::npos)
            << messages();
        EXPECT_FALSE(has("kalto_finish_called"));
    } else {
        EXPECT_EQ(ran, 0) << messages();
        EXPECT_EQ(slot_file("out_\xE9.txt"), "ran\n");
    }
}

// initial_file_list as an earlier version wrote it on Windows, in the ANSI code page: on a restart its names still
// count as present at the first start, so only what came later is packed.
TEST_F(RefusedNameJob, AListInTheCodePageOfAnEarlierVersionStillCountsItsFiles)
{
    const std::string utf8 = "old_\xC3\xA9.dat";
    const std::string code_page = "old_\xE9.dat";
    if (platform::name_from_list(code_page) != utf8)
        GTEST_SKIP() << "names are bytes here, or the ANSI code page has no e acute at 0xE9";
    write_file(slot_.file(utf8), "from the first start\n");
    write_file(slot_.file("initial_file_list"), code_page + "\njob.xml\ninit_data.xml\n");
    write_file(slot_.file("wrapper_checkpoint.txt"), "0 0.000000\n");
    write_job("<zip_output>\n  <zipfilename>results.zip</zipfilename>\n  <filename>^(old|new)_</filename>\n"
              "</zip_output>\n" +
              task("--checkpoint new_\xC3\xA9.dat"));
    ASSERT_EQ(run_job(), 0) << messages();
    EXPECT_EQ(zip_names(slot_.file("results.zip")), std::set<std::string>{"new_\xC3\xA9.dat"}) << messages();
}

INSTANTIATE_TEST_SUITE_P(Names, NamesJob, ::testing::ValuesIn(NAME_CASES),
                         [](const ::testing::TestParamInfo<NAME_CASE>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace supervisor_e2e
