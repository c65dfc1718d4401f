// Stream redirection at diagnostics start, seen from a real process (diag_probe) started in a scratch folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "run_program.h"
#include "scratch.h"

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

namespace {

// A program of the build as the target names its file.
std::string built_program(const char* name)
{
    return std::string(KALTO_BIN_DIR) + "/" + name + platform::process_capabilities().program_suffix;
}

// Runs diag_probe with these words in `dir`; its exit code, or -1 when it could not be run or did not end.
int run_probe(const std::string& dir, const std::vector<std::string>& words)
{
    platform::PROCESS_SPEC spec = testing_support::test_program_spec();
    spec.working_dir = dir.c_str();
    return testing_support::run_program(built_program("diag_probe"), words, 60, spec);
}

// The file's text with the Windows text-mode line ends turned back into plain ones.
std::string text_of(const std::string& path)
{
    std::string text = read_file(path);
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

std::string probe_value(const std::string& dir, const std::string& key)
{
    std::string text = "\n" + text_of(dir + "/probe.txt");
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

struct REDIRECT_CASE {
    const char* name;
    const char* flags;  // hexadecimal, as diag_probe reads it
    const char* out_base;
    const char* err_base;
    std::vector<std::pair<std::string, std::string>> before;  // files present at the start
    const char* start_result;
    std::vector<std::pair<std::string, std::string>> after;  // files and their whole text afterwards
    std::vector<const char*> absent;                         // files that must not exist afterwards
};

// Names the case in test listings instead of its bytes.
void PrintTo(const REDIRECT_CASE& c, std::ostream* os) { *os << c.name; }

class Redirect : public testing::TestWithParam<REDIRECT_CASE> {};

TEST_P(Redirect, FilesAndResults)
{
    const REDIRECT_CASE& c = GetParam();
    SCRATCH_DIR dir;
    for (const auto& file : c.before) write_file(dir.file(file.first), file.second);
    ASSERT_EQ(run_probe(dir.path(), {c.flags, c.out_base, c.err_base}), 0);

    EXPECT_EQ(probe_value(dir.path(), "start"), c.start_result);
    // A start while running is refused, whatever the first one did; after the stop a start works again.
    EXPECT_EQ(probe_value(dir.path(), "again"), "-178");
    EXPECT_EQ(probe_value(dir.path(), "running"), "1");
    EXPECT_EQ(probe_value(dir.path(), "flags"), c.flags);
    EXPECT_EQ(probe_value(dir.path(), "after_stop"), "0");
    EXPECT_EQ(probe_value(dir.path(), "restart"), "0");
    for (const auto& file : c.after) EXPECT_EQ(text_of(dir.file(file.first)), file.second) << file.first;
    for (const char* name : c.absent) EXPECT_FALSE(file_exists(dir.file(name))) << name;
}

const std::string hundred(100, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, Redirect,
    testing::Values(
        REDIRECT_CASE{"ClientAppAppendsToStderr",
                      "1227",
                      "stdout",
                      "stderr",
                      {{"stderr.txt", hundred}},
                      "0",
                      {{"stderr.txt", hundred + "probe: error line\n"}},
                      {"stdout.txt", "stderr.old"}},
        REDIRECT_CASE{
            "AppendCreatesMissingFile", "20", "o", "e", {}, "0", {{"e.txt", "probe: error line\n"}}, {"o.txt"}},
        REDIRECT_CASE{"AppendWithTruncateIsRefused",
                      "a0",
                      "stdout",
                      "stderr",
                      {{"stderr.txt", "old\n"}},
                      "-178",
                      {{"stderr.txt", "old\n"}},
                      {"stderr.old"}},
        REDIRECT_CASE{"StdoutAppendWithTruncateIsRefused",
                      "160",
                      "stdout",
                      "stderr",
                      {},
                      "-178",
                      {},
                      {"stderr.txt", "stdout.txt"}},
        REDIRECT_CASE{"SavedCopyThenTruncate",
                      "88",
                      "stdout",
                      "stderr",
                      {{"stderr.txt", "previous run\n"}},
                      "0",
                      {{"stderr.txt", "probe: error line\n"}, {"stderr.old", "previous run\n"}},
                      {}},
        REDIRECT_CASE{"SaveWithoutFileIsNoError",
                      "28",
                      "stdout",
                      "stderr",
                      {},
                      "0",
                      {{"stderr.txt", "probe: error line\n"}},
                      {"stderr.old"}},
        REDIRECT_CASE{"StdoutAppendAndSave",
                      "50",
                      "out",
                      "err",
                      {{"out.txt", "kept\n"}},
                      "0",
                      {{"out.txt", "kept\nprobe: output line\n"}, {"out.old", "kept\n"}},
                      {"err.txt"}},
        REDIRECT_CASE{"StdoutTruncate",
                      "100",
                      "out",
                      "err",
                      {{"out.txt", "gone\n"}},
                      "0",
                      {{"out.txt", "probe: output line\n"}},
                      {"out.old"}},
        REDIRECT_CASE{"UnopenableFileFails", "20", "stdout", "missing-folder/stderr", {}, "-108", {}, {}}),
    [](const testing::TestParamInfo<REDIRECT_CASE>& info) { return std::string(info.param.name); });

TEST(Redirect, StderrFileIsNeverCut)
{
    SCRATCH_DIR dir;
    write_file(dir.file("stderr.txt"), hundred);
    // Two million bytes: far beyond any size at which a file might be rotated or cut.
    ASSERT_EQ(run_probe(dir.path(), {"1227", "stdout", "stderr", "20000"}), 0);
    std::string text = text_of(dir.file("stderr.txt"));
    ASSERT_EQ(text.size(), 100u + 18u + 20000u * 100u);
    EXPECT_EQ(text.substr(0, 118), hundred + "probe: error line\n");
    EXPECT_EQ(text.substr(text.size() - 100), std::string(94, '0') + "19999\n");
}

TEST(Redirect, TaskWithoutErrorFileWritesBetweenTheSupervisorsLines)
{
    SCRATCH_DIR dir;
    write_file(dir.file("stderr.txt"), hundred);
    std::string task = built_program("kalto_task");
    ASSERT_EQ(run_probe(dir.path(), {"1227", "stdout", "stderr", "0", task}), 0);
    EXPECT_EQ(text_of(dir.file("stderr.txt")),
              hundred + "probe: error line\nprobe: before task\ntask line\nprobe: after task\n");
}

// The supervisor's C stream and a task both append to "stderr.txt" at the same time: no line may be lost, cut or
// mixed with another, whichever writer's bytes land first.
TEST(Redirect, TwoWritersOfOneStderrFileLoseNoLine)
{
    SCRATCH_DIR dir;
    write_file(dir.file("stderr.txt"), "earlier\n");
    const long count = 4000;
    ASSERT_EQ(run_probe(dir.path(), {"--two-writers", std::to_string(count)}), 0);
    std::string text = text_of(dir.file("stderr.txt"));
    ASSERT_EQ(text.compare(0, 8, "earlier\n"), 0);
    long next[2] = {0, 0};  // the next line number expected of the probe and of the task
    long torn = 0;
    size_t at = 8;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        int writer = line.compare(0, 6, "probe ") == 0 ? 0 : line.compare(0, 5, "task ") == 0 ? 1 : -1;
        const char* tag = writer == 0 ? "probe" : "task";
        char expected[128];
        snprintf(expected, sizeof expected, "%s %06ld %s", tag, writer >= 0 ? next[writer] : 0L,
                 std::string(90 - strlen(tag), 'x').c_str());
        if (writer < 0 || line != expected) {
            ++torn;
            continue;
        }
        ++next[writer];
    }
    EXPECT_EQ(torn, 0) << "lines cut or mixed";
    EXPECT_EQ(next[0], count) << "lines of the supervisor's stream kept in order";
    EXPECT_EQ(next[1], count) << "lines of the task kept in order";
}

struct FACTS_CASE {
    const char* name;
    const char* fixture;  // copied to init_data.xml; null: no such file
    const char* flags;
    const char* data_dir;
    const char* symstore;
    const char* use_proxy;
    const char* proxy;
};

void PrintTo(const FACTS_CASE& c, std::ostream* os) { *os << c.name; }

class ClientFacts : public testing::TestWithParam<FACTS_CASE> {};

TEST_P(ClientFacts, ReadAtStart)
{
    const FACTS_CASE& c = GetParam();
    SCRATCH_DIR dir;
    if (c.fixture != nullptr) {
        write_file(dir.file("init_data.xml"), read_file(std::string(KALTO_FIXTURES) + "/" + c.fixture));
    }
    ASSERT_EQ(run_probe(dir.path(), {c.flags, "stdout", "stderr"}), 0);
    EXPECT_EQ(probe_value(dir.path(), "start"), "0");
    EXPECT_EQ(probe_value(dir.path(), "data_dir"), std::string("[") + c.data_dir + "]");
    EXPECT_EQ(probe_value(dir.path(), "symstore"), std::string("[") + c.symstore + "]");
    EXPECT_EQ(probe_value(dir.path(), "use_proxy"), c.use_proxy);
    EXPECT_EQ(probe_value(dir.path(), "proxy"), std::string("[") + c.proxy + "]");
    // Without a registry the install directory stays empty; where there is one, the registry tests read it.
    if (!platform::registry_available()) {
        EXPECT_EQ(probe_value(dir.path(), "install_dir"), "[]");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientFacts,
                         testing::Values(FACTS_CASE{"ProxyWithServer", "proxy_full.xml", "1020", "/var/lib/client",
                                                    "https://symbols.example.org/", "1", "gateway:8080"},
                                         FACTS_CASE{"ProxyAlone", "proxy_alone.xml", "1020", "", "", "1", ":0"},
                                         FACTS_CASE{"NothingAfterTheEnd", "dir_after_end.xml", "1020", "", "early", "0",
                                                    ""},
                                         FACTS_CASE{"NoInitData", nullptr, "1020", "", "", "0", ""},
                                         FACTS_CASE{"NotAClientApp", "proxy_full.xml", "20", "", "", "0", ""}),
                         [](const testing::TestParamInfo<FACTS_CASE>& info) { return std::string(info.param.name); });

}  // namespace
