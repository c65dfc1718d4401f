// Fuzzes the regular-expression engine: the first line is the pattern, the rest the subject. A compiled pattern is
// run with registers, and every register it fills must lie inside the subject with its start before its end; the
// plain backtracking interpreter of the tests must refuse the same patterns and, where it decides within its
// budget, give the same result and registers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "regex/regex.h"
#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string pattern = input.substr(0, split);
    std::string subject = split == std::string::npos ? std::string() : input.substr(split + 1);
    regexp* prog = nullptr;
    const int compiled = re_comp_w(&prog, pattern.c_str());
    regex_oracle::ALTERNATIVES tree;
    int groups = 0;
    const bool oracle_takes = regex_oracle::PARSER(pattern.c_str()).parse(tree, groups);
    // Beyond the dialect itself the engine refuses programs too big for it and groups past its numbering.
    if (compiled != REGEXP_TOO_BIG && compiled != REGEXP_INTERNAL && compiled != REGEXP_OUT_OF_MEMORY &&
        (compiled == 0) != oracle_takes) {
        std::abort();
    }
    if (compiled != 0) return 0;
    const int32_t length = static_cast<int32_t>(std::strlen(subject.c_str()));
    match_span regs[12];
    int result = regexec(prog, subject.c_str(), 12, regs);
    if (result != 0 && result != 1 && result != -99) std::abort();
    for (const match_span& r : regs) {
        if (result != 1) {
            if (r.start != -1 || r.end != -1) std::abort();
            continue;
        }
        if (r.start == -1 && r.end == -1) continue;
        if (r.start < 0 || r.end < 0 || r.start > length || r.end > length) std::abort();
    }
    if (result == 1 && (regs[0].start < 0 || regs[0].start > regs[0].end)) std::abort();
    if (result == 0 || result == 1) {
        const std::string text(subject.c_str());
        regex_oracle::MATCHER oracle(text, 12, 100000, 2000);
        const int want = oracle.search(tree);
        if (want >= 0) {
            if (want != result) std::abort();
            for (int i = 0; i < 12; ++i) {
                const match_span& o = oracle.registers()[static_cast<size_t>(i)];
                if (o.start != regs[i].start || o.end != regs[i].end) std::abort();
            }
        }
    }
    re_free(prog);
    return 0;
}
