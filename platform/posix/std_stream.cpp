// POSIX half of reopening a standard stream: freopen keeps the stream on its descriptor number, which is all the
// system knows of a standard stream.
#include "platform/std_stream.h"

#include <cstdio>

#include "platform/posix/posix.h"

namespace platform {

int reopen_std_stream(STD_STREAM which, const char* path, bool append)
{
    FILE* stream = which == STD_ERROR ? stderr : stdout;
    int wanted_fd = which == STD_ERROR ? STDERR_FILENO : STDOUT_FILENO;
    if (freopen(path, append ? "a" : "w", stream) == nullptr) return posix::last_error();
    // Programs started with inherited streams, and code that writes to the descriptor itself, must see the file too.
    int fd = fileno(stream);
    if (fd != wanted_fd && dup2(fd, wanted_fd) < 0) return posix::last_error();
    return 0;
}

bool std_stream_appends_atomically() { return true; }

}  // namespace platform
