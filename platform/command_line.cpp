// The command-line splitter: a four-state scan over the text, in place.
#include "platform/command_line.h"

namespace {

enum SCAN_STATE { BETWEEN_WORDS, IN_SINGLE_QUOTES, IN_DOUBLE_QUOTES, IN_PLAIN_WORD };

// The six white-space characters of the "C" locale, whatever locale the process runs in.
bool is_space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int split_command_line(char* text, char** words, int slots, int* dropped)
{
    int stored = 0;
    int extra = 0;
    auto begin_word = [&](char* start) {
        if (stored < slots - 1) {
            words[stored++] = start;
        } else {
            ++extra;
        }
    };
    SCAN_STATE state = BETWEEN_WORDS;
    for (char* p = text; *p != '\0'; ++p) {
        char c = *p;
        switch (state) {
        case BETWEEN_WORDS:
            if (is_space_byte(static_cast<unsigned char>(c))) break;
            if (c == '\'') {
                begin_word(p + 1);
                state = IN_SINGLE_QUOTES;
            } else if (c == '"') {
                begin_word(p + 1);
                state = IN_DOUBLE_QUOTES;
            } else {
                begin_word(p);
                state = IN_PLAIN_WORD;
            }
            break;
        case IN_SINGLE_QUOTES:
            if (c == '\'') {
                *p = '\0';
                state = BETWEEN_WORDS;
            }
            break;
        case IN_DOUBLE_QUOTES:
            if (c == '"') {
                *p = '\0';
                state = BETWEEN_WORDS;
            }
            break;
        case IN_PLAIN_WORD:
            if (is_space_byte(static_cast<unsigned char>(c))) {
                *p = '\0';
                state = BETWEEN_WORDS;
            }
            break;
        }
    }
    if (slots > 0) words[stored] = nullptr;
    if (dropped) *dropped = extra;
    return stored;
}
