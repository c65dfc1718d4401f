// The layout of a compiled program, shared by the compiler and the matcher: node kinds, the node header with its
// 15-bit big-endian successor offset, and the character classes.
#pragma once
#include <cstdint>

namespace regex_program {

constexpr unsigned char MAGIC = 0x9C;

// Every program must stay below this size, so that each successor offset fits its 15 bits.
constexpr long MAX_SIZE = 32767;

// A node is its kind, two offset bytes, then the operand.
constexpr int HEADER_SIZE = 3;

enum NODE_KIND : unsigned char {
    NODE_END = 0,
    NODE_TEXT_START = 1,
    NODE_TEXT_END = 2,
    NODE_ANY_CHAR = 3,
    NODE_IN_SET = 4,
    NODE_NOT_IN_SET = 5,
    NODE_ALTERNATIVE = 6,
    NODE_LOOP_BACK = 7,
    NODE_LITERAL = 8,
    NODE_EMPTY = 9,
    NODE_REPEAT_ANY = 10,
    NODE_REPEAT_SOME = 11,
    NODE_CLASS = 12,
    NODE_WORD_START = 13,
    NODE_WORD_END = 14,
    NODE_GROUP_OPEN = 20,   // 20 with a group-number operand, 21-29 for groups 1-9
    NODE_GROUP_CLOSE = 30,  // 30 with a group-number operand, 31-39 for groups 1-9
};

// The backslash letters of the classes; a class's index is its letter's position here.
constexpr const char CLASS_LETTERS[] = "mabcdglpnsuxw";
constexpr int CLASS_COUNT = 13;
constexpr int CLASS_WORD = 12;
// Set in a class operand for the complement of the class (the upper-case letter).
constexpr unsigned char CLASS_COMPLEMENT = 0x80;

// Bit i of an entry says whether the byte is in class i. The "C" locale's answers, fixed here so that neither the
// target nor a locale switched by another part of the process changes what a pattern matches.
struct CLASS_TABLE {
    uint16_t bits[256];
};

constexpr CLASS_TABLE make_class_table()
{
    CLASS_TABLE t{};
    for (int c = 0; c < 128; ++c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        const bool alpha = upper || lower;
        const bool alnum = alpha || digit;
        const bool graph = c > ' ' && c < 127;
        const bool print = c >= ' ' && c < 127;
        const bool in[CLASS_COUNT] = {
            alnum,
            alpha,
            c == ' ' || c == '\t',
            c < ' ' || c == 127,
            digit,
            graph,
            lower,
            print,
            graph && !alnum,
            c == ' ' || (c >= '\t' && c <= '\r'),
            upper,
            digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'),
            alnum || c == '_',
        };
        for (int i = 0; i < CLASS_COUNT; ++i) {
            if (in[i]) {
                t.bits[c] = static_cast<uint16_t>(t.bits[c] | (1u << i));
            }
        }
    }
    return t;
}

inline constexpr CLASS_TABLE class_table = make_class_table();

// Whether byte c is in class `index` (0 to CLASS_COUNT - 1). The terminating NUL is in no class; callers that
// test the complement exclude it themselves.
inline bool in_class(int index, unsigned char c) { return (class_table.bits[c] >> index) & 1u; }

// The successor offset stored in a node header.
inline unsigned node_offset(const unsigned char* node)
{
    return (static_cast<unsigned>(node[1] & 0x7F) << 8) | node[2];
}

}  // namespace regex_program
