// POSIX half of reopening a standard stream: the file is opened on its own and put on the stream's descriptor
// number, which is all the system knows of a standard stream.
#include "platform/std_stream.h"

#include <cstdio>

#include "platform/posix/posix.h"

namespace platform {

int reopen_std_stream(STD_STREAM which, const char* path, bool append)
{
    FILE* stream = which == STD_ERROR ? stderr : stdout;
    int wanted_fd = which == STD_ERROR ? STDERR_FILENO : STDOUT_FILENO;
    // The open neither waits (a FIFO at the name would hold the process before its first line) nor follows a link;
    // only a plain file takes the stream.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | (append ? O_APPEND : 0), 0666);
    if (fd < 0) return posix::last_error();
    struct stat st;
    int refused = ::fstat(fd, &st) != 0 ? posix::last_error() : 0;
    if (refused == 0 && !S_ISREG(st.st_mode)) refused = ENXIO;
    if (refused == 0 && !append && ::ftruncate(fd, 0) != 0) refused = posix::last_error();
    if (refused != 0) {
        ::close(fd);
        return refused;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    std::fflush(stream);
    // Programs started with inherited streams, and code that writes to the descriptor itself, see the file too; the
    // stream stays on its descriptor number, which is all the system knows of a standard stream.
    // A process started without that stream gets the very number from the open.
    if (fd != wanted_fd) {
        const int moved = ::dup2(fd, wanted_fd);
        const int error = moved < 0 ? posix::last_error() : 0;
        ::close(fd);
        if (error != 0) return error;
    }
    std::clearerr(stream);
    return 0;
}

}  // namespace platform
