// A second matcher for the same dialect, to hold the engine's answers against: a plain backtracking interpreter
// over a parsed tree, with continuations and no memory of any kind, so that it shares none of the engine's
// shortcuts. It is slow (exponential on loops over overlapping alternatives) and gives up past a step budget or a
// depth, so a caller compares only the cases it decides.
#pragma once
#include "regex/regex.h"

#include <cstddef>
#include <string>
#include <vector>

namespace regex_oracle {

// NODE holds SEQUENCE and ALTERNATIVES by value, so the aliases must exist before NODE is
// complete; std::vector allows an incomplete element type here.
struct NODE;
using SEQUENCE = std::vector<NODE>;
using ALTERNATIVES = std::vector<SEQUENCE>;

// One element of the parsed pattern. The kind decides which other fields mean anything; the rest
// keep their defaults. Children are held by value, so copying a node copies its whole subtree.
struct NODE {
    enum KIND { CHAR, ANY, SET, NOT_SET, CLASS, TEXT_START, TEXT_END, WORD_START, WORD_END, GROUP, STAR, PLUS, OPTION };
    KIND kind = CHAR;
    // CHAR: the byte to match, unsigned so that bytes from 128 on compare equal to what char_at
    // returns.
    unsigned char ch = 0;
    std::string members;     // SET, NOT_SET
    char class_letter = 0;   // CLASS: the letter as written; upper case is the complement
    int group = 0;           // GROUP: its number
    ALTERNATIVES alternatives;  // GROUP
    SEQUENCE operand;        // STAR, PLUS, OPTION: one node
};

// The classes by their letters, for bytes below 128; bytes from 128 on are in none.
inline bool in_class(char letter, unsigned char c)
{
    // Plain range tests instead of the C library's classification keep the process locale out of
    // the answer. Only lower-case letters are known here; the matcher handles a complement itself.
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool alnum = upper || lower || digit;
    const bool graph = c > 32 && c < 127;
    switch (letter) {
    case 'm': return alnum;
    case 'a': return upper || lower;
    case 'b': return c == ' ' || c == '\t';
    case 'c': return c < 32 || c == 127;
    case 'd': return digit;
    case 'g': return graph;
    case 'l': return lower;
    case 'p': return graph || c == ' ';
    case 'n': return graph && !alnum;
    case 's': return c == ' ' || (c >= 9 && c <= 13);
    case 'u': return upper;
    case 'x': return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'w': return alnum || c == '_';
    default: return false;
    }
}

inline bool is_class_letter(char c)
{
    // Both cases count: 'd' also admits 'D'. A letter outside the list, such as 'e', stays an
    // ordinary character when escaped.
    for (const char* l = "mabcdglpnsuxw"; *l != '\0'; ++l) {
        if (c == *l || c == *l - 'a' + 'A') return true;
    }
    return false;
}

// Parses the pattern; false for every pattern the dialect refuses.
class PARSER {
public:
    // Keeps only a pointer into the pattern, which must be NUL-terminated and outlive the parser.
    // Position and group counter are never reset, so one parser serves one parse.
    explicit PARSER(const char* pattern) : p_(pattern) {}

    bool parse(ALTERNATIVES& out, int& groups)
    {
        // The nested parse stops at ')' as well as at the end, so anything left over here is a ')'
        // without an opening one. On false, groups is untouched and out may hold part of a tree.
        if (!alternatives(out) || *p_ != '\0') return false;
        groups = next_group_ - 1;
        return true;
    }

private:
    const char* p_;
    int next_group_ = 1;

    static bool special(char c)
    {
        for (const char* s = "^$.[()|?+*\\"; *s != '\0'; ++s) {
            if (c == *s) return true;
        }
        return false;
    }

    // True only when every match of the node must consume a character. A group needs that of each
    // of its alternatives: "(a|b*)" fails because its second one can be empty, and so "(a|b*)*" is
    // refused.
    static bool has_width(const NODE& n)
    {
        switch (n.kind) {
        case NODE::CHAR:
        case NODE::ANY:
        case NODE::SET:
        case NODE::NOT_SET:
        case NODE::CLASS: return true;
        case NODE::PLUS: return has_width(n.operand[0]);
        case NODE::GROUP:
            for (const SEQUENCE& s : n.alternatives) {
                bool any = false;
                for (const NODE& x : s) any = any || has_width(x);
                if (!any) return false;
            }
            return true;
        default: return false;
        }
    }

    bool alternatives(ALTERNATIVES& out)
    {
        for (;;) {
            // Added before parsing, so even an empty pattern or an empty branch yields one empty
            // sequence, which matches without consuming anything.
            out.emplace_back();
            if (!sequence(out.back())) return false;
            if (*p_ != '|') return true;
            ++p_;
        }
    }

    bool sequence(SEQUENCE& out)
    {
        while (*p_ != '\0' && *p_ != '|' && *p_ != ')') {
            NODE atom;
            if (!parse_atom(atom)) return false;
            if (*p_ == '*' || *p_ == '+' || *p_ == '?') {
                const char q = *p_++;
                // A loop whose operand can match nothing would repeat at the same position without
                // end. '?' runs its operand at most once and so takes any atom, as in "(a*)?c".
                if (q != '?' && !has_width(atom)) return false;
                if (*p_ == '*' || *p_ == '+' || *p_ == '?') return false;
                NODE piece;
                piece.kind = q == '*' ? NODE::STAR : q == '+' ? NODE::PLUS : NODE::OPTION;
                // Exactly one node goes in: has_width and the matcher read operand[0] without
                // checking.
                piece.operand.push_back(atom);
                out.push_back(piece);
            } else {
                out.push_back(atom);
            }
        }
        return true;
    }

    bool parse_atom(NODE& n)
    {
        // The caller has already ruled out the end of the pattern, '|' and ')', so this read and
        // advance stay within the string.
        const char c = *p_++;
        switch (c) {
        case '^': n.kind = NODE::TEXT_START; return true;
        case '$': n.kind = NODE::TEXT_END; return true;
        case '.': n.kind = NODE::ANY; return true;
        case '*':
        case '+':
        case '?': return false;
        case '(':
            n.kind = NODE::GROUP;
            // The number is taken before the contents are parsed, so groups count by their opening
            // parentheses: in "((a)b)" the outer is 1 and the inner 2.
            n.group = next_group_++;
            if (!alternatives(n.alternatives) || *p_ != ')') return false;
            ++p_;
            return true;
        case '[': return parse_set(n);
        case '\\': {
            const char e = *p_;
            if (e == '\0') return false;
            ++p_;
            if (is_class_letter(e)) {
                n.kind = NODE::CLASS;
                n.class_letter = e;
            } else if (e == '<') {
                n.kind = NODE::WORD_START;
            } else if (e == '>') {
                n.kind = NODE::WORD_END;
            } else {
                n.ch = static_cast<unsigned char>(e);
            }
            return true;
        }
        default: n.ch = static_cast<unsigned char>(c); return !special(c) || c == ']';
        }
    }

    bool parse_set(NODE& n)
    {
        n.kind = NODE::SET;
        if (*p_ == '^') {
            n.kind = NODE::NOT_SET;
            ++p_;
        }
        // While this is set, ']' and '-' are plain members. It is still true after a leading '^',
        // so "[^-]" excludes just the hyphen.
        bool first = true;
        while (*p_ != '\0' && (*p_ != ']' || first)) {
            const unsigned char c = static_cast<unsigned char>(*p_++);
            if (c == '-' && !first && *p_ != ']' && *p_ != '\0') {
                // p_ is already past the hyphen, so p_[-2] is the character before it. That one is
                // a member already and is added again, which find does not mind. In "[a-c-e]" the
                // second hyphen starts from 'c', giving c to e and thus 'd'.
                const unsigned char from = static_cast<unsigned char>(p_[-2]);
                const unsigned char to = static_cast<unsigned char>(*p_++);
                if (from > to) return false;
                // The counter is wider than a byte so that a range ending at 255 terminates; an
                // unsigned char would wrap to 0.
                for (unsigned v = from; v <= to; ++v) n.members += static_cast<char>(v);
            } else {
                n.members += static_cast<char>(c);
            }
            first = false;
        }
        if (*p_ != ']') return false;
        ++p_;
        return true;
    }
};

// The continuation: what the rest of the pattern must match from a position.
struct NEXT {
    // True means the whole rest of the pattern matched, and the callers then return without trying
    // other choices. False sends them to their next choice.
    virtual bool at(size_t pos) const = 0;
};

// Each node, once it matches, calls what follows it through a NEXT and returns only when that has
// succeeded or failed. The NEXT objects are locals of the calling frames, linked by pointers, so
// none may be kept after its call returns.
class MATCHER {
public:
    // The subject is held by reference and must outlive the matcher. The register count includes
    // register 0, and 0 records nothing.
    MATCHER(const std::string& subject, int reg_count, long step_budget, int depth_budget)
        : s_(subject), regs_(reg_count), steps_left_(step_budget), depth_left_(depth_budget)
    {
    }

    // 1 or 0 like regexec, or -1 when the budget ran out before an answer.
    int search(const ALTERNATIVES& pattern)
    {
        struct END : NEXT {
            size_t* end;
            bool at(size_t pos) const override
            {
                *end = pos;
                return true;
            }
        } end_node;
        size_t end = 0;
        end_node.end = &end;
        // The end of the subject is a start position too: "$" on "abc" matches there, giving (3,
        // 3).
        for (size_t start = 0; start <= s_.size(); ++start) {
            // -1 marks a register as unset, which the group code tests before it writes.
            for (match_span& r : regs_) r = {-1, -1};
            if (alternatives(pattern, start, end_node)) {
                if (!regs_.empty()) regs_[0] = {static_cast<int32_t>(start), static_cast<int32_t>(end)};
                return 1;
            }
            // Once the budget is gone, a failure proves nothing, so later starts must not be
            // tried. The step budget is shared by all starts.
            if (gave_up_) return -1;
        }
        for (match_span& r : regs_) r = {-1, -1};
        return 0;
    }

    const std::vector<match_span>& registers() const { return regs_; }

private:
    const std::string& s_;
    std::vector<match_span> regs_;
    long steps_left_;
    int depth_left_;
    bool gave_up_ = false;

    // Reads as 0 at and past the end, so assertions can look there without a bounds check. A zero
    // byte inside the subject also counts as its end.
    unsigned char char_at(size_t pos) const { return pos < s_.size() ? static_cast<unsigned char>(s_[pos]) : 0; }

    bool takes(const NODE& n, size_t pos) const
    {
        const unsigned char c = char_at(pos);
        // Must come before the kinds: otherwise a complemented set or class would accept the end,
        // and "a\D" would match "a".
        if (c == 0) return false;
        switch (n.kind) {
        case NODE::CHAR: return c == n.ch;
        case NODE::ANY: return true;
        case NODE::SET: return n.members.find(static_cast<char>(c)) != std::string::npos;
        case NODE::NOT_SET: return n.members.find(static_cast<char>(c)) == std::string::npos;
        case NODE::CLASS: {
            const bool complement = n.class_letter >= 'A' && n.class_letter <= 'Z';
            const char letter = complement ? static_cast<char>(n.class_letter - 'A' + 'a') : n.class_letter;
            // The comparison inverts the answer for upper-case letters: for \D and 'a', false
            // differs from true, so it is taken.
            return in_class(letter, c) != complement;
        }
        default: return false;
        }
    }

    bool word(size_t pos) const { return in_class('w', char_at(pos)); }

    bool alternatives(const ALTERNATIVES& alts, size_t pos, const NEXT& next)
    {
        for (const SEQUENCE& s : alts) {
            // An alternative counts only if the rest of the pattern succeeds after it. In
            // "(ab|a)(c|bcd)" on "abcd", "ab" wins because "c" follows.
            if (sequence(s, 0, pos, next)) return true;
            if (gave_up_) return false;
        }
        return false;
    }

    bool sequence(const SEQUENCE& seq, size_t i, size_t pos, const NEXT& next)
    {
        if (i == seq.size()) return next.at(pos);
        struct REST : NEXT {
            MATCHER* self;
            const SEQUENCE* seq;
            size_t i;
            const NEXT* next;
            bool at(size_t p) const override { return self->sequence(*seq, i + 1, p, *next); }
        } rest;
        rest.self = this;
        rest.seq = &seq;
        rest.i = i;
        rest.next = &next;
        return node(seq[i], pos, rest);
    }

    // After one iteration of a loop: the loop again.
    struct AGAIN : NEXT {
        MATCHER* self;
        const NODE* operand;
        const NEXT* next;
        AGAIN(MATCHER* s, const NODE* o, const NEXT* n) : self(s), operand(o), next(n) {}
        bool at(size_t p) const override { return self->loop(*operand, p, *next); }
    };

    // Greedy: one more iteration first, then the rest. The operand has width, so this ends.
    bool loop(const NODE& operand, size_t pos, const NEXT& next)
    {
        const AGAIN again(this, &operand, &next);
        if (node(operand, pos, again)) return true;
        // Reached while unwinding, so repeats are given back one at a time: "a*ab" on "aaab" first
        // takes three, then the rest fails at 3 and succeeds from 2.
        return !gave_up_ && next.at(pos);
    }

    bool node(const NODE& n, size_t pos, const NEXT& next)
    {
        // Steps add up over the whole search, while depth is restored on return. The rest of the
        // pattern runs inside node_body, so depth grows with the length matched, not just with
        // nesting.
        if (--steps_left_ < 0 || depth_left_ <= 0) {
            gave_up_ = true;
            return false;
        }
        --depth_left_;
        const bool r = node_body(n, pos, next);
        ++depth_left_;
        return r;
    }

    bool node_body(const NODE& n, size_t pos, const NEXT& next)
    {
        switch (n.kind) {
        case NODE::TEXT_START: return pos == 0 && next.at(pos);
        case NODE::TEXT_END: return char_at(pos) == 0 && next.at(pos);
        case NODE::WORD_START: return (pos == 0 || !word(pos - 1)) && word(pos) && next.at(pos);
        // Only the character at pos is examined; the one before it need not be a word character.
        case NODE::WORD_END: return !word(pos) && next.at(pos);
        case NODE::GROUP: {
            struct CLOSE : NEXT {
                MATCHER* self;
                int group;
                const NEXT* next;
                bool at(size_t p) const override
                {
                    // The rest goes first, so registers are written only when the whole match has
                    // succeeded, last iteration first. The test for -1 then keeps that iteration:
                    // "(a)*" on "aaa" records end 3 and start 2, and the earlier iterations change
                    // nothing.
                    if (!next->at(p)) return false;
                    if (group < static_cast<int>(self->regs_.size()) && self->regs_[group].end == -1) {
                        self->regs_[group].end = static_cast<int32_t>(p);
                    }
                    return true;
                }
            } close;
            close.self = this;
            close.group = n.group;
            close.next = &next;
            if (!alternatives(n.alternatives, pos, close)) return false;
            if (n.group < static_cast<int>(regs_.size()) && regs_[n.group].start == -1) {
                regs_[n.group].start = static_cast<int32_t>(pos);
            }
            return true;
        }
        case NODE::STAR: return loop(n.operand[0], pos, next);
        case NODE::PLUS: {
            // The first iteration is mandatory; what follows it is the same loop as for STAR.
            const AGAIN after_first(this, &n.operand[0], &next);
            return node(n.operand[0], pos, after_first);
        }
        case NODE::OPTION: return node(n.operand[0], pos, next) || (!gave_up_ && next.at(pos));
        // The position advances only past a character that was taken, so it never exceeds the
        // subject's length.
        default: return takes(n, pos) && next.at(pos + 1);
        }
    }
};

}  // namespace regex_oracle
