// Macro expansion of exec_dir, setenv and command_line values, and the in-place replacement under it.
#include "supervisor/job.h"

#include "client_data/init_data.h"
#include "platform/errors.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ReplaceEvery, ReplacesEachOccurrenceInPlace)
{
    const struct {
        const char* text;
        size_t size;
        const char* name;
        const char* value;
        const char* expected;
        int result;
    } cases[] = {
        {"no macro here", 64, "$X", "v", "no macro here", 0},
        {"$X", 64, "$X", "value", "value", 0},
        {"a $X b $X c", 64, "$X", "12", "a 12 b 12 c", 0},
        {"$LONGNAME$LONGNAME", 64, "$LONGNAME", ".", "..", 0},
        // The search goes on behind the inserted value: a value holding the name is not expanded again.
        {"x$A y", 64, "$A", "$A$A", "x$A$A y", 0},
        // Only occurrences that were there: text formed by a value and what follows it is left alone.
        {"$ABB", 64, "$AB", "$A", "$AB", 0},
        {"$X", 64, "$X", "", "", 0},
        // The result is cut at size - 1 characters, in the value or in the text behind it.
        {"ab$Xcdef", 10, "$X", "long", "ablongcde", E_BUFFER_OVERFLOW},
        {"ab$X", 5, "$X", "long", "ablo", E_BUFFER_OVERFLOW},
        {"$X$X$X", 7, "$X", "abc", "abcabc", E_BUFFER_OVERFLOW},
        // Exactly filling the buffer is not a cut.
        {"ab$X", 7, "$X", "long", "ablong", 0},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.size + 8, '#');
        std::memcpy(buf.data(), c.text, std::strlen(c.text) + 1);
        EXPECT_EQ(replace_every(buf.data(), c.size, c.name, c.value), c.result) << c.text;
        EXPECT_STREQ(buf.data(), c.expected) << c.text << " with " << c.name << "=" << c.value;
        for (size_t i = c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "wrote past the buffer: " << c.text;
    }
}

TEST(ExpandJobMacros, ProjectDirIsDotBeforeTheInitDataAndThreadsAreTheCount)
{
    const struct {
        int thread_count;
        const char* text;
        const char* expected;
    } cases[] = {
        {1, "-t $NTHREADS", "-t 1"},
        {4, "-t $NTHREADS", "-t 4"},
        {-7, "$NTHREADS", "-7"},
        {4, "$PROJECT_DIR/in.dat", "./in.dat"},
        {16, "$PROJECT_DIR/a $PROJECT_DIR/b -n $NTHREADS/$NTHREADS", "./a ./b -n 16/16"},
        {2, "$project_dir $NTHREAD", "$project_dir $NTHREAD"},
    };
    for (const auto& c : cases) {
        JOB_MACROS macros;
        macros.thread_count = c.thread_count;
        char text[JOB_TEXT_SIZE];
        std::strcpy(text, c.text);
        EXPECT_EQ(expand_job_macros(text, macros), 0);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(ExpandJobMacros, ProjectDirOnceKnown)
{
    JOB_MACROS macros;
    macros.project_dir = "C:/proj";
    char text[JOB_TEXT_SIZE] = "$PROJECT_DIR/in.dat -t $NTHREADS";
    EXPECT_EQ(expand_job_macros(text, macros), 0);
    EXPECT_STREQ(text, "C:/proj/in.dat -t 1");
}

TEST(ExpandJobMacros, ResultLongerThanTheBufferIsCutAtTheLimit)
{
    JOB_MACROS macros;
    macros.thread_count = 2147483647;
    std::vector<char> buf(JOB_TEXT_SIZE + 16, '#');
    std::string text = std::string(JOB_TEXT_SIZE - 1 - 9, 'a') + "$NTHREADS";
    ASSERT_EQ(text.size(), static_cast<size_t>(JOB_TEXT_SIZE - 1));
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    EXPECT_EQ(expand_job_macros(buf.data(), macros), E_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(buf.data()), std::string(JOB_TEXT_SIZE - 1 - 9, 'a') + "214748364");
    for (size_t i = JOB_TEXT_SIZE; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "wrote past the buffer";
}

}  // namespace
