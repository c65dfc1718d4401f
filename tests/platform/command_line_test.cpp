// The command-line splitter: the quoting rules as a table, both for the in-place split of the entry and for the
// words read one by one for a child, and the word limit of the entry's array.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::COMMAND_LINE_SLOTS;

std::vector<std::string> split(const std::string& text, int slots = COMMAND_LINE_SLOTS, int* dropped = nullptr)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    static char untouched[] = "untouched";
    std::vector<char*> words(slots > 0 ? slots : 1, untouched);
    int n = platform::split_command_line(buf.data(), words.data(), slots, dropped);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(words[i], buf.data()) << "word " << i << " does not point into the text";
        EXPECT_LT(words[i], buf.data() + buf.size());
        out.emplace_back(words[i]);
    }
    if (slots > 0) {
        EXPECT_EQ(words[n], nullptr) << "no terminating null after the last word";
    }
    return out;
}

// The words as the POSIX backend takes them for a child's argv: read from the text, which stays as it was.
std::vector<std::string> read_words(const std::string& text)
{
    std::vector<std::string> out;
    const char* cursor = text.c_str();
    for (platform::COMMAND_WORD word{}; platform::next_command_word(cursor, word);) {
        EXPECT_GE(word.begin, text.c_str());
        EXPECT_LE(word.begin + word.length, text.c_str() + text.size());
        out.emplace_back(word.begin, word.length);
    }
    EXPECT_EQ(cursor, text.c_str() + text.size()) << "the cursor stops short of the end";
    return out;
}

TEST(SplitCommandLine, QuotingRules)
{
    using WORDS = std::vector<std::string>;
    const struct {
        const char* text;
        WORDS expected;
    } cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"prog --nthreads 4", {"prog", "--nthreads", "4"}},
        {"  a \t b\n\nc  ", {"a", "b", "c"}},
        {"'a b' c", {"a b", "c"}},
        {"\"C:\\Program Files\\w.exe\" -v", {"C:\\Program Files\\w.exe", "-v"}},
        // A quoted word ends at its closing quote; what follows at once begins the next word.
        {"\"a b\"c d", {"a b", "c", "d"}},
        {"'x''y'", {"x", "y"}},
        // Quotes inside a plain word are ordinary characters.
        {"ab'cd ef'", {"ab'cd", "ef'"}},
        {"a\"b", {"a\"b"}},
        // Each kind of quote may hold the other.
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        // No escape characters.
        {"a\\ b \\\"c", {"a\\", "b", "\\\"c"}},
        // An unclosed quote runs to the end of the text, blanks and all.
        {"x 'rest of  it ", {"x", "rest of  it "}},
        {"a '", {"a", ""}},
        // A quote directly followed by its closing quote gives an empty word.
        {"'' \"\" z", {"", "", "z"}},
        // Bytes of 0x80 and above are never white space.
        {"a\xa0"
         "b \x85x",
         {"a\xa0"
          "b",
          "\x85x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text), c.expected) << "text: [" << c.text << "]";
        EXPECT_EQ(read_words(c.text), c.expected) << "text read in place: [" << c.text << "]";
    }
}

TEST(SplitCommandLine, WordsBeyondTheSlotsAreDroppedAndCounted)
{
    std::string text;
    for (int i = 0; i < 105; ++i) text += "w" + std::to_string(i) + " ";
    int dropped = -1;
    std::vector<std::string> words = split(text, COMMAND_LINE_SLOTS, &dropped);
    ASSERT_EQ(words.size(), 99u);
    EXPECT_EQ(words.front(), "w0");
    EXPECT_EQ(words.back(), "w98");
    EXPECT_EQ(dropped, 6);

    std::vector<std::string> exact;
    std::string ninety_nine;
    for (int i = 0; i < 99; ++i) ninety_nine += "'q " + std::to_string(i) + "' ";
    exact = split(ninety_nine, COMMAND_LINE_SLOTS, &dropped);
    EXPECT_EQ(exact.size(), 99u);
    EXPECT_EQ(exact.back(), "q 98");
    EXPECT_EQ(dropped, 0);

    EXPECT_TRUE(split("a b", 1, &dropped).empty());
    EXPECT_EQ(dropped, 2);
}

}  // namespace
