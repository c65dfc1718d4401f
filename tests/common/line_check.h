// A whole text checked line by line: the lines a test expects, in their order, and the lines that may also appear
// anywhere; any other line fails the check. A search for one substring passes whatever else the program wrote;
// this does not, and its failure shows every line seen beside what was expected.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

// A pattern matches one whole line (without its "\n" and a "\r" before it). Its text is literal, except that
// "{{...}}" holds an ECMAScript regular expression, so a varying part is named where it varies:
// LOG_STAMP + "wrapper: running {{.*}}".
using LINE_PATTERN = std::string;

// The time and process id before each line of the log ("12:34:56 (4321): "), as a pattern.
extern const char* const LOG_STAMP;

// What `text` must hold: every pattern of `expected`, each matched by a line of its own, in this order, and
// between them, before or after them only lines that some pattern of `allowed` matches, each as often as it
// comes. On failure the message lists the text's lines, each marked: "  " an expected line, "~ " an allowed one,
// "+ " a line that nothing allows, and "- " (with the pattern) an expected line not found where it was due.
::testing::AssertionResult lines_match(const std::string& text, const std::vector<LINE_PATTERN>& expected,
                                       const std::vector<LINE_PATTERN>& allowed = {});

// The pattern of a line that is `literal` exactly, with "{{" made harmless.
LINE_PATTERN literal_line(const std::string& literal);

}  // namespace testing_support
