// The test programs' main: GoogleTest's own, and the end of the process put off until every thread has begun to
// run. GoogleTest starts a thread with a test's first trace or failure, which under Wine can still be starting
// when a short program ends; stopping it then brings the process down with a fault after all its tests passed.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/thread.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (!platform::wait_threads_started(60))
        fprintf(stderr, "test main: a thread of the process had not begun to run after 60 s\n");
    return result;
}
