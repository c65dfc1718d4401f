// The line check that the tests of whole outputs rely on: it must fail on a line nothing allows, on an expected
// line that is missing and on two lines in the wrong order, and say which lines those were.
#include "line_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::lines_match;
using testing_support::LOG_STAMP;

const std::string log_text = "12:00:01 (77): wrapper: starting\n"
                             "12:00:01 (77): wrapper: running prog (-x)\n"
                             "12:00:02 (77): wrapper: heartbeat\n"
                             "12:00:03 (77): wrapper: done\n";

TEST(LineCheck, FailsOnAnUnexpectedAMissingAndAMisplacedLineAndShowsIt)
{
    const std::string stamp = LOG_STAMP;
    const std::vector<std::string> allowed = {stamp + "wrapper: heartbeat"};
    struct CASE {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
        const char* diff;  // the failure's message; null: the check passes
    } cases[] = {
        {"AllThere",
         log_text,
         {stamp + "wrapper: starting", stamp + "wrapper: running {{.*}}", stamp + "wrapper: done"},
         nullptr},
        {"Unexpected",
         log_text + "12:00:04 (77): Error: late\n",
         {stamp + "wrapper: starting", stamp + "wrapper: running {{.*}}", stamp + "wrapper: done"},
         "1 line(s) differ (\"  \" expected, \"~ \" allowed, \"+ \" not allowed, \"- \" missing):\n"
         "  12:00:01 (77): wrapper: starting\n"
         "  12:00:01 (77): wrapper: running prog (-x)\n"
         "~ 12:00:02 (77): wrapper: heartbeat\n"
         "  12:00:03 (77): wrapper: done\n"
         "+ 12:00:04 (77): Error: late\n"},
        {"Missing",
         log_text,
         {stamp + "wrapper: starting", stamp + "wrapper: running {{.*}}", stamp + "wrapper: stopped",
          stamp + "wrapper: done"},
         "1 line(s) differ (\"  \" expected, \"~ \" allowed, \"+ \" not allowed, \"- \" missing):\n"
         "  12:00:01 (77): wrapper: starting\n"
         "  12:00:01 (77): wrapper: running prog (-x)\n"
         "~ 12:00:02 (77): wrapper: heartbeat\n"
         "- {{[0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\([0-9]+\\):}} wrapper: stopped\n"
         "  12:00:03 (77): wrapper: done\n"},
        {"WrongOrder",
         log_text,
         {stamp + "wrapper: running {{.*}}", stamp + "wrapper: starting", stamp + "wrapper: done"},
         "2 line(s) differ (\"  \" expected, \"~ \" allowed, \"+ \" not allowed, \"- \" missing):\n"
         "+ 12:00:01 (77): wrapper: starting\n"
         "  12:00:01 (77): wrapper: running prog (-x)\n"
         "~ 12:00:02 (77): wrapper: heartbeat\n"
         "- {{[0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\([0-9]+\\):}} wrapper: starting\n"
         "  12:00:03 (77): wrapper: done\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const ::testing::AssertionResult result = lines_match(c.text, c.expected, allowed);
        EXPECT_EQ(static_cast<bool>(result), c.diff == nullptr) << result.message();
        if (c.diff) {
            EXPECT_EQ(std::string(result.message()), c.diff);
        }
    }
}

TEST(LineCheck, APatternMatchesTheWholeLineAndItsLiteralPartsAsWritten)
{
    struct CASE {
        std::string text;
        std::string pattern;
        bool matches;
    } cases[] = {
        {"wrapper: done\n", "wrapper: done", true},
        {"wrapper: done twice\n", "wrapper: done", false},  // no substring match
        {"a wrapper: done\n", "wrapper: done", false},
        {"wrapper: done\r\n", "wrapper: done", true},  // a Windows line end is no part of the line
        {"wrapper: done", "wrapper: done", true},      // nor is a missing last line end a difference
        {"cost (x) 1.5*2\n", "cost (x) 1.5*2", true},  // the characters a regular expression gives meaning to
        {"cost (x) 1.5*2\n", "cost (x) {{[0-9.]+}}*2", true},
        {"cost (x) 1a5*2\n", "cost (x) 1.5*2", false},
        {"a {{b}} c\n", testing_support::literal_line("a {{b}} c"), true},
        {"a b c\n", testing_support::literal_line("a {{b}} c"), false},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(static_cast<bool>(lines_match(c.text, {c.pattern})), c.matches) << c.text << " against " << c.pattern;
    }
    EXPECT_TRUE(lines_match("", {}));
    EXPECT_FALSE(lines_match("", {"x"}));
    EXPECT_FALSE(lines_match("\n", {}));  // an empty line is a line
    // An allowed line may come any number of times, also where it could have been the expected one.
    EXPECT_TRUE(lines_match("x\nx\nx\n", {"x"}, {"x"}));
}

}  // namespace
