// Flushing a stream to the disk on POSIX: fflush, then fsync of its descriptor.
#include "platform/file_sync.h"
#include "platform/posix/posix.h"

namespace platform {

int flush_to_disk(FILE* file)
{
    if (std::fflush(file) != 0) return posix::last_error();
    int fd = fileno(file);
    if (fd < 0) return EBADF;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return posix::last_error();
    }
    return 0;
}

}  // namespace platform
