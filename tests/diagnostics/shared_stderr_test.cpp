// Two processes of the system appending to one "stderr.txt" at the same time, as the supervisor and a task that
// links the runtime do: every line of both must arrive whole, none overwritten by the other's.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "probe_process.h"
#include "scratch.h"

using testing_support::PROBE_PROCESS;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

namespace {

constexpr int lines_each = 4000;

TEST(SharedStderr, TwoWritersLoseAndCutNoLine)
{
    SCRATCH_DIR dir;
    const std::string before(100, 'x');
    write_file(dir.file("stderr.txt"), before + "\n");
    {
        PROBE_PROCESS first(dir.path(), {"1227", "stdout", "stderr", std::to_string(lines_each)});
        PROBE_PROCESS second(dir.path(), {"1227", "stdout", "stderr", std::to_string(lines_each)});
        ASSERT_EQ(first.wait(), 0);
        ASSERT_EQ(second.wait(), 0);
    }

    std::istringstream text(read_file(dir.file("stderr.txt")));
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line, before);
    std::map<std::string, int> seen;
    int malformed = 0;
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "probe: error line" ||
            (line.size() == 99 && line.find_first_not_of("0123456789") == std::string::npos)) {
            ++seen[line];
        } else {
            ++malformed;
        }
    }
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(seen["probe: error line"], 2);
    int lost = 0;
    char expected[128];
    for (int i = 0; i < lines_each; ++i) {
        snprintf(expected, sizeof expected, "%099d", i);
        auto found = seen.find(expected);
        int count = found == seen.end() ? 0 : found->second;
        if (count != 2) lost += 2 - count;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(seen.size(), static_cast<size_t>(lines_each + 1));
}

}  // namespace
