// Pushing a written file's bytes through to the disk, for files that must survive a crash or a power loss.
#pragma once
#include <cstdio>

namespace platform {

// Flushes the stream's buffer and then the system's cache of the file to the disk (POSIX: fsync; Windows:
// FlushFileBuffers). 0, or the platform's error number.
int flush_to_disk(FILE* file);

}  // namespace platform
