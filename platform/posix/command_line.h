// Words of a child's command line on POSIX, split by the quoting rules of the supervisor's own command line.
#pragma once
#include <string>
#include <vector>

namespace platform::posix {

// White space separates words; '...' and "..." group a word that ends at its closing quote (also when a non-blank
// follows, which then begins the next word); quotes inside a plain word are ordinary; no escape characters; an
// unclosed quote runs to the end; "" gives an empty word.
std::vector<std::string> split_words(const char* text);

}  // namespace platform::posix
