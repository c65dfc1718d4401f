// The figures read from the client's and the application's messages: what counts as the number after a tag, and
// what leaves the caller's value as it was.
#include "client_data/message_fields.h"

#include <gtest/gtest.h>

namespace {

struct NUMBER_CASE {
    const char* message;
    bool found;
    double value;  // when found
};

TEST(NumberAfter, ReadsOnlyAFiniteNumberInRangeRightAfterTheTag)
{
    const NUMBER_CASE cases[] = {
        {"<wss>1.5e6</wss>", true, 1.5e6},
        {"<heartbeat/>\n<wss>  42</wss>", true, 42},  // strtod passes leading blanks over
        {"<wss>-3</wss>", true, -3},
        {"<max_wss>7</max_wss>", false, 0},  // "<wss>" is not inside "<max_wss>"
        {"<wss></wss>", false, 0},
        {"<wss>many</wss>", false, 0},
        {"<wss>inf</wss>", false, 0},
        {"<wss>nan</wss>", false, 0},
        {"<wss>1e999</wss>", false, 0},   // overflows to infinity
        {"<wss>1e-400</wss>", false, 0},  // underflows: out of range too
        {"", false, 0},
    };
    for (const NUMBER_CASE& c : cases) {
        double out = -99;
        EXPECT_EQ(number_after(c.message, "<wss>", out), c.found) << c.message;
        EXPECT_EQ(out, c.found ? c.value : -99) << c.message << ": a value not taken leaves the caller's";
    }
}

TEST(NumberAfter, TheFirstTagCounts)
{
    double out = 0;
    ASSERT_TRUE(number_after("<fraction_done>0.25</fraction_done><fraction_done>0.5</fraction_done>",
                             "<fraction_done>", out));
    EXPECT_EQ(out, 0.25);
}

}  // namespace
