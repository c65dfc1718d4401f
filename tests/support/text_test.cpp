// Bounded copy, append and trim: the helpers every fixed-size buffer of the system relies on.
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One row: src is copied with size as the limit. The limit counts the terminator, so size 5 leaves
// "hell" of "hello". Every size must stay below 16, because the test reads buf[size].
struct COPY_CASE {
    const char* src;
    size_t size;
    const char* expected;
};

TEST(Strlcpy, CutsTerminatesAndReportsFullLength)
{
    const COPY_CASE cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"}, {"hello", 1, ""}, {"", 4, ""},
    };
    for (const COPY_CASE& c : cases) {
        char buf[16];
        // The fill makes a stray write visible: buf[size] is still 'x' only if the copy kept to
        // its limit.
        std::memset(buf, 'x', sizeof buf);
        // The result is the length of src, not of what was stored, so a caller recognises a cut by
        // a result of at least size.
        EXPECT_EQ(text_copy(buf, c.src, c.size), std::strlen(c.src));
        EXPECT_STREQ(buf, c.expected) << c.src << " into " << c.size;
        EXPECT_EQ(buf[c.size], 'x') << "wrote past the buffer";
    }
}

TEST(Strlcpy, SizeZeroWritesNothing)
{
    char buf[4] = {'a', 'b', 'c', 0};
    // Size 0 has no room even for a terminator, so the old text stays, yet the full length is
    // reported.
    EXPECT_EQ(text_copy(buf, "xyz", 0), 3u);
    EXPECT_STREQ(buf, "abc");
}

TEST(Strlcat, AppendsWithinTheBuffer)
{
    struct {
        const char* head;
        const char* tail;
        size_t size;
        const char* expected;
        // Length of head and tail joined without a limit: 4 even where size 3 leaves only "ab".
        size_t result;
    } cases[] = {
        {"ab", "cd", 10, "abcd", 4},
        {"ab", "cd", 4, "abc", 4},
        {"ab", "cd", 3, "ab", 4},
        {"", "cd", 2, "c", 2},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        std::strcpy(buf, c.head);
        EXPECT_EQ(text_append(buf, c.tail, c.size), c.result);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(buf[c.size], 'x');
    }
}

TEST(Strlcat, UnterminatedDestinationIsLeftAlone)
{
    // No terminator lies within the 4 bytes, so the size itself counts as the head's length: 4 + 2
    // = 6.
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(text_append(buf, "xy", 4), 6u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(TrimSpace, RemovesCLocaleWhiteSpaceOnly)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"}, {"\t\n\v\f\r x \r\n", "x"}, {"   ", ""},
        {"", ""},           {"\xa0x\xa0", "\xa0x\xa0"},  // no-break space of Latin-1 is not white space
        {"\x85y", "\x85y"},
    };
    for (const auto& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        trim_space(buf);
        EXPECT_STREQ(buf, c.out);
    }
}

}  // namespace
