// The wall clock: seconds and nanoseconds since 1970 on both targets.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(WallClock, CountsFrom1970InSecondsAndNanoseconds)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const platform::UNIX_TIME now = platform::wall_clock_now();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    // time() truncates to whole seconds, so the seconds lie between its two readings whatever the system's epoch.
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
    EXPECT_GE(now.nanoseconds, 0);
    EXPECT_LT(now.nanoseconds, 1000000000);
}

}  // namespace
