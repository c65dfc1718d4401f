// Suspending and resuming the application's work when the runtime acts on the client's control messages: the
// worker thread alone, or every thread of the process but the timer's.
#include "platform/process.h"
#include "platform/thread_control.h"
#include "runtime/runtime_state.h"

#include <vector>

namespace {

// Every thread of the own process but the timer's, the calling thread last: a thread that stops itself stops
// there, so the others must all be stopped before it.
void toggle_all_but_timer(bool resume)
{
    RUNTIME_STATE& s = runtime_state();
    std::vector<platform::THREAD_ENTRY> threads;
    if (platform::list_threads({platform::current_process_id()}, threads) != 0) return;
    uint32_t timer = static_cast<uint32_t>(s.timer_thread_id.load(std::memory_order_relaxed));
    uint32_t self = platform::current_thread_id();
    const platform::THREAD_ENTRY* own = nullptr;
    for (const platform::THREAD_ENTRY& t : threads) {
        if (t.thread_id == timer) continue;
        if (t.thread_id == self) {
            own = &t;
            continue;
        }
        // A thread that ended since the list was taken can be neither suspended nor resumed, and needs neither.
        if (resume)
            (void)platform::resume_thread(t);
        else
            (void)platform::suspend_thread(t);
    }
    if (own && !resume) (void)platform::suspend_thread(*own);
}

platform::THREAD_ENTRY worker_entry()
{
    RUNTIME_STATE& s = runtime_state();
    return platform::THREAD_ENTRY{s.worker_thread_id, platform::current_process_id(), false};
}

}  // namespace

int suspend_worker()
{
    RUNTIME_STATE& s = runtime_state();
    if (s.options.suspend_all_threads)
        toggle_all_but_timer(false);
    else if (s.worker_thread_id != 0)
        (void)platform::suspend_thread(worker_entry());
    return 0;
}

int resume_worker()
{
    RUNTIME_STATE& s = runtime_state();
    if (s.options.suspend_all_threads)
        toggle_all_but_timer(true);
    else if (s.worker_thread_id != 0)
        (void)platform::resume_thread(worker_entry());
    return 0;
}
