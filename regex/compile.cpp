// Compiling a pattern: one recursive-descent parser run twice, first to find every syntax error and add up the
// program's size, then to write the program into a block of exactly that size; then the search hints.
#include "regex/program.h"
#include "regex/regex.h"

#include <cstdlib>
#include <cstring>

using namespace regex_program;

namespace {

// Properties of a parsed construct.
enum {
    HAS_WIDTH = 1,           // it always consumes at least one character
    SIMPLE = 2,              // it consumes exactly one character, so a counting repeat can take it
    STARTS_WITH_REPEAT = 4,  // it begins with a star or plus piece
};

constexpr const char SPECIAL[] = "^$.[()|?+*\\";

// Nodes are named by their position in the program. In the sizing pass no program exists: positions are only the
// running size, and linking does nothing.
struct PARSE_STATE {
    const char* parse;    // next pattern character
    int next_group;       // number the next group receives
    unsigned char* code;  // the program being written, or null while sizing
    long long capacity;   // bytes in `code`
    long long size;       // bytes counted or written so far, the magic byte included
    const char* message;  // the first error
    int error;            // its code, or 0
};

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }

int fail(PARSE_STATE& st, const char* message, int code)
{
    if (st.error == 0) {
        st.message = message;
        st.error = code;
    }
    return -1;
}

void emit_byte(PARSE_STATE& st, unsigned char b)
{
    if (st.code != nullptr) {
        if (st.size >= st.capacity) {
            fail(st, "internal error: program overruns its size", REGEXP_INTERNAL);
            return;
        }
        st.code[st.size] = b;
    }
    ++st.size;
}

int emit_node(PARSE_STATE& st, unsigned char kind)
{
    const int pos = static_cast<int>(st.size < MAX_SIZE ? st.size : MAX_SIZE);
    emit_byte(st, kind);
    emit_byte(st, 0);
    emit_byte(st, 0);
    return pos;
}

// Group nodes for 1-9 carry the number in their kind; later ones in an operand byte.
int emit_group_node(PARSE_STATE& st, unsigned char base, int group)
{
    if (group <= 9) {
        return emit_node(st, static_cast<unsigned char>(base + group));
    }
    const int pos = emit_node(st, base);
    emit_byte(st, static_cast<unsigned char>(group));
    return pos;
}

// Moves the node at `pos` (and everything after it) forward to make room for a new node header in front of it.
void insert_node(PARSE_STATE& st, unsigned char kind, int pos)
{
    if (st.code == nullptr) {
        st.size += HEADER_SIZE;
        return;
    }
    if (st.size + HEADER_SIZE > st.capacity) {
        fail(st, "internal error: program overruns its size", REGEXP_INTERNAL);
        return;
    }
    std::memmove(st.code + pos + HEADER_SIZE, st.code + pos, static_cast<size_t>(st.size - pos));
    st.code[pos] = kind;
    st.code[pos + 1] = 0;
    st.code[pos + 2] = 0;
    st.size += HEADER_SIZE;
}

int next_of(const PARSE_STATE& st, int pos)
{
    if (st.code == nullptr) {
        return 0;
    }
    const unsigned offset = node_offset(st.code + pos);
    if (offset == 0) {
        return 0;
    }
    return st.code[pos] == NODE_LOOP_BACK ? pos - static_cast<int>(offset) : pos + static_cast<int>(offset);
}

// Makes `target` the successor of the last node of the chain that begins at `pos`.
void link_tail(PARSE_STATE& st, int pos, int target)
{
    if (st.code == nullptr) {
        return;
    }
    int last = pos;
    for (int n = next_of(st, last); n != 0; n = next_of(st, n)) {
        last = n;
    }
    const int offset = st.code[last] == NODE_LOOP_BACK ? last - target : target - last;
    if (offset < 0 || offset >= MAX_SIZE) {
        fail(st, "internal error: successor out of reach", REGEXP_INTERNAL);
        return;
    }
    st.code[last + 1] = static_cast<unsigned char>((offset >> 8) & 0x7F);
    st.code[last + 2] = static_cast<unsigned char>(offset & 0xFF);
}

// link_tail on the chain held by an alternative node; nothing for other nodes.
void link_operand_tail(PARSE_STATE& st, int pos, int target)
{
    if (st.code == nullptr || st.code[pos] != NODE_ALTERNATIVE) {
        return;
    }
    link_tail(st, pos + HEADER_SIZE, target);
}

// What parse_group reads: the whole pattern, or the inside of a group whose opening parenthesis has been read.
enum class GROUP { WHOLE_PATTERN, PARENTHESISED };
int parse_group(PARSE_STATE& st, GROUP group_kind, int& props);

int parse_set(PARSE_STATE& st, int& props)
{
    int ret;
    if (*st.parse == '^') {
        ret = emit_node(st, NODE_NOT_IN_SET);
        ++st.parse;
    } else {
        ret = emit_node(st, NODE_IN_SET);
    }
    if (*st.parse == ']' || *st.parse == '-') {
        emit_byte(st, static_cast<unsigned char>(*st.parse++));
    }
    while (*st.parse != '\0' && *st.parse != ']') {
        if (*st.parse != '-') {
            emit_byte(st, static_cast<unsigned char>(*st.parse++));
            continue;
        }
        ++st.parse;
        if (*st.parse == ']' || *st.parse == '\0') {
            emit_byte(st, '-');
            continue;
        }
        // The range's start is the member just written; only the rest of the range remains to be written.
        const int from = static_cast<unsigned char>(st.parse[-2]);
        const int to = static_cast<unsigned char>(st.parse[0]);
        if (from > to) {
            return fail(st, "invalid [] range", REGEXP_BAD_RANGE);
        }
        for (int c = from + 1; c <= to; ++c) {
            emit_byte(st, static_cast<unsigned char>(c));
        }
        ++st.parse;
    }
    emit_byte(st, 0);
    if (*st.parse != ']') {
        return fail(st, "unmatched []", REGEXP_BAD_BRACKETS);
    }
    ++st.parse;
    props = HAS_WIDTH | SIMPLE;
    return ret;
}

int parse_escape(PARSE_STATE& st, int& props)
{
    const char c = *st.parse;
    if (c == '\0') {
        return fail(st, "trailing \\", REGEXP_BAD_ESCAPE);
    }
    ++st.parse;
    if (c == '<' || c == '>') {
        props = 0;
        return emit_node(st, c == '<' ? NODE_WORD_START : NODE_WORD_END);
    }
    props = HAS_WIDTH | SIMPLE;
    const char* letter = std::strchr(CLASS_LETTERS, c);
    unsigned char complement = 0;
    if (letter == nullptr && c >= 'A' && c <= 'Z') {
        letter = std::strchr(CLASS_LETTERS, c - 'A' + 'a');
        complement = CLASS_COMPLEMENT;
    }
    if (letter != nullptr) {
        const int ret = emit_node(st, NODE_CLASS);
        emit_byte(st, static_cast<unsigned char>((letter - CLASS_LETTERS) | complement));
        return ret;
    }
    const int ret = emit_node(st, NODE_LITERAL);
    emit_byte(st, static_cast<unsigned char>(c));
    emit_byte(st, 0);
    return ret;
}

// A run of ordinary characters as one literal; a quantifier after the run takes only its last character.
int parse_literal_run(PARSE_STATE& st, int& props)
{
    const char* start = st.parse;
    size_t len = std::strcspn(start, SPECIAL);
    if (len == 0) {
        return fail(st, "internal error: empty literal", REGEXP_INTERNAL);
    }
    if (len > 1 && is_quantifier(start[len])) {
        --len;
    }
    props = HAS_WIDTH | (len == 1 ? SIMPLE : 0);
    const int ret = emit_node(st, NODE_LITERAL);
    for (size_t i = 0; i < len; ++i) {
        emit_byte(st, static_cast<unsigned char>(start[i]));
    }
    emit_byte(st, 0);
    st.parse = start + len;
    return ret;
}

int parse_atom(PARSE_STATE& st, int& props)
{
    props = 0;
    switch (*st.parse) {
    case '\0':
    case '|':
    case ')': return fail(st, "internal error: atom expected", REGEXP_INTERNAL);
    case '?':
    case '+':
    case '*': return fail(st, "?+* follows nothing", REGEXP_BAD_QUANTIFIER);
    case '^': ++st.parse; return emit_node(st, NODE_TEXT_START);
    case '$': ++st.parse; return emit_node(st, NODE_TEXT_END);
    case '.':
        ++st.parse;
        props = HAS_WIDTH | SIMPLE;
        return emit_node(st, NODE_ANY_CHAR);
    case '[': ++st.parse; return parse_set(st, props);
    case '(': {
        ++st.parse;
        int group_props = 0;
        const int ret = parse_group(st, GROUP::PARENTHESISED, group_props);
        props = group_props & (HAS_WIDTH | STARTS_WITH_REPEAT);
        return ret;
    }
    case '\\': ++st.parse; return parse_escape(st, props);
    default: return parse_literal_run(st, props);
    }
}

int parse_piece(PARSE_STATE& st, int& props)
{
    int atom_props = 0;
    const int ret = parse_atom(st, atom_props);
    if (ret < 0) {
        return -1;
    }
    const char op = *st.parse;
    if (!is_quantifier(op)) {
        props = atom_props;
        return ret;
    }
    if (!(atom_props & HAS_WIDTH) && op != '?') {
        return fail(st, "*+ operand could be empty", REGEXP_BAD_QUANTIFIER);
    }
    props = op == '*' ? STARTS_WITH_REPEAT : op == '+' ? (HAS_WIDTH | STARTS_WITH_REPEAT) : 0;
    const bool simple = (atom_props & SIMPLE) != 0;
    if (op == '*' && simple) {
        insert_node(st, NODE_REPEAT_ANY, ret);
    } else if (op == '*') {
        // The atom inside an alternative that loops back to itself; an empty alternative is the way out.
        insert_node(st, NODE_ALTERNATIVE, ret);
        link_operand_tail(st, ret, emit_node(st, NODE_LOOP_BACK));
        link_operand_tail(st, ret, ret);
        link_tail(st, ret, emit_node(st, NODE_ALTERNATIVE));
        link_tail(st, ret, emit_node(st, NODE_EMPTY));
    } else if (op == '+' && simple) {
        insert_node(st, NODE_REPEAT_SOME, ret);
    } else if (op == '+') {
        // The atom once, then a choice between looping back to it and going on.
        const int loop = emit_node(st, NODE_ALTERNATIVE);
        link_tail(st, ret, loop);
        link_tail(st, emit_node(st, NODE_LOOP_BACK), ret);
        link_tail(st, loop, emit_node(st, NODE_ALTERNATIVE));
        link_tail(st, ret, emit_node(st, NODE_EMPTY));
    } else {
        insert_node(st, NODE_ALTERNATIVE, ret);
        link_tail(st, ret, emit_node(st, NODE_ALTERNATIVE));
        const int out = emit_node(st, NODE_EMPTY);
        link_tail(st, ret, out);
        link_operand_tail(st, ret, out);
    }
    ++st.parse;
    if (is_quantifier(*st.parse)) {
        return fail(st, "nested *?+", REGEXP_BAD_QUANTIFIER);
    }
    return st.error != 0 ? -1 : ret;
}

int parse_alternative(PARSE_STATE& st, int& props)
{
    props = 0;
    const int ret = emit_node(st, NODE_ALTERNATIVE);
    int chain = 0;
    while (*st.parse != '\0' && *st.parse != '|' && *st.parse != ')') {
        int piece_props = 0;
        const int latest = parse_piece(st, piece_props);
        if (latest < 0) {
            return -1;
        }
        props |= piece_props & HAS_WIDTH;
        if (chain == 0) {
            props |= piece_props & STARTS_WITH_REPEAT;
        } else {
            link_tail(st, chain, latest);
        }
        chain = latest;
    }
    if (chain == 0) {
        emit_node(st, NODE_EMPTY);
    }
    return ret;
}

// The whole pattern or the inside of a group whose opening parenthesis has been read.
int parse_group(PARSE_STATE& st, GROUP group_kind, int& props)
{
    const bool paren = group_kind == GROUP::PARENTHESISED;
    props = HAS_WIDTH;
    int group = 0;
    int first = 0;
    if (paren) {
        if (st.next_group > REGEXP_MAX_GROUP) {
            return fail(st, "Too many ()", REGEXP_INTERNAL);
        }
        group = st.next_group++;
        first = emit_group_node(st, NODE_GROUP_OPEN, group);
    }
    for (bool more = true; more;) {
        int alt_props = 0;
        const int alt = parse_alternative(st, alt_props);
        if (alt < 0) {
            return -1;
        }
        if (first == 0) {
            first = alt;
        } else {
            link_tail(st, first, alt);
        }
        if (!(alt_props & HAS_WIDTH)) {
            props &= ~HAS_WIDTH;
        }
        props |= alt_props & STARTS_WITH_REPEAT;
        more = *st.parse == '|';
        if (more) {
            ++st.parse;
        }
    }
    const int ender = paren ? emit_group_node(st, NODE_GROUP_CLOSE, group) : emit_node(st, NODE_END);
    link_tail(st, first, ender);
    for (int n = first; n != 0; n = next_of(st, n)) {
        link_operand_tail(st, n, ender);
    }
    if (paren) {
        if (*st.parse != ')') {
            return fail(st, "unterminated ()", REGEXP_BAD_PARENS);
        }
        ++st.parse;
    } else if (*st.parse != '\0') {
        if (*st.parse == ')') {
            return fail(st, "unmatched ()", REGEXP_BAD_PARENS);
        }
        return fail(st, "internal error: pattern continues after its end", REGEXP_INTERNAL);
    }
    return st.error != 0 ? -1 : first;
}

int run_parser(PARSE_STATE& st, const char* pattern, unsigned char* code, long long capacity, int& props)
{
    st = PARSE_STATE{};
    st.parse = pattern;
    st.next_group = 1;
    st.code = code;
    st.capacity = capacity;
    emit_byte(st, MAGIC);
    return parse_group(st, GROUP::WHOLE_PATTERN, props);
}

// The hints only spare attempts; they are set only where a single top-level alternative makes them certain.
void fill_hints(regexp* prog, int props)
{
    const unsigned char* code = reinterpret_cast<const unsigned char*>(prog->program);
    const unsigned char* scan = code + 1;
    const unsigned offset = node_offset(scan);
    if (offset == 0 || scan[offset] != NODE_END) {
        return;
    }
    scan += HEADER_SIZE;
    if (scan[0] == NODE_LITERAL) {
        prog->first_char = static_cast<char>(scan[HEADER_SIZE]);
    } else if (scan[0] == NODE_TEXT_START) {
        prog->anchored = 1;
    }
    if (!(props & STARTS_WITH_REPEAT)) {
        return;
    }
    const char* longest = nullptr;
    size_t longest_len = 0;
    while (scan != nullptr) {
        if (scan[0] == NODE_LITERAL) {
            const char* text = reinterpret_cast<const char*>(scan + HEADER_SIZE);
            const size_t len = std::strlen(text);
            if (len >= longest_len) {
                longest = text;
                longest_len = len;
            }
        }
        const unsigned next = node_offset(scan);
        scan = next == 0 ? nullptr : scan + next;
    }
    prog->required = longest;
    prog->required_length = static_cast<int32_t>(longest_len);
}

}  // namespace

int re_comp_reason(regexp** out, const char* pattern, const char** reason)
{
    const char* ignored = nullptr;
    const char*& why = reason != nullptr ? *reason : ignored;
    why = nullptr;
    if (out == nullptr) {
        why = "Invalid out regexp pointer";
        return REGEXP_BAD_ARGUMENT;
    }
    if (pattern == nullptr) {
        why = "Invalid expression";
        return REGEXP_BAD_ARGUMENT;
    }
    PARSE_STATE st;
    int props = 0;
    if (run_parser(st, pattern, nullptr, 0, props) < 0) {
        why = st.message;
        return st.error;
    }
    if (st.size >= MAX_SIZE) {
        why = "regexp too big";
        return REGEXP_TOO_BIG;
    }
    const long long size = st.size;
    regexp* prog = static_cast<regexp*>(std::malloc(sizeof(regexp) + static_cast<size_t>(size)));
    if (prog == nullptr) {
        why = "out of space";
        return REGEXP_OUT_OF_MEMORY;
    }
    unsigned char* code = reinterpret_cast<unsigned char*>(prog->program);
    if (run_parser(st, pattern, code, size, props) < 0 || st.size != size) {
        std::free(prog);
        why = st.error != 0 ? st.message : "internal error: the two passes disagree";
        return st.error != 0 ? st.error : REGEXP_INTERNAL;
    }
    prog->register_count = st.next_group;
    prog->first_char = 0;
    prog->anchored = 0;
    prog->required = nullptr;
    prog->required_length = 0;
    fill_hints(prog, props);
    *out = prog;
    return 0;
}

int re_comp_w(regexp** out, const char* pattern)
{
    const char* reason = nullptr;
    const int result = re_comp_reason(out, pattern, &reason);
    if (result != 0) regexp_error_print(reason);
    return result;
}

void re_free(regexp* prog) { std::free(prog); }
