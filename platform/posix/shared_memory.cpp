// POSIX backend of the named segments: a shared-memory object "/<name>" first, a file in the current directory
// second, either mapped shared.
#include "platform/shared_memory.h"

#include "posix.h"

#include <atomic>
#include <cstring>
#include <string>
#include <sys/mman.h>

namespace platform {

struct SHARED_MEMORY {
    void* base = MAP_FAILED;
    size_t size = 0;
    int fd = -1;              // kept open, for the size checks
    std::atomic<bool> cut{false};  // the view has been replaced by private memory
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

// Maps the descriptor; the segment takes it over on success.
SHARED_MEMORY* map_descriptor(FD_HOLDER& h, size_t size, void** base)
{
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, h.fd, 0);
    if (view == MAP_FAILED) return nullptr;
    SHARED_MEMORY* segment = new SHARED_MEMORY;
    segment->base = view;
    segment->size = size;
    segment->fd = h.fd;
    h.fd = -1;
    if (base) *base = view;
    return segment;
}

// Puts private zero-filled memory where the shared view was, at the same address and of the same size: the
// kernel swaps the mapping whole, so a thread touching the view meanwhile sees the one or the other.
void replace_view(SHARED_MEMORY* segment)
{
    mmap(segment->base, segment->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

SHARED_MEMORY* attach_descriptor(FD_HOLDER& h, void** base, size_t* size)
{
    struct stat st;
    if (fstat(h.fd, &st) != 0) return nullptr;
    if (st.st_size <= 0) {
        errno = EINVAL;  // an empty object has nothing to map
        return nullptr;
    }
    SHARED_MEMORY* segment = map_descriptor(h, static_cast<size_t>(st.st_size), base);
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
    return attach_descriptor(h, base, size);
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
    SHARED_MEMORY* segment = map_descriptor(h, size, base);
    if (segment && !fallback) segment->unlink_name = object_name;
    return segment;
}

SHM_STATE shm_check(SHARED_MEMORY* segment)
{
    if (!segment) return SHM_INTACT;
    if (segment->cut.load(std::memory_order_acquire)) return SHM_CUT_BEFORE;
    struct stat st;
    if (fstat(segment->fd, &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) >= segment->size)
        return SHM_INTACT;
    replace_view(segment);
    return segment->cut.exchange(true, std::memory_order_acq_rel) ? SHM_CUT_BEFORE : SHM_CUT_NOW;
}

bool shm_truncate(SHARED_MEMORY* segment, size_t size)
{
    if (!segment || size >= segment->size) return false;
    // The own view first, so that this process never touches a page beyond the new end.
    replace_view(segment);
    segment->cut.store(true, std::memory_order_release);
    return ftruncate(segment->fd, static_cast<off_t>(size)) == 0;
}

void shm_close(SHARED_MEMORY* segment)
{
    if (!segment) return;
    if (segment->base != MAP_FAILED) munmap(segment->base, segment->size);
    if (segment->fd >= 0) close(segment->fd);
    if (!segment->unlink_name.empty()) shm_unlink(segment->unlink_name.c_str());
    delete segment;
}

}  // namespace platform
