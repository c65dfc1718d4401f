// The log's lines: every line carries the prefix once and comes out whole; a bare line carries none.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/log.h"

namespace {

// What follows the prefix of a line of the supervisor's log ("HH:MM:SS (PID): "); "no prefix" when it has none.
std::string after_prefix(const std::string& line)
{
    std::smatch prefix;
    if (!std::regex_search(line, prefix, std::regex("^[0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+\\): "))) return "no prefix";
    return line.substr(static_cast<size_t>(prefix.length(0)));
}

TEST(LogLine, EachLineGetsThePrefixOnceAndItsTextWhole)
{
    struct CASE {
        const char* what;
        std::string text;
    };
    // Beyond the room most lines fit in, as a long command line in "wrapper: running" is.
    const std::string long_text = "wrapper: running task (" + std::string(5000, 'x') + ")";
    for (const CASE& c : {CASE{"short", "wrapper: starting"}, CASE{"long", long_text}, CASE{"empty", ""}}) {
        testing::internal::CaptureStderr();
        log_line("%s\n", c.text.c_str());
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(after_prefix(written), c.text + "\n") << c.what;
    }
}

TEST(LogLine, FormatsItsArgumentsAsPrintfDoes)
{
    testing::internal::CaptureStderr();
    log_line("%s: entry \"%s\" of %llu bytes, %d > %d, 0x%x\n", "inputs.zip", "a.dat", 18446744073709551615ULL, 4, 3,
             195u);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after_prefix(written), "inputs.zip: entry \"a.dat\" of 18446744073709551615 bytes, 4 > 3, 0xc3\n");
}

TEST(LogLine, ABareLineIsWrittenAsFormattedWithoutThePrefix)
{
    testing::internal::CaptureStderr();
    log_bare_line("kalto_unzip() error: %d\n", 9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kalto_unzip() error: 9\n");
}

}  // namespace
