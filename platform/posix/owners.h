// The kinds of resource the POSIX backend owns (platform/owner.h): descriptors, directory streams, mappings.
#pragma once
#include "platform/owner.h"
#include "platform/posix/posix.h"

#include <dirent.h>
#include <sys/mman.h>

#include <cstddef>

namespace platform::posix {

struct FD_TRAITS {
    using VALUE = int;
    static int invalid() { return -1; }
    static bool valid(int fd) { return fd >= 0; }
    static void close(int fd) { ::close(fd); }
};
// A file descriptor.
using FD = OWNER<FD_TRAITS>;

struct DIRECTORY_TRAITS {
    using VALUE = DIR*;
    static DIR* invalid() { return nullptr; }
    static bool valid(DIR* dir) { return dir != nullptr; }
    static void close(DIR* dir) { ::closedir(dir); }
};
// A directory stream of opendir.
using DIRECTORY = OWNER<DIRECTORY_TRAITS>;

// A mapped view: munmap needs its length beside its address.
struct VIEW {
    void* base = MAP_FAILED;
    size_t size = 0;
};
struct VIEW_TRAITS {
    using VALUE = VIEW;
    static VIEW invalid() { return VIEW{}; }
    static bool valid(VIEW view) { return view.base != MAP_FAILED; }
    static void close(VIEW view) { ::munmap(view.base, view.size); }
};
// A view of mmap.
using MAPPED_VIEW = OWNER<VIEW_TRAITS>;

}  // namespace platform::posix
