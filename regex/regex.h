// The regular-expression engine that selects output files: patterns compiled once into a byte-coded program,
// then run against NUL-terminated subjects to find the leftmost match. No global state; errors never throw.
#pragma once
#include <cstdint>

// One compiled pattern: the record and its program live in one block from re_comp_w, released with re_free.
// Nothing in it changes after compilation, so any number of threads may match with one record at once.
struct regexp {
    int32_t register_count;   // groups of the pattern plus one: the registers that can receive something
    char first_char;          // 0, or the character with which every match must begin
    char anchored;            // 1 when every match must begin at the start of the subject
    const char* required;     // null, or a literal inside the program that every match contains
    int32_t required_length;  // length of that literal
    char program[];           // the magic byte 0x9C, then the nodes
};

// One register: byte offsets into the subject, end exclusive; (-1, -1) when it received nothing.
struct match_span {
    int32_t start;
    int32_t end;
};

// Result codes of re_comp_w and regexec beside 0 and 1.
enum {
    REGEXP_BAD_ARGUMENT = -1,    // invalid argument, or a record without the magic byte
    REGEXP_TOO_BIG = -2,         // the program would have 32767 bytes or more
    REGEXP_OUT_OF_MEMORY = -3,   // the block for the record and the program cannot be allocated
    REGEXP_BAD_PARENS = -4,      // parentheses not balanced
    REGEXP_BAD_RANGE = -5,       // a set range whose start is greater than its end
    REGEXP_BAD_BRACKETS = -6,    // a set without its closing bracket
    REGEXP_BAD_QUANTIFIER = -7,  // a quantifier with nothing, or nothing with width, to repeat
    REGEXP_BAD_ESCAPE = -8,      // a backslash at the end of the pattern
    REGEXP_TOO_DEEP = -9,        // the subject would take the matcher past the stack it may take: nothing is known
    REGEXP_INTERNAL = -99,       // too many groups, or a corrupt program found while matching
};

// The highest group number a pattern may use. A group's number is stored in one signed byte, so a pattern that
// opens a 128th group is rejected with "Too many ()" (-99) instead of having its groups numbered wrongly.
constexpr int REGEXP_MAX_GROUP = 127;

// How far the matcher may recurse: once per group node, per choice among alternatives and per repeat that is being
// backtracked, until the levels would take the calling thread's stack, whatever one level costs in this build (a
// sanitizer's frames are several times larger). It may take the room below regexec's frame but the reserve kept for
// the deepest level's own calls (half the room when there is less than twice the reserve), or the fallback where the
// system cannot tell the room; far more than file names need. A subject that would need more gives
// REGEXP_TOO_DEEP and one "REGEXP ERROR" line, printed once the recursion has unwound, so that even the smallest
// stack a thread can have holds the printing.
constexpr unsigned long REGEXP_STACK_RESERVE = 128ul * 1024;
constexpr unsigned long REGEXP_STACK_FALLBACK = 1ul << 20;

// Compiles `pattern` without printing anything. On success stores the new record through `out`, sets *reason to
// null and returns 0; on failure returns a negative code, sets *reason (when reason is not null) to the message of
// the failure (static text) and leaves *out untouched. For callers that show the reason in their own order.
int re_comp_reason(regexp** out, const char* pattern, const char** reason);

// Compiles `pattern` as re_comp_reason does, and on failure prints "REGEXP ERROR: <message>" on the standard error.
//
// Syntax: "^$.[()|?+*\" are special, every other byte stands for itself. A backslash and one of the letters
// "mabcdglpnsuxw" is a character class; the upper-case form of those letters is the complement of the class
// (any character but the terminating NUL that is not in it, so "\D" is any non-digit). The classes answer as in
// the "C" locale whatever the process's locale is, so results are the same on both targets: bytes 128-255 belong
// to no class (they are in every complemented class) and are not word characters.
int re_comp_w(regexp** out, const char* pattern);

// Searches `subject` for the leftmost match of `prog`. Returns 1 on a match, 0 on none, -1 for a null argument
// or a record without the magic byte, -99 when the program is found corrupt. Register 0 receives the whole match,
// register n the last text of group n; of `reg_count` registers in `regs` (which may be null) every one is
// (-1, -1) unless the match set it, and registers beyond the array are not recorded. A subject that would take
// the matcher past the stack it may take (REGEXP_STACK_RESERVE) gives REGEXP_TOO_DEEP, neither a match nor none,
// and one "REGEXP ERROR" line. C++ linkage, so that it is an overload beside the C library's regexec.
int regexec(const regexp* prog, const char* subject, int reg_count, match_span* regs);

// Releases a record from re_comp_w; null is allowed.
void re_free(regexp* prog);

// Writes "REGEXP ERROR: <message>\n" to the standard error.
void regexp_error_print(const char* message);
