// Matching: which match the search finds, what the registers receive, and how bad arguments, corrupt programs
// and subjects that need too deep a recursion are answered.
#include "compiled.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using regex_testing::compile;
using regex_testing::span_text;

namespace {

struct GROUP_SPAN {
    int group;
    int start;
    int end;
};

struct MATCH_CASE {
    const char* pattern;
    const char* subject;
    int result;
    match_span whole;                // register 0; (-1, -1) when there is no match
    std::vector<GROUP_SPAN> groups;  // the groups that matter for the case
};

constexpr int REGISTERS = 16;

TEST(RegexMatch, TableOfCases)
{
    const MATCH_CASE cases[] = {
        // The empty pattern, the leftmost position and the first alternative that succeeds.
        {"", "abc", 1, {0, 0}, {}},
        {"", "", 1, {0, 0}, {}},
        {"a|ab", "ab", 1, {0, 1}, {}},
        {"ab|a", "ab", 1, {0, 2}, {}},
        {"a*", "baaa", 1, {0, 0}, {}},
        {"a+", "baaa", 1, {1, 4}, {}},
        {"$", "abc", 1, {3, 3}, {}},
        {"b.d", "abcbxd", 1, {3, 6}, {}},
        {"q", "abc", 0, {-1, -1}, {}},
        // Groups: the last iteration of a repeated group, a group outside the match, nesting, twelve groups.
        {"(a)*", "aaa", 1, {0, 3}, {{1, 2, 3}}},
        {"(b)|a", "a", 1, {0, 1}, {{1, -1, -1}}},
        {"(ab)+c", "xababc", 1, {1, 6}, {{1, 3, 5}}},
        {"(a|b)*c", "abac", 1, {0, 4}, {{1, 2, 3}}},
        {"((a)b)+", "abab", 1, {0, 4}, {{1, 2, 4}, {2, 2, 3}}},
        {"((a)|b)+", "ab", 1, {0, 2}, {{1, 1, 2}, {2, 0, 1}}},
        {"(a*)b", "aab", 1, {0, 3}, {{1, 0, 2}}},
        {"(a+)*b", "aaab", 1, {0, 4}, {{1, 0, 3}}},
        {"(a*)?c", "c", 1, {0, 1}, {{1, 0, 0}}},
        {"(x)?y", "y", 1, {0, 1}, {{1, -1, -1}}},
        {"()", "ab", 1, {0, 0}, {{1, 0, 0}}},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)",
         "xabcdefghijkl",
         1,
         {1, 13},
         {{1, 1, 2}, {9, 9, 10}, {10, 10, 11}, {11, 11, 12}, {12, 12, 13}, {13, -1, -1}}},
        // Backtracking into repeats, with and without the literal look-ahead.
        {"a*ab", "aaab", 1, {0, 4}, {}},
        {".*\\.txt", "a.txt.txt", 1, {0, 9}, {}},
        {".*\\.txt", "a.txt.bak", 1, {0, 5}, {}},
        {"a*b", "aaac", 0, {-1, -1}, {}},
        {"[0-9]+\\.dat$", "run12.dat", 1, {3, 9}, {}},
        {"[ab]*b", "abab", 1, {0, 4}, {}},
        {"[^x]*x", "abx", 1, {0, 3}, {}},
        {"\\d*1", "2121", 1, {0, 4}, {}},
        {"(ab|a)(c|bcd)", "abcd", 1, {0, 3}, {{1, 0, 2}, {2, 2, 3}}},
        // A quantifier after a run of ordinary characters takes only its last character; '?' is greedy.
        {"abc*", "abccc", 1, {0, 5}, {}},
        {"abc*", "ab", 1, {0, 2}, {}},
        {"abc+", "abab", 0, {-1, -1}, {}},
        {"a?b", "b", 1, {0, 1}, {}},
        {"ab?c", "ac", 1, {0, 2}, {}},
        {"ab?", "ab", 1, {0, 2}, {}},
        // Anchors stand for the start and the end of the subject wherever they appear.
        {"txt$", "report.txt", 1, {7, 10}, {}},
        {"txt$", "report.txt.bak", 0, {-1, -1}, {}},
        {"a^b", "a^b", 0, {-1, -1}, {}},
        {"a^b", "ab", 0, {-1, -1}, {}},
        {"^", "abc", 1, {0, 0}, {}},
        {"^", "", 1, {0, 0}, {}},
        {"^abc", "xabc", 0, {-1, -1}, {}},
        {"^abc", "abcd", 1, {0, 3}, {}},
        {"b|^a", "ca", 0, {-1, -1}, {}},
        {"x|^a", "ab", 1, {0, 1}, {}},
        {"a$|b", "ab", 1, {1, 2}, {}},
        {"^$", "", 1, {0, 0}, {}},
        // Escapes: classes, punctuation instead of a control character, escaped specials, ordinary braces.
        {"\\n", "a,b", 1, {1, 2}, {}},
        {"\\n", "ab\n", 0, {-1, -1}, {}},
        {"\\t", "a\tt", 1, {2, 3}, {}},
        {"\\.", "ab.c", 1, {2, 3}, {}},
        {"\\.", "abc", 0, {-1, -1}, {}},
        {"a\\*", "aa*", 1, {1, 3}, {}},
        {"\\(x\\)", "(x)", 1, {0, 3}, {}},
        {"a{2}]", "a{2}]", 1, {0, 5}, {}},
        {".", "\n", 1, {0, 1}, {}},
        {"\\c", "ab", 0, {-1, -1}, {}},
        {"\\c", "a\tb", 1, {1, 2}, {}},
        {"\\c$", "ab", 0, {-1, -1}, {}},
        {"\\b+", "x \t y", 1, {1, 4}, {}},
        {"\\s+", "x\r\n\v\fy", 1, {1, 5}, {}},
        {"\\w+", "  ab_1 ", 1, {2, 6}, {}},
        {"\\x+", "zz0fFg", 1, {2, 5}, {}},
        {"\\u\\l\\m", "aBc1", 1, {1, 4}, {}},
        {"\\g+", "a b!", 1, {0, 1}, {}},
        {"\\p+",
         "\x01"
         "a b\x7f",
         1,
         {1, 4},
         {}},
        // Upper-case class letters are the complement of the class; neither form matches at the end.
        {"\\D+", "12ab3", 1, {2, 4}, {}},
        {"\\W", "ab_c d", 1, {4, 5}, {}},
        {"\\S", "  x", 1, {2, 3}, {}},
        {"a\\D", "a", 0, {-1, -1}, {}},
        {"\\C+", "\t\tab\n", 1, {2, 4}, {}},
        // Bytes 128-255 stand for themselves, belong to no class and are in every complemented class.
        {"\\a", "\xe9x", 1, {1, 2}, {}},
        {"\\W", "a\xe9", 1, {1, 2}, {}},
        {"\\w\\>",
         "\xe9"
         "a\xe9",
         1,
         {1, 2},
         {}},
        {"\xe9+", "a\xe9\xe9", 1, {1, 3}, {}},
        {"[\xe0-\xef]", "a\xe9", 1, {1, 2}, {}},
        {"[^\xe9]", "\xe9z", 1, {1, 2}, {}},
        // Sets: a leading bracket or hyphen, a trailing hyphen, ranges, the backslash as a member.
        {"[]a]", "x]", 1, {1, 2}, {}},
        {"[]a]", "xa", 1, {1, 2}, {}},
        {"[]a]", "xb", 0, {-1, -1}, {}},
        {"[a-]", "-", 1, {0, 1}, {}},
        {"[a-]", "b", 0, {-1, -1}, {}},
        {"[^-]", "--x", 1, {2, 3}, {}},
        {"[^-]", "--", 0, {-1, -1}, {}},
        {"[\\n]", "x\\", 1, {1, 2}, {}},
        {"[\\n]", "a,b", 0, {-1, -1}, {}},
        {"[a-c-e]", "d", 1, {0, 1}, {}},
        {"[a-a]", "a", 1, {0, 1}, {}},
        {"[]-a]", "_", 1, {0, 1}, {}},
        {"[^ab]", "ab", 0, {-1, -1}, {}},
        {"a[^b]", "a", 0, {-1, -1}, {}},
        // Word assertions.
        {"\\<x", "ax x", 1, {3, 4}, {}},
        {"x\\>", "xy x", 1, {3, 4}, {}},
        {"\\<", "  ", 0, {-1, -1}, {}},
        {"\\>", "ab", 1, {2, 2}, {}},
        {"\\<ab\\>", "cab ab", 1, {4, 6}, {}},
        // Hints must never change a result.
        {".*abc", "xxabc", 1, {0, 5}, {}},
        {".*abc", "xxab", 0, {-1, -1}, {}},
        {"a*foo|bar", "xbar", 1, {1, 4}, {}},
        {"x*abc.*ab", "abcab", 1, {0, 5}, {}},
        {"abc", "ababc", 1, {2, 5}, {}},
        {"^a.*z", "abz", 1, {0, 3}, {}},
    };
    for (const MATCH_CASE& c : cases) {
        SCOPED_TRACE(std::string("pattern '") + c.pattern + "' subject '" + c.subject + "'");
        auto prog = compile(c.pattern);
        if (!prog) {
            continue;
        }
        match_span regs[REGISTERS];
        for (match_span& r : regs) {
            r = {-7, -7};
        }
        EXPECT_EQ(regexec(prog.get(), c.subject, REGISTERS, regs), c.result);
        EXPECT_EQ(span_text(regs[0]), span_text(c.whole));
        for (const GROUP_SPAN& g : c.groups) {
            EXPECT_EQ(span_text(regs[g.group]), span_text({g.start, g.end})) << "group " << g.group;
        }
    }
}

TEST(RegexMatch, ClassesIgnoreTheProcessLocale)
{
    // A single-byte locale in which the C library calls 0xE9 a letter; the engine must still answer as "C".
    const char* const candidates[] = {".1252", "en_US.ISO-8859-1", "en_US.iso88591", "de_DE.ISO-8859-1",
                                      "fr_FR.ISO-8859-1"};
    const char* chosen = nullptr;
    for (const char* name : candidates) {
        if (std::setlocale(LC_CTYPE, name) != nullptr && std::isalpha(0xE9)) {
            chosen = name;
            break;
        }
        std::setlocale(LC_CTYPE, "C");
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no locale on this system classifies byte 0xE9 as a letter";
    }
    const struct {
        const char* pattern;
        int result;
    } cases[] = {{"\\a", 0}, {"\\w", 0}, {"\\A", 1}, {"\\W", 1}, {"\\<", 0}, {"\\p", 0}};
    for (const auto& c : cases) {
        auto prog = compile(c.pattern);
        ASSERT_TRUE(prog);
        EXPECT_EQ(regexec(prog.get(), "\xe9", 0, nullptr), c.result) << c.pattern << " in " << chosen;
    }
    std::setlocale(LC_CTYPE, "C");
}

TEST(RegexMatch, RegistersBeyondTheArrayAreNotTouched)
{
    auto prog = compile("(a)(b)");
    ASSERT_TRUE(prog);
    EXPECT_EQ(prog->register_count, 3);
    match_span regs[3] = {{-7, -7}, {-7, -7}, {-7, -7}};
    EXPECT_EQ(regexec(prog.get(), "xab", 2, regs), 1);
    EXPECT_EQ(span_text(regs[0]), "(1, 3)");
    EXPECT_EQ(span_text(regs[1]), "(1, 2)");
    EXPECT_EQ(span_text(regs[2]), "(-7, -7)");

    EXPECT_EQ(regexec(prog.get(), "xab", 0, nullptr), 1);
    EXPECT_EQ(regexec(prog.get(), "xa", 5, nullptr), 0);
    EXPECT_EQ(regexec(prog.get(), "xab", -3, regs), 1);
    EXPECT_EQ(span_text(regs[0]), "(1, 3)") << "a negative count records nothing";
}

TEST(RegexMatch, NoMatchClearsTheRegistersEvenWhenAHintSparesEveryAttempt)
{
    // ".*ab" requires "ab", "q" has a first character: neither gets as far as an attempt here.
    for (const char* pattern : {".*ab", "q(x)", "(x)"}) {
        auto prog = compile(pattern);
        ASSERT_TRUE(prog);
        match_span regs[2] = {{4, 5}, {6, 7}};
        EXPECT_EQ(regexec(prog.get(), "zzz", 2, regs), 0) << pattern;
        EXPECT_EQ(span_text(regs[0]), "(-1, -1)") << pattern;
        EXPECT_EQ(span_text(regs[1]), "(-1, -1)") << pattern;
    }
}

TEST(RegexMatch, BadArgumentsAndCorruptProgramsAreReported)
{
    auto prog = compile("abc");
    ASSERT_TRUE(prog);
    match_span reg{};

    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(nullptr, "abc", 1, &reg), -1);
    EXPECT_EQ(regexec(prog.get(), nullptr, 1, &reg), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: NULL argument to regexec\nREGEXP ERROR: NULL argument to regexec\n");

    // ALT at 1, LITERAL at 4 ("abc"), END at 11.
    struct {
        int offset;
        char value;
        int result;
        const char* output;
    } damages[] = {
        {0, 0x12, -1, "REGEXP ERROR: corrupted regexp\n"},
        {4, 99, -99, "REGEXP ERROR: regexp corruption\n"},
        {4, 15, -99, "REGEXP ERROR: regexp corruption\n"},
        {11, 9, -99, "REGEXP ERROR: corrupted pointers\n"},
    };
    for (const auto& d : damages) {
        auto damaged = compile("abc");
        ASSERT_TRUE(damaged);
        damaged->program[d.offset] = d.value;
        damaged->first_char = 0;
        reg = {5, 5};
        testing::internal::CaptureStderr();
        EXPECT_EQ(regexec(damaged.get(), "xabc", 1, &reg), d.result) << d.offset;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), d.output) << d.offset;
        EXPECT_EQ(span_text(reg), "(-1, -1)") << "a corrupt program gives no match";
    }
}

TEST(RegexMatch, CorruptGroupAndClassOperandsAreReported)
{
    // "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)" has group 10's opening node with its operand; "\d" a class operand.
    struct {
        const char* pattern;
        unsigned char find_kind;
        int operand_value;
    } damages[] = {
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 20, 0xF0},
        {"x\\d", 12, 13},
        {"\\d*", 12, 0x8D},
    };
    for (const auto& d : damages) {
        auto prog = compile(d.pattern);
        ASSERT_TRUE(prog);
        const int at = regex_testing::find_node(prog.get(), d.find_kind);
        ASSERT_GT(at, 0) << d.pattern;
        prog->program[at + 3] = static_cast<char>(d.operand_value);
        prog->first_char = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(regexec(prog.get(), "abcdefghijx1", 0, nullptr), -99) << d.pattern;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: regexp corruption\n") << d.pattern;
    }
}

TEST(RegexMatch, DeepRecursionGivesItsOwnResultAndOneMessage)
{
    // Every character of the loop costs the matcher a few levels of recursion.
    auto prog = compile("(a|b)*c");
    ASSERT_TRUE(prog);
    match_span regs[2];

    const std::string fits = std::string(1000, 'a') + "c";
    EXPECT_EQ(regexec(prog.get(), fits.c_str(), 2, regs), 1);
    EXPECT_EQ(span_text(regs[0]), "(0, 1001)");

    // Far more levels than any thread's stack holds, however small a level is.
    const std::string too_deep = std::string(size_t{1} << 22, 'b') + "c";
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(prog.get(), too_deep.c_str(), 2, regs), REGEXP_TOO_DEEP);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: regexec recursion limit reached\n");
    EXPECT_EQ(span_text(regs[0]), "(-1, -1)");

    // The same record still matches afterwards: the limit belongs to the call, not to the record.
    EXPECT_EQ(regexec(prog.get(), "abc", 2, regs), 1);
    EXPECT_EQ(span_text(regs[0]), "(0, 3)");
}

// The smallest stack a thread can have: the matcher must still refuse with its message, not overflow the stack
// (the C library's formatted printing alone takes more than such a stack has left at the bound).
TEST(RegexMatch, DepthBoundRefusesOnTheSmallestThreadStack)
{
    struct RUN {
        const regexp* prog;
        std::string subject;
        int result = 100;
    };
    auto deep = compile("(a|b)*c");
    auto wide = compile("(a|.)*c\\<x");
    ASSERT_TRUE(deep && wide);
    const std::vector<std::pair<const regexp*, std::string>> cases = {
        {deep.get(), std::string(4000, 'b') + "c"},
        {wide.get(), std::string(3000, 'a') + "cx"},
    };
    for (const auto& c : cases) {
        RUN run{c.first, c.second};
        testing::internal::CaptureStderr();
        ASSERT_EQ(platform::thread_run_with_stack(
                      [](void* p) {
                          RUN& r = *static_cast<RUN*>(p);
                          match_span regs[2];
                          r.result = regexec(r.prog, r.subject.c_str(), 2, regs);
                      },
                      &run, platform::thread_smallest_stack()),
                  0);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(run.result, REGEXP_TOO_DEEP) << c.second.size();
        EXPECT_EQ(printed, "REGEXP ERROR: regexec recursion limit reached\n") << c.second.size();
    }
}

// Loops over alternatives that can take the same characters: plain backtracking tries every way of splitting the
// subject among them, doubling its time with each character (the first row took 7.5 s at 24 characters), so at
// these lengths it would not end within days. Each row is a pattern and a subject built of repeated pieces.
struct HOSTILE_CASE {
    const char* pattern;
    int repeat;  // how often `piece` is repeated
    const char* piece;
    const char* tail;  // after the repeated pieces
    int result;
    match_span whole;
    match_span group1;
};

TEST(RegexMatch, HostilePatternsEndWithTheSameResults)
{
    const std::vector<HOSTILE_CASE> cases = {
        {"(a|.)*c\\<x", 40, "a", "cx", 0, {-1, -1}, {-1, -1}},
        {"(a|.)*c\\<x", 1000, "a", "cx", 0, {-1, -1}, {-1, -1}},
        {"^(.|_)*\\.log$", 40, "_", "", 0, {-1, -1}, {-1, -1}},
        {"^(.|_)*\\.log$", 1000, "_", "", 0, {-1, -1}, {-1, -1}},
        {"^(.|_)*\\.log$", 1000, "_", ".log", 1, {0, 1004}, {999, 1000}},
        {"^(.|_)*\\.log$", 300, "_.", "log.x", 0, {-1, -1}, {-1, -1}},
        {"(a|aa)+\\d", 60, "a", "", 0, {-1, -1}, {-1, -1}},
        {"(a|aa)+\\d", 1000, "a", "9", 1, {0, 1001}, {999, 1000}},
        {"((a|aa)+)+\\d", 60, "a", "", 0, {-1, -1}, {-1, -1}},
        {"(.+)+\\d", 40, "a", "", 0, {-1, -1}, {-1, -1}},
        {"(.+)+\\d", 1000, "a", "5", 1, {0, 1001}, {0, 1000}},
        {"(\\w|_)*(a|b)*\\d", 500, "ab_", "", 0, {-1, -1}, {-1, -1}},
        // Found by fuzzing: optional anchors in a row, each a choice that consumes nothing, and a loop of a loop.
        {"^?^?^^?^^?^?^?^^^?^?^?^^?^^?^?^?^^^?^?^^?^^^?^?^^^?^^^?^^^?^^?^?^?^^^?^^^?^^^\x01",
         0,
         "",
         "",
         0,
         {-1, -1},
         {-1, -1}},
        {"[^[^]+(.+)+i",
         0,
         "",
         "n|\xc6*(\\d)$\nik\xff\xc6|\xd5\xe3\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e\x0e"
         "\x0e\x0e\x0e\x0e\x0e\x0e\x0e",
         1,
         {0, 11},
         {9, 10}},
        {"[^[^]+(.+)+[)\xe4"
         "a'-z-]+]+(\\'W)",
         40,
         "\xff",
         "k[]-+/-4\\<`p'))\x04\xff\xff\xffz\xff|((\\<`p'))))\x04\xff\xff\xffz\xff|((?|||",
         0,
         {-1, -1},
         {-1, -1}},
    };
    // The matching runs beside the test, so that a matcher gone exponential fails the test at a deadline instead
    // of holding it for days; a right one needs milliseconds even on a loaded machine.
    struct OUTCOME {
        std::mutex lock;
        std::condition_variable done_signal;
        bool done = false;
        std::vector<int> results;
        std::vector<match_span> wholes;
        std::vector<match_span> groups;
    };
    auto outcome = std::make_shared<OUTCOME>();
    std::thread worker([outcome, cases] {
        for (const HOSTILE_CASE& c : cases) {
            std::string subject;
            for (int i = 0; i < c.repeat; ++i) subject += c.piece;
            subject += c.tail;
            regexp* prog = nullptr;
            match_span regs[2] = {};
            const int result = re_comp_w(&prog, c.pattern) == 0 ? regexec(prog, subject.c_str(), 2, regs) : -100;
            re_free(prog);
            std::lock_guard<std::mutex> hold(outcome->lock);
            outcome->results.push_back(result);
            outcome->wholes.push_back(regs[0]);
            outcome->groups.push_back(regs[1]);
        }
        std::lock_guard<std::mutex> hold(outcome->lock);
        outcome->done = true;
        outcome->done_signal.notify_all();
    });
    std::unique_lock<std::mutex> hold(outcome->lock);
    const bool ended = outcome->done_signal.wait_for(hold, std::chrono::minutes(2), [&] { return outcome->done; });
    if (!ended) {
        // The worker cannot be stopped; it ends with the test program.
        worker.detach();
        FAIL() << "matching took over two minutes; rows done: " << outcome->results.size() << " of " << cases.size();
    }
    hold.unlock();
    worker.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        const HOSTILE_CASE& c = cases[i];
        EXPECT_EQ(outcome->results[i], c.result) << c.pattern << " x " << c.repeat;
        EXPECT_EQ(span_text(outcome->wholes[i]), span_text(c.whole)) << c.pattern << " x " << c.repeat;
        EXPECT_EQ(span_text(outcome->groups[i]), span_text(c.group1)) << c.pattern << " x " << c.repeat;
    }
}

TEST(RegexMatch, LongLiteralPatternNearTheSizeLimitMatches)
{
    // The largest program the size limit allows: its successor offsets use all fifteen bits.
    const std::string text(32755, 'k');
    auto prog = compile(text);
    ASSERT_TRUE(prog);
    match_span reg;
    EXPECT_EQ(regexec(prog.get(), ("x" + text).c_str(), 1, &reg), 1);
    EXPECT_EQ(span_text(reg), "(1, 32756)");
    EXPECT_EQ(regexec(prog.get(), text.substr(1).c_str(), 1, &reg), 0);
}

}  // namespace
