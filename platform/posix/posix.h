// The POSIX headers every posix/*.cpp of the backend shares.
#pragma once
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/errors.h"

namespace platform::posix {

// The backend's one translation of a failed call's reason into the SYSTEM_ERROR its callers get: errno itself,
// or `unset` where the call left errno at 0, so that a failure never reads as success.
inline SYSTEM_ERROR last_error(SYSTEM_ERROR unset = EIO) { return errno != 0 ? errno : unset; }

}  // namespace platform::posix
