// Pushing a written file's bytes through to the disk, for files that must survive a crash or a power loss.
#pragma once
#include <cstdio>

#include "platform/errors.h"

namespace platform {

// Flushes the stream's buffer and then the system's cache of the file to the disk (POSIX: fsync; Windows:
// FlushFileBuffers). 0, or the platform's error number.
[[nodiscard]] SYSTEM_ERROR flush_to_disk(FILE* file);

}  // namespace platform
