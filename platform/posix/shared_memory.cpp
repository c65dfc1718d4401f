// POSIX backend of the named segments: a shared-memory object "/<name>" first, a file in the current directory
// second, either mapped shared.
#include "platform/shared_memory.h"

#include "platform/posix/owners.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace platform {

struct SHARED_MEMORY {
    posix::FD fd;  // kept open, for the size checks
    posix::MAPPED_VIEW view;
    std::atomic<bool> cut{false};  // the view has been replaced by private memory
    std::string unlink_name;       // the shm object to remove at close, for its creator
};

namespace {

// Maps the descriptor; the segment takes it over on success.
SHARED_MEMORY* map_descriptor(posix::FD& fd, size_t size, void** base)
{
    posix::MAPPED_VIEW view(posix::VIEW{mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), size});
    if (!view.valid()) return nullptr;
    SHARED_MEMORY* segment = new SHARED_MEMORY;
    segment->view = std::move(view);
    segment->fd = std::move(fd);
    if (base) *base = segment->view.get().base;
    return segment;
}

// Puts private zero-filled memory where the shared view was, at the same address and of the same size: the
// kernel swaps the mapping whole, so a thread touching the view meanwhile sees the one or the other.
void replace_view(SHARED_MEMORY* segment)
{
    posix::VIEW view = segment->view.get();
    mmap(view.base, view.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

SHARED_MEMORY* attach_descriptor(posix::FD& fd, void** base, size_t* size)
{
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return nullptr;
    if (st.st_size <= 0) {
        errno = EINVAL;  // an empty object has nothing to map
        return nullptr;
    }
    SHARED_MEMORY* segment = map_descriptor(fd, static_cast<size_t>(st.st_size), base);
    if (segment && size) *size = segment->view.get().size;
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
    posix::FD fd(shm_open(object_name.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (!fd.valid()) fd.reset(open(name, O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return nullptr;
    return attach_descriptor(fd, base, size);
}

SHARED_MEMORY* shm_create(const char* name, size_t size, bool fallback, void** base)
{
    if (!name || !*name || strchr(name, '/') || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string object_name = std::string("/") + name;
    posix::FD fd(fallback ? open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                          : shm_open(object_name.c_str(), O_RDWR | O_CREAT, 0600));
    if (!fd.valid()) return nullptr;
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
    SHARED_MEMORY* segment = map_descriptor(fd, size, base);
    if (segment && !fallback) segment->unlink_name = object_name;
    return segment;
}

SHM_STATE shm_check(SHARED_MEMORY* segment)
{
    if (!segment) return SHM_INTACT;
    if (segment->cut.load(std::memory_order_acquire)) return SHM_CUT_BEFORE;
    size_t mapped = segment->view.get().size;
    struct stat st;
    if (fstat(segment->fd.get(), &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) >= mapped)
        return SHM_INTACT;
    replace_view(segment);
    return segment->cut.exchange(true, std::memory_order_acq_rel) ? SHM_CUT_BEFORE : SHM_CUT_NOW;
}

bool shm_truncate(SHARED_MEMORY* segment, size_t size)
{
    if (!segment || size >= segment->view.get().size) return false;
    // The own view first, so that this process never touches a page beyond the new end.
    replace_view(segment);
    segment->cut.store(true, std::memory_order_release);
    return ftruncate(segment->fd.get(), static_cast<off_t>(size)) == 0;
}

void shm_close(SHARED_MEMORY* segment)
{
    if (!segment) return;
    if (!segment->unlink_name.empty()) shm_unlink(segment->unlink_name.c_str());
    delete segment;
}

}  // namespace platform
