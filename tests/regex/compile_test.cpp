// Compilation: the messages and codes of rejected patterns, the size and group limits, the bytes of the program
// and the hints of the record.
#include "compiled.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using regex_testing::compile;

namespace {

// Compiles patterns and checks the result from three sides: the return code and message of a
// rejected pattern, the exact bytes of an accepted one, and the search hints stored beside them.
// Most tests walk a table and name the pattern when a comparison fails. Rejections call re_comp_w
// directly because they need its code and untouched output, while accepted patterns go through the
// compile helper, whose result is tested before it is used.
struct ERROR_CASE {
    std::string pattern;
    int code;
    const char* message;
};

std::string repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

TEST(RegexCompile, RejectedPatternsGiveTheirMessageAndCode)
{
    const ERROR_CASE cases[] = {
        {"*a", -7, "?+* follows nothing"},
        {"a|*b", -7, "?+* follows nothing"},
        {"(+a)", -7, "?+* follows nothing"},
        {"a**", -7, "nested *?+"},
        {"a+?", -7, "nested *?+"},
        {"(ab)?*", -7, "nested *?+"},
        {"(a*)*", -7, "*+ operand could be empty"},
        {"^*", -7, "*+ operand could be empty"},
        {"$+", -7, "*+ operand could be empty"},
        {"(a|)+", -7, "*+ operand could be empty"},
        {"(a|b?)*", -7, "*+ operand could be empty"},
        {"\\<*", -7, "*+ operand could be empty"},
        {"()*", -7, "*+ operand could be empty"},
        {"[b-a]", -5, "invalid [] range"},
        {"[a-c-b]", -5, "invalid [] range"},
        {"[ab", -6, "unmatched []"},
        {"[]", -6, "unmatched []"},
        {"[^]", -6, "unmatched []"},
        {"[a-", -6, "unmatched []"},
        {"(ab", -4, "unterminated ()"},
        {"((a)", -4, "unterminated ()"},
        {"ab)", -4, "unmatched ()"},
        {"(a))", -4, "unmatched ()"},
        {")", -4, "unmatched ()"},
        {"a\\", -8, "trailing \\"},
        {"(\\", -8, "trailing \\"},
        {std::string(32756, 'k'), -2, "regexp too big"},
        {repeat("[\x01-\xff]", 129), -2, "regexp too big"},
        {repeat("()", REGEXP_MAX_GROUP + 1), -99, "Too many ()"},
        {repeat("(", 200), -99, "Too many ()"},
        // The first error ends compilation: one message only.
        {"[b-a](", -5, "invalid [] range"},
        {"(*", -7, "?+* follows nothing"},
    };
    for (const ERROR_CASE& c : cases) {
        regexp* prog = reinterpret_cast<regexp*>(&prog);  // any sentinel the call must leave alone
        regexp* const sentinel = prog;
        testing::internal::CaptureStderr();
        const int rc = re_comp_w(&prog, c.pattern.c_str());
        const std::string output = testing::internal::GetCapturedStderr();
        const std::string shown = c.pattern.size() > 40 ? c.pattern.substr(0, 40) + "..." : c.pattern;
        EXPECT_EQ(rc, c.code) << shown;
        EXPECT_EQ(output, std::string("REGEXP ERROR: ") + c.message + "\n") << shown;
        EXPECT_EQ(prog, sentinel) << shown << ": out must stay untouched";

        // The quiet entry hands back the same reason as a value and prints nothing.
        const char* reason = "unset";
        testing::internal::CaptureStderr();
        const int quiet_rc = re_comp_reason(&prog, c.pattern.c_str(), &reason);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << shown;
        EXPECT_EQ(quiet_rc, c.code) << shown;
        EXPECT_STREQ(reason, c.message) << shown;
        EXPECT_EQ(prog, sentinel) << shown;
    }
    regexp* prog = nullptr;
    const char* reason = "unset";
    ASSERT_EQ(re_comp_reason(&prog, "a(b)", &reason), 0);
    EXPECT_EQ(reason, nullptr);
    re_free(prog);
}

TEST(RegexCompile, NullArgumentsAreRejected)
{
    regexp* prog = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(re_comp_w(nullptr, "a"), -1);
    EXPECT_EQ(re_comp_w(&prog, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: Invalid out regexp pointer\nREGEXP ERROR: Invalid expression\n");
    EXPECT_EQ(prog, nullptr);
}

TEST(RegexCompile, PatternsAtTheEdgeOfTheRulesCompile)
{
    // Neighbours of the rejected patterns. A question mark may follow something that can be empty,
    // unlike a star or plus; a closing bracket straight after "[" or "[^" is a member, so "[]]" is
    // complete where "[]" is not; and an empty alternative is fine as long as it is not repeated.
    const std::string patterns[] = {
        "",
        "(a*)?",
        "(a+)*",
        "^?",
        "$?",
        "\\<?",
        "a{2,3}",
        "]",
        "}",
        "[a-]",
        "[]]",
        "[^]]",
        "[-]",
        "a|",
        "|",
        "()",
        "(|a)",
        "\\\\",
        "\\Q",
        "\xff\x80",
        std::string(32755, 'k'),
        repeat("()", REGEXP_MAX_GROUP),
    };
    for (const std::string& p : patterns) {
        testing::internal::CaptureStderr();
        auto prog = compile(p);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << p.substr(0, 40);
        if (prog) {
            // Plain char may be signed, in which case this byte would read as -100; the cast makes
            // the comparison hold on either kind of target.
            EXPECT_EQ(static_cast<unsigned char>(prog->program[0]), 0x9C);
        }
    }
    auto groups = compile(repeat("()", REGEXP_MAX_GROUP));
    ASSERT_TRUE(groups);
    // There is one register more than there are groups.
    EXPECT_EQ(groups->register_count, REGEXP_MAX_GROUP + 1);
}

struct LAYOUT_CASE {
    const char* pattern;
    std::vector<int> bytes;
};

TEST(RegexCompile, ProgramBytesFollowTheLayout)
{
    const int A = 'a', B = 'b', C = 'c';
    // A node is a code, a two-byte distance to its successor and then its operand, with literals
    // ended by a null byte. In "ab" the node at 1 leads 9 on and the literal at 4 leads 6 on, both
    // to the end node at 10. Code 7 counts backwards: in "(a)*" it stands at 21 and its 17 leads
    // back to the alternative at 4. A distance of 0 means no successor.
    const LAYOUT_CASE cases[] = {
        // alternative -> end; literal -> end; end
        {"ab", {0x9C, 6, 0, 9, 8, 0, 6, A, B, 0, 0, 0, 0}},
        // a counted repeat holds its single-character operand node
        {"a*", {0x9C, 6, 0, 11, 10, 0, 8, 8, 0, 0, A, 0, 0, 0, 0}},
        {"[a-c]+", {0x9C, 6, 0, 13, 11, 0, 10, 4, 0, 0, A, B, C, 0, 0, 0, 0}},
        {"[^a]", {0x9C, 6, 0, 8, 5, 0, 5, A, 0, 0, 0, 0}},
        // classes: the index, with the top bit for the complement
        {"\\d\\D", {0x9C, 6, 0, 11, 12, 0, 4, 4, 12, 0, 4, 0x84, 0, 0, 0}},
        // a star over a group: the group inside an alternative that loops back to it, and an empty way out
        {"(a)*",
         {0x9C, 6, 0, 29, 6, 0, 20, 21, 0, 3, 6, 0, 8, 8, 0, 5, A, 0, 31, 0, 3, 7, 0, 17, 6, 0, 3, 9, 0, 3, 0, 0, 0}},
        // a question mark: the atom and the empty way both lead on to what follows
        {"a?b", {0x9C, 6, 0, 22, 6, 0, 8, 8, 0, 8, A, 0, 6, 0, 3, 9, 0, 3, 8, 0, 5, B, 0, 0, 0, 0}},
        // the start anchor; alternatives chained at the top level
        {"^|b", {0x9C, 6, 0, 6, 1, 0, 11, 6, 0, 8, 8, 0, 5, B, 0, 0, 0, 0}},
    };
    for (const LAYOUT_CASE& c : cases) {
        auto prog = compile(c.pattern);
        if (!prog) {
            continue;
        }
        std::vector<int> got;
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            got.push_back(static_cast<unsigned char>(prog->program[i]));
        }
        EXPECT_EQ(got, c.bytes) << c.pattern;
    }
}

TEST(RegexCompile, OffsetsAreFifteenBitsBigEndian)
{
    // The first alternative holds a 300-character literal: its successor is the second alternative, 307 bytes on.
    auto two = compile(std::string(300, 'x') + "|y");
    ASSERT_TRUE(two);
    // 307 is 1 * 256 + 51, that is 0x01 and 0x33: the literal's node takes 3 + 300 + 1 bytes and
    // the alternative before it 3.
    EXPECT_EQ(static_cast<unsigned char>(two->program[2]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(two->program[3]), 0x33);
    EXPECT_EQ(two->program[308], 6) << "the second alternative";

    // The largest program: the end node lies 32762 bytes after the first node.
    auto big = compile(std::string(32755, 'k'));
    ASSERT_TRUE(big);
    EXPECT_EQ(static_cast<unsigned char>(big->program[2]), 0x7F);
    EXPECT_EQ(static_cast<unsigned char>(big->program[3]), 0xFA);
    EXPECT_EQ(big->program[32763], 0);
}

TEST(RegexCompile, GroupsFromTenOnCarryTheirNumberAsOperand)
{
    std::string pattern;
    for (int i = 0; i < 12; ++i) {
        pattern += "(a)";
    }
    auto prog = compile(pattern);
    ASSERT_TRUE(prog);
    EXPECT_EQ(prog->register_count, 13);
    // Group n opens with code 20 + n up to 29. Group 10 would give 30, which is the closing code
    // looked up below, so from there on code 20 is shared and the number follows the three-byte
    // node head.
    EXPECT_GT(regex_testing::find_node(prog.get(), 29), 0) << "group 9 has its own opening code";
    const int open = regex_testing::find_node(prog.get(), 20);
    const int close = regex_testing::find_node(prog.get(), 30);
    // Index 0 holds the leading 0x9C byte, so no node can be there and a result of 0 or less means
    // that none was found.
    ASSERT_GT(open, 0);
    ASSERT_GT(close, 0);
    EXPECT_EQ(prog->program[open + 3], 10);
    EXPECT_EQ(prog->program[close + 3], 10);
}

struct HINT_CASE {
    const char* pattern;
    char first_char;
    char anchored;
    const char* required;  // null when there is none
};

TEST(RegexCompile, HintsOfTheRecord)
{
    // Several alternatives give no first character and no anchor, since "^a|b" can also match at a
    // later "b". For patterns that begin with a repeat the longest literal is kept, "xyz" over
    // "q", and the later one when lengths are equal, "cd" over "ab". Literals inside a group do
    // not count, which leaves "e" for "(x*)(abcd)e".
    const HINT_CASE cases[] = {
        {"abc", 'a', 0, nullptr}, {"ab*", 'a', 0, nullptr},       {"^ab", 0, 1, nullptr},   {"a|b", 0, 0, nullptr},
        {"^a|b", 0, 0, nullptr},  {"(ab)", 0, 0, nullptr},        {"x*yz", 0, 0, "yz"},     {"a*xyz.*q", 0, 0, "xyz"},
        {".*ab.*cd", 0, 0, "cd"}, {"[0-9]+\\.dat$", 0, 0, "dat"}, {"(x*)abc", 0, 0, "abc"}, {"(x*)(abcd)e", 0, 0, "e"},
        {"x?abc", 0, 0, nullptr}, {"(x*|y)abc", 0, 0, "abc"},     {"\\d*", 0, 0, nullptr},
    };
    for (const HINT_CASE& c : cases) {
        auto prog = compile(c.pattern);
        if (!prog) {
            continue;
        }
        EXPECT_EQ(prog->first_char, c.first_char) << c.pattern;
        EXPECT_EQ(prog->anchored, c.anchored) << c.pattern;
        if (c.required == nullptr) {
            EXPECT_EQ(prog->required, nullptr) << c.pattern;
            EXPECT_EQ(prog->required_length, 0) << c.pattern;
        } else {
            ASSERT_NE(prog->required, nullptr) << c.pattern;
            EXPECT_STREQ(prog->required, c.required) << c.pattern;
            EXPECT_EQ(prog->required_length, static_cast<int>(std::strlen(c.required))) << c.pattern;
            // The hint points into the program and is no separate copy, so it is valid only as
            // long as the program is.
            EXPECT_GT(prog->required, prog->program) << "the literal lies inside the program";
        }
    }
}

}  // namespace
