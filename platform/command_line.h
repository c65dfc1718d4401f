// Command lines: the supervisor's own as the system hands it over, and splitting a command-line text into words by
// the supervisor's quoting rules: blanks separate words, a word may be quoted with apostrophes or double quotes,
// and there are no escape characters. The supervisor splits its own command line with it on Windows, and the
// POSIX backend a task's command line into the child's argv, so a command line means the same words on both
// targets; a Windows child gets its command line as the text it is.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Windows: the whole command-line text of the process (GetCommandLineW, as UTF-8), which the program
// splits itself.
// POSIX: null, because the system passes the words already split (argv).
const char* command_line_text();

// Windows: the process's arguments as the system's own rules split its UTF-16 command line (CommandLineToArgvW),
// each as UTF-8, for a program whose main() would get them in the ANSI code page; true. POSIX: false, and
// main()'s argv is already the bytes given.
bool own_arguments(std::vector<std::string>& out);

// One word of a command-line text: `length` bytes from `begin`, which points into the text.
struct COMMAND_WORD {
    const char* begin;
    size_t length;
};

// The next word of the text at `cursor`, which then stands past the word and the quote or blank that ended it.
// False when no word remains. A quoted word ends at its closing quote even when a non-blank follows (which then
// begins the next word); an unclosed quote runs to the end of the text; quotes inside a plain word are ordinary
// characters; "" and '' give an empty word.
bool next_command_word(const char*& cursor, COMMAND_WORD& word);

// Word slots of the supervisor's entry: at most 99 words and the terminating null.
constexpr int COMMAND_LINE_SLOTS = 100;

// Splits `text` in place (NULs end the words) and stores pointers to the first slots - 1 words in `words`, with a
// null after the last one stored. Returns the number of words stored; `dropped`, when given, receives the number
// of further words that found no slot.
int split_command_line(char* text, char** words, int slots = COMMAND_LINE_SLOTS, int* dropped = nullptr);

}  // namespace platform
