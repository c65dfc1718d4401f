// The aborted-by-client mark. The timer thread sets it and a crashing thread reads it, so it is an atomic.
#include "diagnostics/abort_mark.h"

#include <atomic>

namespace {
std::atomic<int> aborted_by_client{0};
}

void diagnostics_mark_aborted()
{
    aborted_by_client.store(1, std::memory_order_release);
}

int diagnostics_aborted()
{
    return aborted_by_client.load(std::memory_order_acquire);
}
