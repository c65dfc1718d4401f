// Matching: the leftmost-first search over start positions and the backtracking run of the program, with
// counted repeats of single characters, a bound on the stack the recursion takes, and a memory of the runs that
// failed.
#include "platform/stack.h"
#include "regex/program.h"
#include "regex/regex.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace regex_program;

namespace {

enum MATCH_FAULT {
    FAULT_NONE,
    FAULT_TOO_DEEP,  // gives REGEXP_TOO_DEEP
    FAULT_CORRUPT,   // gives REGEXP_INTERNAL
};

// A run of the program from a node at a subject position either reaches NODE_END or fails, and which one it does
// depends on nothing else: registers are set only on the way back from a success, which ends the whole search,
// and there are no back-references. So a (node, position) pair that failed once fails again, within one attempt
// and across the attempts at later start positions, and need not be run twice. That bounds the work of any
// pattern by nodes x positions runs (each walking a chain and trying at most every count of a repeat), where
// plain backtracking is exponential for a loop over alternatives that can take the same characters.
//
// The memory costs nothing for the patterns and names of a job: it is set up only once one regexec has made
// MEMO_AFTER_RUNS runs. A row of one bit per subject position is added for each node that is run from, up to
// MEMO_MAX_BYTES of rows in all (beyond that the further nodes are run without it); an index of two bytes per
// program byte finds a node's row.
constexpr long MEMO_AFTER_RUNS = 1000;
constexpr size_t MEMO_MAX_BYTES = size_t{1} << 20;

// What a counted repeat has learnt of the run of its characters that it last counted: every position of
// [run_from, run_end) takes its character, so a count from anywhere in it ends at run_end without counting again;
// and the rest of the program failed from every position of [failed_from, run_end], so a count ending there need
// not be tried. Entered again at later positions of one run (by later start positions, or by a loop around it), a
// repeat then costs only the positions no earlier entry tried, instead of all of them each time.
struct REPEAT_MEMORY {
    const unsigned char* node;  // the repeat node; null: the slot is free
    const char* run_from;
    const char* run_end;
    const char* failed_from;  // null: nothing is known to fail
};
// The memories are kept in chunks that never move, since a repeat's own stays in use while deeper ones are added.
constexpr size_t REPEAT_CHUNK = 64;
constexpr size_t REPEAT_CHUNKS = (static_cast<size_t>(MAX_SIZE) / (2 * HEADER_SIZE)) / REPEAT_CHUNK + 1;

struct FAILURE_MEMO {
    uint16_t* row_of;     // for each program offset: 0, or 1 + the row of the node there
    unsigned char* bits;  // rows of row_bytes bytes, one bit per position from 0 to the subject's length
    size_t row_bytes;
    size_t rows;                            // rows in use
    size_t capacity;                        // rows that bits has room for
    uint16_t* repeat_of;                    // for each program offset: 0, or 1 + the index of its repeat's memory
    REPEAT_MEMORY* repeats[REPEAT_CHUNKS];  // by index, REPEAT_CHUNK to a chunk, allocated as they are needed
    size_t repeat_count;
};

// Everything one call of regexec changes; the record itself is only read.
struct MATCH_STATE {
    const char* subject;  // for the start anchor and the register offsets
    const char* subject_end;
    const char* input;      // the current position
    const char* match_end;  // where NODE_END was reached
    match_span* regs;
    int reg_count;
    uintptr_t stack_base;  // the frame of regexec: how far below it the recursion has gone is the stack it takes
    uintptr_t stack_budget;
    MATCH_FAULT fault;             // once set, every level gives up at once
    const char* fault_message;     // printed by regexec once the levels have unwound
    const unsigned char* program;  // the magic byte: node offsets in the memory count from here
    long runs;                     // runs so far, until the memory is set up
    FAILURE_MEMO* memo;            // null until then, and when it could not be allocated
};

void memo_release(FAILURE_MEMO* memo)
{
    if (memo == nullptr) {
        return;
    }
    std::free(memo->row_of);
    std::free(memo->bits);
    std::free(memo->repeat_of);
    for (REPEAT_MEMORY* chunk : memo->repeats) {
        std::free(chunk);
    }
    std::free(memo);
}

// Sets up the memory; without room for it the matching goes on as plain backtracking.
void memo_start(MATCH_STATE& m)
{
    FAILURE_MEMO* memo = static_cast<FAILURE_MEMO*>(std::calloc(1, sizeof(FAILURE_MEMO)));
    if (memo == nullptr) {
        return;
    }
    memo->row_of = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(MAX_SIZE), sizeof(uint16_t)));
    memo->repeat_of = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(MAX_SIZE), sizeof(uint16_t)));
    memo->row_bytes = (static_cast<size_t>(m.subject_end - m.subject) + 1 + 7) / 8;
    if (memo->row_of == nullptr || memo->repeat_of == nullptr) {
        memo_release(memo);
        return;
    }
    m.memo = memo;
}

// Whether memo_bit may give a node without a row one.
enum class MEMO_ROW { FIND, FIND_OR_ADD };

// The bit of the node and the subject position, or null when the node has no row and none can be added.
unsigned char* memo_bit(MATCH_STATE& m, const unsigned char* scan, const char* at, unsigned char& mask, MEMO_ROW row)
{
    FAILURE_MEMO& memo = *m.memo;
    if (scan < m.program || scan - m.program >= MAX_SIZE) {
        return nullptr;
    }
    uint16_t& entry = memo.row_of[scan - m.program];
    if (entry == 0) {
        if (row == MEMO_ROW::FIND || memo.rows >= 0xFFFF) {
            return nullptr;
        }
        if (memo.rows == memo.capacity) {
            const size_t wanted = memo.capacity == 0 ? 8 : memo.capacity * 2;
            const size_t most = MEMO_MAX_BYTES / memo.row_bytes;
            const size_t capacity = wanted < most ? wanted : most;
            if (capacity <= memo.rows) {
                return nullptr;
            }
            void* grown = std::realloc(memo.bits, capacity * memo.row_bytes);
            if (grown == nullptr) {
                return nullptr;
            }
            memo.bits = static_cast<unsigned char*>(grown);
            std::memset(memo.bits + memo.capacity * memo.row_bytes, 0, (capacity - memo.capacity) * memo.row_bytes);
            memo.capacity = capacity;
        }
        entry = static_cast<uint16_t>(++memo.rows);
    }
    const size_t position = static_cast<size_t>(at - m.subject);
    mask = static_cast<unsigned char>(1u << (position % 8));
    return memo.bits + (entry - 1u) * memo.row_bytes + position / 8;
}

void raise_fault(MATCH_STATE& m, MATCH_FAULT fault, const char* message)
{
    if (m.fault == FAULT_NONE) {
        m.fault = fault;
        m.fault_message = message;
    }
}

const unsigned char* next_node(const unsigned char* node)
{
    const unsigned offset = node_offset(node);
    if (offset == 0) {
        return nullptr;
    }
    return node[0] == NODE_LOOP_BACK ? node - offset : node + offset;
}

const char* operand_text(const unsigned char* node) { return reinterpret_cast<const char*>(node + HEADER_SIZE); }

bool is_word_char(char c) { return in_class(CLASS_WORD, static_cast<unsigned char>(c)); }

bool class_matches(unsigned char op, char c)
{
    if (c == '\0') {
        return false;
    }
    const int index = op & ~CLASS_COMPLEMENT;
    const bool in = in_class(index, static_cast<unsigned char>(c));
    return (op & CLASS_COMPLEMENT) ? !in : in;
}

bool valid_class(unsigned char op) { return (op & ~CLASS_COMPLEMENT) < CLASS_COUNT; }

// How many times in a row the single-character node matches from the current position.
long count_repeat(MATCH_STATE& m, const unsigned char* node)
{
    const char* s = m.input;
    const char* op = operand_text(node);
    switch (node[0]) {
    case NODE_ANY_CHAR: return static_cast<long>(m.subject_end - s);
    case NODE_LITERAL:
        while (*s != '\0' && *s == *op) {
            ++s;
        }
        break;
    case NODE_IN_SET:
        while (*s != '\0' && std::strchr(op, *s) != nullptr) {
            ++s;
        }
        break;
    case NODE_NOT_IN_SET:
        while (*s != '\0' && std::strchr(op, *s) == nullptr) {
            ++s;
        }
        break;
    case NODE_CLASS: {
        const unsigned char cls = node[HEADER_SIZE];
        if (!valid_class(cls)) {
            raise_fault(m, FAULT_CORRUPT, "regexp corruption");
            return 0;
        }
        while (class_matches(cls, *s)) {
            ++s;
        }
        break;
    }
    default: raise_fault(m, FAULT_CORRUPT, "regexp corruption"); return 0;
    }
    return static_cast<long>(s - m.input);
}

bool run_chain(MATCH_STATE& m, const unsigned char* scan);

// Runs the program from `scan` at the current position; true when it reaches NODE_END.
bool run(MATCH_STATE& m, const unsigned char* scan)
{
    if (m.memo == nullptr) {
        if (++m.runs == MEMO_AFTER_RUNS) {
            memo_start(m);
        }
        return run_chain(m, scan);
    }
    const char* const start = m.input;
    unsigned char mask = 0;
    unsigned char* bit = memo_bit(m, scan, start, mask, MEMO_ROW::FIND);
    if (bit != nullptr && (*bit & mask) != 0) {
        return false;
    }
    if (run_chain(m, scan)) {
        return true;
    }
    // A run cut short by a fault proves nothing about the pair.
    if (m.fault == FAULT_NONE) {
        bit = memo_bit(m, scan, start, mask, MEMO_ROW::FIND_OR_ADD);
        if (bit != nullptr) {
            *bit = static_cast<unsigned char>(*bit | mask);
        }
    }
    return false;
}

// A choice among alternatives: each is run from the same position until one leads to the end of the program.
bool run_alternatives(MATCH_STATE& m, const unsigned char* scan)
{
    const char* save = m.input;
    do {
        if (run(m, scan + HEADER_SIZE)) {
            return true;
        }
        if (m.fault != FAULT_NONE) {
            return false;
        }
        m.input = save;
        scan = next_node(scan);
    } while (scan != nullptr && scan[0] == NODE_ALTERNATIVE);
    return false;
}

// The memory of a repeat node, or null when the failure memory is not set up or has no room left for it.
REPEAT_MEMORY* repeat_memory(MATCH_STATE& m, const unsigned char* scan)
{
    if (m.memo == nullptr || scan < m.program || scan - m.program >= MAX_SIZE) {
        return nullptr;
    }
    FAILURE_MEMO& memo = *m.memo;
    uint16_t& entry = memo.repeat_of[scan - m.program];
    if (entry == 0) {
        const size_t index = memo.repeat_count;
        if (index / REPEAT_CHUNK >= REPEAT_CHUNKS) {
            return nullptr;
        }
        REPEAT_MEMORY*& chunk = memo.repeats[index / REPEAT_CHUNK];
        if (chunk == nullptr) {
            chunk = static_cast<REPEAT_MEMORY*>(std::calloc(REPEAT_CHUNK, sizeof(REPEAT_MEMORY)));
            if (chunk == nullptr) {
                return nullptr;
            }
        }
        chunk[index % REPEAT_CHUNK].node = scan;
        memo.repeat_count = index + 1;
        entry = static_cast<uint16_t>(index + 1);
    }
    const size_t index = entry - 1u;
    return &memo.repeats[index / REPEAT_CHUNK][index % REPEAT_CHUNK];
}

// A counted repeat, longest first; a literal after it lets counts that cannot go on be skipped unrun.
bool run_repeat(MATCH_STATE& m, const unsigned char* scan, const unsigned char* next)
{
    const char next_char = (next != nullptr && next[0] == NODE_LITERAL) ? operand_text(next)[0] : '\0';
    const long min = scan[0] == NODE_REPEAT_ANY ? 0 : 1;
    const char* save = m.input;
    REPEAT_MEMORY* known = repeat_memory(m, scan);
    const char* end = nullptr;
    if (known != nullptr && known->run_from != nullptr && known->run_from <= save && save <= known->run_end) {
        end = known->run_end;
    } else {
        end = save + count_repeat(m, scan + HEADER_SIZE);
        if (m.fault != FAULT_NONE) {
            return false;
        }
        if (known != nullptr) {
            if (known->run_from == nullptr || end != known->run_end) {
                known->failed_from = nullptr;
            }
            known->run_from = save;
            known->run_end = end;
        }
    }
    const char* lowest = save + min;
    const char* highest = end;
    if (known != nullptr && known->failed_from != nullptr && known->failed_from <= highest) {
        highest = known->failed_from - 1;
    }
    for (const char* at = highest; at >= lowest && m.fault == FAULT_NONE; --at) {
        m.input = at;
        if (next_char == '\0' || *m.input == next_char) {
            if (run(m, next)) {
                return true;
            }
        }
    }
    // A run cut short by a fault proves nothing about the counts it did not finish. A deeper entry of the same
    // repeat, inside a loop around it, may have put another run into the memory meanwhile: what failed here says
    // nothing about that run's end, so it is kept only while the memory still holds the run counted here.
    if (known != nullptr && m.fault == FAULT_NONE && lowest <= end && known->run_end == end &&
        (known->failed_from == nullptr || lowest < known->failed_from)) {
        known->failed_from = lowest;
    }
    return false;
}

// A group node records its position only once the rest of the program has matched, so a repeated group keeps
// its last iteration and a group outside the match keeps (-1, -1).
bool run_group(MATCH_STATE& m, const unsigned char* scan, const unsigned char* next)
{
    const unsigned char kind = scan[0];
    const bool open = kind < NODE_GROUP_CLOSE;
    const unsigned char base = open ? NODE_GROUP_OPEN : NODE_GROUP_CLOSE;
    const int group = kind == base ? static_cast<signed char>(scan[HEADER_SIZE]) : kind - base;
    if (group < 1) {
        raise_fault(m, FAULT_CORRUPT, "regexp corruption");
        return false;
    }
    const char* save = m.input;
    if (!run(m, next)) {
        return false;
    }
    if (group < m.reg_count) {
        int32_t& field = open ? m.regs[group].start : m.regs[group].end;
        if (field == -1) {
            field = static_cast<int32_t>(save - m.subject);
        }
    }
    return true;
}

// The walk along the successor chain behind run.
bool run_chain(MATCH_STATE& m, const unsigned char* scan)
{
    // The frame's own address, not a local's: a sanitizer may keep locals on a heap of its own.
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t used = here < m.stack_base ? m.stack_base - here : here - m.stack_base;
    if (used > m.stack_budget) {
        raise_fault(m, FAULT_TOO_DEEP, "regexec recursion limit reached");
        return false;
    }

    while (scan != nullptr) {
        const unsigned char* next = next_node(scan);
        const char c = *m.input;
        switch (scan[0]) {
        case NODE_END: m.match_end = m.input; return true;
        case NODE_TEXT_START:
            if (m.input != m.subject) {
                return false;
            }
            break;
        case NODE_TEXT_END:
            if (c != '\0') {
                return false;
            }
            break;
        case NODE_ANY_CHAR:
            if (c == '\0') {
                return false;
            }
            ++m.input;
            break;
        case NODE_IN_SET:
        case NODE_NOT_IN_SET: {
            if (c == '\0') {
                return false;
            }
            const bool member = std::strchr(operand_text(scan), c) != nullptr;
            if (member != (scan[0] == NODE_IN_SET)) {
                return false;
            }
            ++m.input;
            break;
        }
        case NODE_LITERAL: {
            const char* text = operand_text(scan);
            if (text[0] != c) {
                return false;
            }
            const size_t len = std::strlen(text);
            if (len > 1 && std::strncmp(text, m.input, len) != 0) {
                return false;
            }
            m.input += len;
            break;
        }
        case NODE_EMPTY:
        case NODE_LOOP_BACK: break;
        case NODE_CLASS:
            if (!valid_class(scan[HEADER_SIZE])) {
                raise_fault(m, FAULT_CORRUPT, "regexp corruption");
                return false;
            }
            if (!class_matches(scan[HEADER_SIZE], c)) {
                return false;
            }
            ++m.input;
            break;
        case NODE_WORD_START:
            if ((m.input != m.subject && is_word_char(m.input[-1])) || !is_word_char(c)) {
                return false;
            }
            break;
        case NODE_WORD_END:
            if (is_word_char(c)) {
                return false;
            }
            break;
        case NODE_ALTERNATIVE:
            if (next == nullptr || next[0] != NODE_ALTERNATIVE) {
                next = scan + HEADER_SIZE;  // no real choice: no recursion either
                break;
            }
            return run_alternatives(m, scan);
        case NODE_REPEAT_ANY:
        case NODE_REPEAT_SOME: return run_repeat(m, scan, next);
        default:
            if ((scan[0] >= NODE_GROUP_OPEN && scan[0] <= NODE_GROUP_OPEN + 9) ||
                (scan[0] >= NODE_GROUP_CLOSE && scan[0] <= NODE_GROUP_CLOSE + 9)) {
                return run_group(m, scan, next);
            }
            raise_fault(m, FAULT_CORRUPT, "regexp corruption");
            return false;
        }
        scan = next;
    }
    raise_fault(m, FAULT_CORRUPT, "corrupted pointers");
    return false;
}

// The stack the recursion may take below `frame`, regexec's own.
uintptr_t stack_budget(const void* frame)
{
    const size_t room = platform::stack_room_below(frame);
    if (room == 0) return REGEXP_STACK_FALLBACK;
    return room > 2 * REGEXP_STACK_RESERVE ? room - REGEXP_STACK_RESERVE : room / 2;
}

void clear_registers(MATCH_STATE& m)
{
    for (int i = 0; i < m.reg_count; ++i) {
        m.regs[i].start = -1;
        m.regs[i].end = -1;
    }
}

bool attempt(MATCH_STATE& m, const regexp* prog, const char* start)
{
    clear_registers(m);
    m.input = start;
    if (!run(m, reinterpret_cast<const unsigned char*>(prog->program) + 1)) {
        return false;
    }
    if (m.reg_count > 0) {
        m.regs[0].start = static_cast<int32_t>(start - m.subject);
        m.regs[0].end = static_cast<int32_t>(m.match_end - m.subject);
    }
    return true;
}

bool search(MATCH_STATE& m, const regexp* prog)
{
    const char* s = m.subject;
    if (prog->anchored) {
        return attempt(m, prog, s);
    }
    if (prog->first_char != '\0') {
        for (; (s = std::strchr(s, prog->first_char)) != nullptr && m.fault == FAULT_NONE; ++s) {
            if (attempt(m, prog, s)) {
                return true;
            }
        }
        return false;
    }
    for (; m.fault == FAULT_NONE; ++s) {
        if (attempt(m, prog, s)) {
            return true;
        }
        if (*s == '\0') {
            break;
        }
    }
    return false;
}

}  // namespace

int regexec(const regexp* prog, const char* subject, int reg_count, match_span* regs)
{
    MATCH_STATE m{};
    m.subject = subject;
    m.stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    m.stack_budget = stack_budget(__builtin_frame_address(0));
    m.program = prog == nullptr ? nullptr : reinterpret_cast<const unsigned char*>(prog->program);
    m.regs = regs;
    m.reg_count = regs == nullptr || reg_count < 0 ? 0 : reg_count;
    // Registers say "nothing" after every result that is not a match, even when a hint spared every attempt.
    clear_registers(m);
    if (prog == nullptr || subject == nullptr) {
        regexp_error_print("NULL argument to regexec");
        return REGEXP_BAD_ARGUMENT;
    }
    if (static_cast<unsigned char>(prog->program[0]) != MAGIC) {
        regexp_error_print("corrupted regexp");
        return REGEXP_BAD_ARGUMENT;
    }
    if (prog->required != nullptr && std::strstr(subject, prog->required) == nullptr) {
        return 0;
    }
    m.subject_end = subject + std::strlen(subject);
    const bool found = search(m, prog);
    memo_release(m.memo);
    if (m.fault != FAULT_NONE) {
        // Here, not at the level that found the fault: the deepest level may have too little stack left to print.
        regexp_error_print(m.fault_message);
        clear_registers(m);
        return m.fault == FAULT_CORRUPT ? REGEXP_INTERNAL : REGEXP_TOO_DEEP;
    }
    if (!found) {
        clear_registers(m);
        return 0;
    }
    return 1;
}

void regexp_error_print(const char* message)
{
    // One write of the whole line where it fits, and no formatting: the C library's formatted output to an
    // unbuffered stream takes a buffer of several kilobytes on the stack, more than a small thread may have left.
    static const char head[] = "REGEXP ERROR: ";
    const char* text = message != nullptr ? message : "";
    const size_t length = std::strlen(text);
    char line[256];
    if (sizeof head - 1 + length + 1 <= sizeof line) {
        std::memcpy(line, head, sizeof head - 1);
        std::memcpy(line + sizeof head - 1, text, length);
        line[sizeof head - 1 + length] = '\n';
        std::fwrite(line, 1, sizeof head - 1 + length + 1, stderr);
        return;
    }
    std::fputs(head, stderr);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}
