// POSIX backend of the named segments: a shared-memory object "/<name>" first, a file in the current directory
// second, either mapped shared.
#include "platform/shared_memory.h"

#include "platform/posix/owners.h"
#include "platform/posix/shared_memory_faults.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

// What is known of a segment's size: its view is the shared mapping, or has been replaced by private memory.
enum CUT_STATE {
    VIEW_SHARED,
    VIEW_REPLACED_UNSEEN,  // by an access that faulted: shm_check has not reported it yet
    VIEW_REPLACED,
};

struct SHARED_MEMORY {
    posix::FD fd;  // kept open, for the size checks
    posix::MAPPED_VIEW view;
    std::atomic<int> cut{VIEW_SHARED};
    std::string unlink_name;  // the shm object to remove at close, for its creator
    std::string remove_path;  // the fallback file to remove at close, by its full path, for its creator
};

namespace {

// The views mapped now, for the fault handler: the object's owner may cut it short between a size check and the
// access, and the access beyond the new end then raises SIGBUS. The handler puts private memory in place of the
// view and lets the access run again, harmlessly; shm_check reports the cut at its next call.
constexpr int VIEW_SLOTS = 8;
struct VIEW_SLOT {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> size{0};
    std::atomic<SHARED_MEMORY*> segment{nullptr};
};
VIEW_SLOT view_slots[VIEW_SLOTS];
struct sigaction earlier_bus_action;
std::once_flag bus_handler_installed;

// mmap is a plain system call: safe in a signal handler.
void replace_view_at(uintptr_t base, size_t size)
{
    mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

void bus_handler(int sig, siginfo_t* info, void* context)
{
    if (shm_take_fault(sig, info)) return;
    // Not a segment's: whoever handled SIGBUS before (the crash report), or the default end.
    if (earlier_bus_action.sa_flags & SA_SIGINFO) {
        if (earlier_bus_action.sa_sigaction != nullptr) {
            earlier_bus_action.sa_sigaction(sig, info, context);
            return;
        }
    } else if (earlier_bus_action.sa_handler != SIG_DFL && earlier_bus_action.sa_handler != SIG_IGN &&
               earlier_bus_action.sa_handler != nullptr) {
        earlier_bus_action.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);  // the access runs again and ends the process as it would have
}

void watch_view(SHARED_MEMORY* segment)
{
    std::call_once(bus_handler_installed, [] {
        struct sigaction action {};
        action.sa_sigaction = bus_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &earlier_bus_action);
    });
    for (VIEW_SLOT& slot : view_slots) {
        SHARED_MEMORY* none = nullptr;
        if (slot.segment.compare_exchange_strong(none, segment)) {
            slot.size.store(segment->view.get().size);
            slot.base.store(reinterpret_cast<uintptr_t>(segment->view.get().base));
            return;
        }
    }
}

void unwatch_view(SHARED_MEMORY* segment)
{
    for (VIEW_SLOT& slot : view_slots) {
        if (slot.segment.load() == segment) {
            slot.base.store(0);
            slot.size.store(0);
            slot.segment.store(nullptr);
        }
    }
}

// Maps the descriptor; the segment takes it over on success.
SHARED_MEMORY* map_descriptor(posix::FD& fd, size_t size, void** base)
{
    posix::MAPPED_VIEW view(posix::VIEW{mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), size});
    if (!view.valid()) return nullptr;
    SHARED_MEMORY* segment = new SHARED_MEMORY;
    segment->view = std::move(view);
    segment->fd = std::move(fd);
    watch_view(segment);
    if (base) *base = segment->view.get().base;
    return segment;
}

// Puts private zero-filled memory where the shared view was, at the same address and of the same size: the
// kernel swaps the mapping whole, so a thread touching the view meanwhile sees the one or the other.
void replace_view(SHARED_MEMORY* segment)
{
    posix::VIEW view = segment->view.get();
    replace_view_at(reinterpret_cast<uintptr_t>(view.base), view.size);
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

SHARED_MEMORY* shm_create(const char* name, size_t size, SHM_NAMESPACE space, void** base)
{
    const bool fallback = space == SHM_NAMESPACE::FALLBACK;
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
    // The file goes too, wherever the creator's current directory is by then: a slot otherwise keeps it.
    char here[4096];
    if (segment && fallback && getcwd(here, sizeof here) != nullptr)
        segment->remove_path = std::string(here) + "/" + name;
    return segment;
}

bool shm_take_fault(int sig, const siginfo_t* info)
{
    if (sig != SIGBUS || info == nullptr) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (VIEW_SLOT& slot : view_slots) {
        const uintptr_t base = slot.base.load();
        const size_t size = slot.size.load();
        if (base == 0 || at < base || at - base >= size) continue;
        replace_view_at(base, size);
        if (SHARED_MEMORY* segment = slot.segment.load()) {
            int shared = VIEW_SHARED;
            segment->cut.compare_exchange_strong(shared, VIEW_REPLACED_UNSEEN);
        }
        return true;
    }
    return false;
}

SHM_STATE shm_check(SHARED_MEMORY* segment)
{
    if (!segment) return SHM_INTACT;
    const int known = segment->cut.load(std::memory_order_acquire);
    if (known == VIEW_REPLACED) return SHM_CUT_BEFORE;
    if (known == VIEW_REPLACED_UNSEEN)
        return segment->cut.exchange(VIEW_REPLACED) == VIEW_REPLACED_UNSEEN ? SHM_CUT_NOW : SHM_CUT_BEFORE;
    size_t mapped = segment->view.get().size;
    struct stat st;
    if (fstat(segment->fd.get(), &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) >= mapped)
        return SHM_INTACT;
    replace_view(segment);
    return segment->cut.exchange(VIEW_REPLACED, std::memory_order_acq_rel) == VIEW_REPLACED ? SHM_CUT_BEFORE
                                                                                            : SHM_CUT_NOW;
}

bool shm_truncate(SHARED_MEMORY* segment, size_t size)
{
    if (!segment || size >= segment->view.get().size) return false;
    // The own view first, so that this process never touches a page beyond the new end.
    replace_view(segment);
    segment->cut.store(VIEW_REPLACED, std::memory_order_release);
    return ftruncate(segment->fd.get(), static_cast<off_t>(size)) == 0;
}

void shm_close(SHARED_MEMORY* segment)
{
    if (!segment) return;
    unwatch_view(segment);
    if (!segment->unlink_name.empty()) shm_unlink(segment->unlink_name.c_str());
    if (!segment->remove_path.empty()) unlink(segment->remove_path.c_str());
    delete segment;
}

}  // namespace platform
