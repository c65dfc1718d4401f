// Generated patterns of the syntax both engines share, run here and through std::regex (ECMAScript, also
// leftmost-first with greedy backtracking): the whole match must agree. Groups may differ, since ECMAScript
// clears a repeated group's inner captures on each iteration, so only register 0 is compared.
#include "compiled.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <regex>
#include <string>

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

}  // namespace
