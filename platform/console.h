// Whether an output stream is a terminal, for tools that draw a live line only there.
#pragma once
#include <cstdio>

namespace platform {

// True when `stream` writes to a terminal (console) rather than a file or pipe.
bool is_terminal(FILE* stream);

}  // namespace platform
