// Flushing a stream to the disk on POSIX: fflush, then fsync of its descriptor.
#include "platform/file_sync.h"
#include "platform/posix/posix.h"

namespace platform {

int flush_to_disk(FILE* file)
{
    if (std::fflush(file) != 0) return errno != 0 ? errno : EIO;
    int fd = fileno(file);
    if (fd < 0) return EBADF;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace platform
