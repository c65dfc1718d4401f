// The command-line splitter for child processes: the same state machine as the supervisor's own command line, so
// a task's command line means the same words on both targets.
#include "platform/posix/command_line.h"

namespace platform::posix {

namespace {
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::vector<std::string> split_words(const char* text)
{
    enum { BETWEEN, SINGLE, DOUBLE, PLAIN } state = BETWEEN;
    std::vector<std::string> words;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        switch (state) {
        case BETWEEN:
            if (is_blank(c)) break;
            words.emplace_back();
            if (c == '\'') {
                state = SINGLE;
            } else if (c == '"') {
                state = DOUBLE;
            } else {
                words.back() += c;
                state = PLAIN;
            }
            break;
        case SINGLE:
            if (c == '\'')
                state = BETWEEN;
            else
                words.back() += c;
            break;
        case DOUBLE:
            if (c == '"')
                state = BETWEEN;
            else
                words.back() += c;
            break;
        case PLAIN:
            if (is_blank(c))
                state = BETWEEN;
            else
                words.back() += c;
            break;
        }
    }
    return words;
}

}  // namespace platform::posix
