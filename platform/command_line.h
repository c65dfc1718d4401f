// Splitting a command-line text into words by the supervisor's quoting rules: blanks separate words, a word may
// be quoted with apostrophes or double quotes, and there are no escape characters.
#pragma once

// Word slots of the supervisor's entry: at most 99 words and the terminating null.
constexpr int COMMAND_LINE_SLOTS = 100;

// Splits `text` in place (NULs end the words) and stores pointers to the first slots - 1 words in `words`, with a
// null after the last one stored. Returns the number of words stored; `dropped`, when given, receives the number
// of further words that found no slot. A quoted word ends at its closing quote even when a non-blank follows; an
// unclosed quote runs to the end of the text; quotes inside a plain word are ordinary characters.
int split_command_line(char* text, char** words, int slots = COMMAND_LINE_SLOTS, int* dropped = nullptr);
