// Alternate signal stacks: mapped memory with an inaccessible page below, so that a handler that overruns it
// faults instead of writing over a neighbour.
#include "platform/posix/alt_stack.h"

#include "platform/posix/posix.h"

#include <csignal>
#include <sys/mman.h>

namespace platform::posix {

namespace {

// Enough for the crash handler's unwinding of the faulting stack and the report's own frames.
constexpr size_t stack_size = 128 * 1024;
constexpr size_t guard_size = 4096;

bool has_alt_stack()
{
    stack_t current;
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

void* map_alt_stack()
{
    void* memory = mmap(nullptr, stack_size + guard_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    mprotect(memory, guard_size, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char*>(memory) + guard_size;
    stack.ss_size = stack_size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, stack_size + guard_size);
        return nullptr;
    }
    return memory;
}

}  // namespace

THREAD_ALT_STACK::THREAD_ALT_STACK()
{
    if (!has_alt_stack()) memory_ = map_alt_stack();
}

THREAD_ALT_STACK::~THREAD_ALT_STACK()
{
    if (memory_ == nullptr) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, stack_size + guard_size);
}

void keep_alt_stack_for_this_thread()
{
    if (!has_alt_stack()) map_alt_stack();
}

}  // namespace platform::posix
