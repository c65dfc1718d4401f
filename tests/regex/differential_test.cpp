// Generated patterns of the syntax both engines share, run here and through std::regex (ECMAScript, also
// leftmost-first with greedy backtracking): the whole match must agree. Groups may differ, since ECMAScript
// clears a repeated group's inner captures on each iteration, so only register 0 is compared.
#include "compiled.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

// A small generator of our own, so that the sequence is the same with every standard library and on both targets.
struct RANDOM {
    uint64_t state;
    unsigned below(unsigned n)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((state >> 33) % n);
    }
};

std::string random_pattern(RANDOM& r, int depth);

std::string random_atom(RANDOM& r, int depth)
{
    static const char* const sets[] = {"[ab]", "[^a]", "[a-c]", "[^bc]", "[b]", "[c-d]", "[^a-b]", "[abd]"};
    switch (r.below(depth < 2 ? 8 : 6)) {
    case 0:
    case 1:
    case 2: return std::string(1, "abcd"[r.below(4)]);
    case 3: return ".";
    case 4:
    case 5: return sets[r.below(8)];
    default: return "(" + random_pattern(r, depth + 1) + ")";
    }
}

std::string random_alternative(RANDOM& r, int depth)
{
    std::string s;
    for (unsigned pieces = r.below(5); pieces > 0; --pieces) {
        s += random_atom(r, depth);
        switch (r.below(7)) {
        case 0: s += '*'; break;
        case 1: s += '+'; break;
        case 2: s += '?'; break;
        default: break;
        }
    }
    return s;
}

std::string random_pattern(RANDOM& r, int depth)
{
    std::string s = random_alternative(r, depth);
    while (r.below(4) == 0) {
        s += "|" + random_alternative(r, depth);
    }
    return s;
}

std::string random_subject(RANDOM& r)
{
    std::string s;
    for (unsigned n = r.below(10); n > 0; --n) {
        s += "abcde"[r.below(5)];
    }
    return s;
}

TEST(RegexDifferential, WholeMatchAgreesWithEcmaScript)
{
    RANDOM r{20261221};
    const int pattern_count = 3000;
    const int subjects_per_pattern = 5;
    int compared = 0;
    int matched = 0;
    int failures = 0;
    for (int i = 0; i < pattern_count; ++i) {
        std::string pattern = random_pattern(r, 0);
        if (r.below(5) == 0) {
            pattern = "^" + pattern;
        }
        if (r.below(5) == 0) {
            pattern += "$";
        }
        regexp* raw = nullptr;
        testing::internal::CaptureStderr();
        const int rc = re_comp_w(&raw, pattern.c_str());
        testing::internal::GetCapturedStderr();
        regex_testing::COMPILED ours(raw);
        if (rc != 0) {
            // Only a repeat of something that may be empty is refused in this subset.
            ASSERT_EQ(rc, -7) << pattern;
            continue;
        }
        std::regex theirs;
        try {
            theirs.assign(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            ADD_FAILURE() << "std::regex refuses '" << pattern << "': " << e.what();
            continue;
        }
        for (int k = 0; k < subjects_per_pattern; ++k) {
            const std::string subject = random_subject(r);
            match_span reg{};
            const int got = regexec(ours.get(), subject.c_str(), 1, &reg);
            std::smatch m;
            const bool want = std::regex_search(subject, m, theirs);
            match_span expected{-1, -1};
            if (want) {
                expected.start = static_cast<int32_t>(m.position(0));
                expected.end = static_cast<int32_t>(m.position(0) + m.length(0));
            }
            ++compared;
            matched += want ? 1 : 0;
            if (got != (want ? 1 : 0) || reg.start != expected.start || reg.end != expected.end) {
                ADD_FAILURE() << "pattern '" << pattern << "' subject '" << subject << "': got " << got << " "
                              << regex_testing::span_text(reg) << ", std::regex " << want << " "
                              << regex_testing::span_text(expected);
                if (++failures >= 20) {
                    return;
                }
            }
        }
    }
    // The generator must keep producing a useful mix, or the comparison says little.
    EXPECT_GT(compared, 10000);
    EXPECT_GT(matched, compared / 4);
    EXPECT_LT(matched, compared - compared / 10);
}


std::string oracle_atom(RANDOM& r, int depth);

std::string oracle_pattern(RANDOM& r, int depth)
{
    std::string s;
    for (;;) {
        for (unsigned pieces = r.below(4) + (depth == 0 ? 1 : 0); pieces > 0; --pieces) {
            s += oracle_atom(r, depth);
            switch (r.below(6)) {
            case 0: s += '*'; break;
            case 1: s += '+'; break;
            case 2: s += '?'; break;
            default: break;
            }
        }
        if (r.below(4) != 0) return s;
        s += '|';
    }
}

std::string oracle_atom(RANDOM& r, int depth)
{
    static const char* const others[] = {"[ab]", "[^a]", "\\w", "\\W", "\\a", "^", "$", "\\<", "\\>", "[a-b]"};
    switch (r.below(depth < 2 ? 10 : 8)) {
    case 0:
    case 1:
    case 2: return std::string(1, "ab"[r.below(2)]);
    case 3:
    case 4: return ".";
    case 5: return "c";
    case 6:
    case 7: return others[r.below(10)];
    default: return "(" + oracle_pattern(r, depth + 1) + ")";
    }
}

// A loop around a sequence that holds a counted repeat, the shape where a repeat is entered again at deeper
// levels with other runs of its characters.
std::string loop_pattern(RANDOM& r)
{
    static const char* const repeats[] = {"a*", "b*", ".*", "a+", "[ab]*", "[^b]+", "\\w*"};
    static const char* const singles[] = {"a", "b", ".", "[ab]", "[^a]"};
    static const char* const tails[] = {"", "b", "a", "$", "$", "b", "\\>"};
    const unsigned pieces = 2 + r.below(2);
    const unsigned repeat_at = r.below(pieces);
    std::string inner;
    for (unsigned i = 0; i < pieces; ++i) {
        inner += i == repeat_at ? repeats[r.below(7)] : singles[r.below(5)];
    }
    if (r.below(6) == 0) {
        inner += "|" + std::string(singles[r.below(5)]);
    }
    return std::string(r.below(6) == 0 ? "^" : "") + "(" + inner + ")" + "*+?"[r.below(2)] + tails[r.below(7)];
}

// Before the matcher's memory starts (short subjects, few runs) and long after it (a long run of characters that
// every attempt must pass over first, or long subjects throughout).
std::string oracle_subject(RANDOM& r)
{
    std::string s;
    switch (r.below(4)) {
    case 0: break;
    case 1: s.assign(r.below(40), "abc"[r.below(3)]); break;
    case 2: s.assign(300 + r.below(1200), "abc"[r.below(3)]); break;
    default:
        for (unsigned n = 1000 + r.below(3000); n > 0; --n) s += "abc"[r.below(3)];
        break;
    }
    for (unsigned n = r.below(9); n > 0; --n) s += "ab"[r.below(2)];
    return s.substr(0, 4000);
}

TEST(RegexDifferential, EveryRegisterAgreesWithAPlainBacktrackingInterpreter)
{
    RANDOM r{20270104};
    const int pattern_count = 600;
    const int subjects_per_pattern = 4;
    const int reg_count = 10;
    int decided = 0;
    int matched = 0;
    int long_decided = 0;
    int failures = 0;
    for (int i = 0; i < pattern_count && failures < 20; ++i) {
        const bool loop = i % 2 != 0;
        const std::string pattern = loop ? loop_pattern(r) : oracle_pattern(r, 0);
        regex_oracle::ALTERNATIVES tree;
        int groups = 0;
        const bool oracle_takes = regex_oracle::PARSER(pattern.c_str()).parse(tree, groups);
        regexp* raw = nullptr;
        testing::internal::CaptureStderr();
        const int rc = re_comp_w(&raw, pattern.c_str());
        testing::internal::GetCapturedStderr();
        regex_testing::COMPILED ours(raw);
        ASSERT_EQ(rc == 0, oracle_takes) << pattern;
        if (rc != 0) {
            continue;
        }
        // A loop is run on one long run of a character followed by every short tail of a and b, the rest on
        // random subjects.
        const std::string run(300 + r.below(1200), "abc"[r.below(3)]);
        const int subjects = loop ? 31 : subjects_per_pattern;
        for (int k = 0; k < subjects && failures < 20; ++k) {
            std::string subject;
            if (loop) {
                subject = run;
                for (int bits = k + 1; bits > 1; bits >>= 1) subject += "ab"[bits & 1];
            } else {
                subject = oracle_subject(r);
            }
            regex_oracle::MATCHER oracle(subject, reg_count, 200000, 3000);
            const int want = oracle.search(tree);
            if (want < 0) {
                continue;
            }
            ++decided;
            matched += want;
            long_decided += subject.size() >= 300 ? 1 : 0;
            match_span regs[reg_count];
            const int got = regexec(ours.get(), subject.c_str(), reg_count, regs);
            std::string ours_text = std::to_string(got);
            std::string want_text = std::to_string(want);
            for (int g = 0; g < reg_count; ++g) {
                ours_text += " " + regex_testing::span_text(regs[g]);
                want_text += " " + regex_testing::span_text(oracle.registers()[g]);
            }
            if (ours_text != want_text) {
                ADD_FAILURE() << "pattern '" << pattern << "' on a subject of " << subject.size()
                              << " characters ending '" << subject.substr(subject.size() > 40 ? subject.size() - 40 : 0)
                              << "':\n  engine      " << ours_text << "\n  interpreter " << want_text;
                ++failures;
            }
        }
    }
    // The mix must stay useful: matches and failures, and long subjects among the decided cases.
    EXPECT_GT(decided, pattern_count * subjects_per_pattern / 2);
    EXPECT_GT(matched, decided / 5);
    EXPECT_LT(matched, decided - decided / 10);
    EXPECT_GT(long_decided, decided / 4);
}

// The cases that the memory of repeats once answered wrongly: a repeat inside a loop, entered again at a deeper
// level with another run, once the memory had started after the first thousand runs of one search.
TEST(RegexDifferential, RepeatInsideALoopAfterTheMemoryStarts)
{
    struct CASE {
        const char* pattern;
        std::string subject;
    };
    const std::vector<CASE> cases = {
        {"(a*.a)+b", std::string(333, 'b') + "baab"},
        {"(a*.a)+b", std::string(332, 'b') + "baab"},
        {"(a*.a)*$", std::string(600, 'c') + "baa"},
        {"(a*.a)*$", "baa"},
        {"(b*.b)+a", std::string(2000, 'a') + "abba"},
        {"((a|b)*.a)*$", std::string(1500, 'c') + "abaa"},
    };
    for (const CASE& c : cases) {
        regex_oracle::ALTERNATIVES tree;
        int groups = 0;
        ASSERT_TRUE(regex_oracle::PARSER(c.pattern).parse(tree, groups)) << c.pattern;
        regex_oracle::MATCHER oracle(c.subject, 3, 50000000, 100000);
        const int want = oracle.search(tree);
        ASSERT_GE(want, 0) << c.pattern;
        auto prog = regex_testing::compile(c.pattern);
        ASSERT_TRUE(prog);
        match_span regs[3];
        EXPECT_EQ(regexec(prog.get(), c.subject.c_str(), 3, regs), want) << c.pattern << " " << c.subject.size();
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(regex_testing::span_text(regs[g]), regex_testing::span_text(oracle.registers()[g]))
                << c.pattern << " on " << c.subject.size() << " characters, register " << g;
        }
    }
}

}  // namespace
