// Test helper: a compiled pattern that releases itself, and the registers of one match in readable form.
#pragma once
#include "regex/regex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace regex_testing {

struct REGEXP_FREE {
    void operator()(regexp* prog) const { re_free(prog); }
};
using COMPILED = std::unique_ptr<regexp, REGEXP_FREE>;

// The pattern compiled, or null (with a test failure) when re_comp_w rejects it.
inline COMPILED compile(const std::string& pattern)
{
    regexp* prog = nullptr;
    const int rc = re_comp_w(&prog, pattern.c_str());
    EXPECT_EQ(rc, 0) << "pattern '" << pattern << "'";
    return COMPILED(rc == 0 ? prog : nullptr);
}

// The position of the first node of `kind`, walking the nodes in the order they are laid out (an operand that is a
// node is walked into), or 0 when there is none before the end node.
inline int find_node(const regexp* prog, unsigned char kind)
{
    int at = 1;
    for (;;) {
        const unsigned char k = static_cast<unsigned char>(prog->program[at]);
        if (k == kind) {
            return at;
        }
        if (k == 0) {
            return 0;
        }
        at += 3;
        if (k == 4 || k == 5 || k == 8) {
            while (prog->program[at] != 0) {
                ++at;
            }
            ++at;
        } else if (k == 12 || k == 20 || k == 30) {
            ++at;
        }
    }
}

inline std::string span_text(match_span s)
{
    return "(" + std::to_string(s.start) + ", " + std::to_string(s.end) + ")";
}

}  // namespace regex_testing
