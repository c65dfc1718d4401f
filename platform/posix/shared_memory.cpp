// POSIX backend of the named segments: a shared-memory object "/<name>" first, a file in the current directory
// second, either mapped shared.
#include "platform/shared_memory.h"

#include "posix.h"

#include <cstring>
#include <string>
#include <sys/mman.h>

namespace platform {

struct SHARED_MEMORY {
    void* base = MAP_FAILED;
    size_t size = 0;
    std::string unlink_name;  // the shm object to remove at close, for its creator
};

namespace {

// Closes a descriptor on every path out of a function.
struct FD_HOLDER {
    int fd = -1;
    ~FD_HOLDER()
    {
        if (fd >= 0) close(fd);
    }
};

SHARED_MEMORY* map_descriptor(int fd, size_t size, void** base)
{
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return nullptr;
    SHARED_MEMORY* segment = new SHARED_MEMORY;
    segment->base = view;
    segment->size = size;
    if (base) *base = view;
    return segment;
}

SHARED_MEMORY* attach_descriptor(int fd, void** base, size_t* size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return nullptr;
    if (st.st_size <= 0) {
        errno = EINVAL;  // an empty object has nothing to map
        return nullptr;
    }
    SHARED_MEMORY* segment = map_descriptor(fd, static_cast<size_t>(st.st_size), base);
    if (segment && size) *size = segment->size;
    return segment;
}

}  // namespace

SHARED_MEMORY* shm_attach(const char* name, void** base, size_t* size)
{
    if (!name || !*name || strchr(name, '/')) {
        errno = EINVAL;
        return nullptr;
    }
    std::string object_name = std::string("/") + name;
    FD_HOLDER h;
    h.fd = shm_open(object_name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (h.fd < 0) h.fd = open(name, O_RDWR | O_CLOEXEC);
    if (h.fd < 0) return nullptr;
    return attach_descriptor(h.fd, base, size);
}

SHARED_MEMORY* shm_create(const char* name, size_t size, bool fallback, void** base)
{
    if (!name || !*name || strchr(name, '/') || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string object_name = std::string("/") + name;
    FD_HOLDER h;
    h.fd = fallback ? open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                    : shm_open(object_name.c_str(), O_RDWR | O_CREAT, 0600);
    if (h.fd < 0) return nullptr;
    if (ftruncate(h.fd, static_cast<off_t>(size)) != 0) return nullptr;
    SHARED_MEMORY* segment = map_descriptor(h.fd, size, base);
    if (segment && !fallback) segment->unlink_name = object_name;
    return segment;
}

void shm_close(SHARED_MEMORY* segment)
{
    if (!segment) return;
    if (segment->base != MAP_FAILED) munmap(segment->base, segment->size);
    if (!segment->unlink_name.empty()) shm_unlink(segment->unlink_name.c_str());
    delete segment;
}

}  // namespace platform
