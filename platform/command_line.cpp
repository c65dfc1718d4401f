// The command-line splitter: a four-state scan over the text.
#include "platform/command_line.h"

namespace platform {

namespace {

enum SCAN_STATE { BETWEEN_WORDS, IN_SINGLE_QUOTES, IN_DOUBLE_QUOTES, IN_PLAIN_WORD };

// The six white-space characters of the "C" locale, whatever locale the process runs in.
bool is_space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool next_command_word(const char*& cursor, COMMAND_WORD& word)
{
    SCAN_STATE state = BETWEEN_WORDS;
    const char* p = cursor;
    for (; *p != '\0'; ++p) {
        const char c = *p;
        switch (state) {
        case BETWEEN_WORDS:
            if (is_space_byte(static_cast<unsigned char>(c))) break;
            if (c == '\'') {
                word.begin = p + 1;
                state = IN_SINGLE_QUOTES;
            } else if (c == '"') {
                word.begin = p + 1;
                state = IN_DOUBLE_QUOTES;
            } else {
                word.begin = p;
                state = IN_PLAIN_WORD;
            }
            break;
        case IN_SINGLE_QUOTES:
        case IN_DOUBLE_QUOTES:
            if (c == (state == IN_SINGLE_QUOTES ? '\'' : '"')) {
                word.length = static_cast<size_t>(p - word.begin);
                cursor = p + 1;
                return true;
            }
            break;
        case IN_PLAIN_WORD:
            if (is_space_byte(static_cast<unsigned char>(c))) {
                word.length = static_cast<size_t>(p - word.begin);
                cursor = p + 1;
                return true;
            }
            break;
        }
    }
    cursor = p;
    if (state == BETWEEN_WORDS) return false;
    word.length = static_cast<size_t>(p - word.begin);
    return true;
}

int split_command_line(char* text, char** words, int slots, int* dropped)
{
    int stored = 0;
    int extra = 0;
    const char* cursor = text;
    COMMAND_WORD word{};
    while (next_command_word(cursor, word)) {
        // The word's end is the quote or blank that the cursor has passed already, or the text's own end.
        char* begin = text + (word.begin - text);
        begin[word.length] = '\0';
        if (stored < slots - 1) {
            words[stored++] = begin;
        } else {
            ++extra;
        }
    }
    if (slots > 0) words[stored] = nullptr;
    if (dropped) *dropped = extra;
    return stored;
}

}  // namespace platform
