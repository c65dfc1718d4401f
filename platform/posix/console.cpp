// POSIX backend of the terminal test.
#include "platform/console.h"

#include "posix.h"

namespace platform {

bool is_terminal(FILE* stream) { return stream && isatty(fileno(stream)) == 1; }

}  // namespace platform
