// The diagnostics thread list in fixed storage behind one recursive lock: a report may walk the list while a
// monitor on the same thread looks a thread up.
#include "diagnostics/thread_list.h"

#include "platform/crash.h"
#include "platform/errors.h"
#include "platform/thread_control.h"

#include <mutex>
#include <utility>

namespace {

// Storage that is never destroyed: a monitor may still walk the list while the process's static objects go at
// its exit, and the handles then go with the process.
template <typename T> union KEPT {
    T value;
    KEPT() : value() {}
    ~KEPT() {}
};

std::recursive_mutex thread_list_sync;
KEPT<DIAG_THREAD_RECORD[DIAG_MAX_THREADS]> kept_list;
DIAG_THREAD_RECORD (&thread_list)[DIAG_MAX_THREADS] = kept_list.value;
int thread_count = 0;

// What a refresh builds before it replaces the list; only touched with the lock held.
KEPT<DIAG_THREAD_RECORD[DIAG_MAX_THREADS]> kept_refreshed;
DIAG_THREAD_RECORD (&refreshed)[DIAG_MAX_THREADS] = kept_refreshed.value;
platform::CRASH_THREAD_FACTS system_threads[DIAG_MAX_THREADS];

DIAG_THREAD_RECORD* find_record(uint32_t id)
{
    for (int i = 0; i < thread_count; ++i)
        if (thread_list[i].thread_id == id) return &thread_list[i];
    return nullptr;
}

// Whether the thread a record is entered for is the calling one, whose handle the record then keeps.
enum class THREAD_IS { CALLER, ANOTHER };

// The record of the thread, entered when missing; null when the list is full. Lock held.
DIAG_THREAD_RECORD* record_of(uint32_t id, THREAD_IS whose)
{
    DIAG_THREAD_RECORD* record = find_record(id);
    if (record != nullptr) return record;
    if (thread_count == DIAG_MAX_THREADS) return nullptr;
    record = &thread_list[thread_count++];
    *record = DIAG_THREAD_RECORD();
    record->thread_id = id;
    if (whose == THREAD_IS::CALLER) record->handle.reset(platform::duplicate_current_thread());
    return record;
}

}  // namespace

int diagnostics_init_thread_list()
{
    diagnostics_free_thread_list();
    return 0;
}

void diagnostics_free_thread_list()
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    for (int i = 0; i < thread_count; ++i) thread_list[i].handle.reset();
    thread_count = 0;
}

int diagnostics_register_diagnostics_thread()
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    DIAG_THREAD_RECORD* record = record_of(platform::current_thread_id(), THREAD_IS::CALLER);
    if (record == nullptr) return E_MALLOC_FAILED;
    record->diagnostics_thread = true;
    return 0;
}

int diagnostics_record_thread_exception(void* exception_pointers)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    DIAG_THREAD_RECORD* record = record_of(platform::current_thread_id(), THREAD_IS::CALLER);
    if (record == nullptr) return E_MALLOC_FAILED;
    record->exception_pointers = exception_pointers;
    return 0;
}

int diagnostics_record_exception_of(uint32_t thread_id, void* exception_pointers)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    DIAG_THREAD_RECORD* record = record_of(thread_id, THREAD_IS::ANOTHER);
    if (record == nullptr) return E_MALLOC_FAILED;
    record->exception_pointers = exception_pointers;
    return 0;
}

void diagnostics_refresh_thread_list()
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    int listed = platform::crash_list_threads(system_threads, DIAG_MAX_THREADS);
    if (listed <= 0) return;  // nothing better than what the list holds
    int n = 0;
    for (int i = 0; i < listed; ++i) {
        const platform::CRASH_THREAD_FACTS& facts = system_threads[i];
        DIAG_THREAD_RECORD* known = find_record(facts.thread_id);
        DIAG_THREAD_RECORD& record = refreshed[n++];
        if (known != nullptr) {
            record = std::move(*known);  // its handle moves along
        } else {
            record = DIAG_THREAD_RECORD();
            record.thread_id = facts.thread_id;
        }
        record.state = facts.state;
        record.wait_reason = facts.wait_reason;
        record.priority = facts.priority;
        record.base_priority = facts.base_priority;
        record.kernel_time = facts.kernel_time;
        record.user_time = facts.user_time;
        record.wait_time = facts.wait_time;
    }
    // A thread that crashed stays listed even if the system no longer names it.
    for (int i = 0; i < thread_count && n < DIAG_MAX_THREADS; ++i) {
        DIAG_THREAD_RECORD& old = thread_list[i];
        bool kept = false;
        for (int j = 0; j < n && !kept; ++j) kept = refreshed[j].thread_id == old.thread_id;
        if (!kept && old.exception_pointers != nullptr)
            refreshed[n++] = std::move(old);
        else if (!kept)
            old.handle.reset();
    }
    for (int i = 0; i < n; ++i) thread_list[i] = std::move(refreshed[i]);
    thread_count = n;
}

bool diagnostics_is_diagnostics_thread(uint32_t thread_id)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    const DIAG_THREAD_RECORD* record = find_record(thread_id);
    return record != nullptr && record->diagnostics_thread;
}

int diagnostics_thread_ids(uint32_t* ids, int max)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    int n = 0;
    if (ids == nullptr) return 0;
    for (int i = 0; i < thread_count; ++i)
        if (thread_list[i].diagnostics_thread && n < max) ids[n++] = thread_list[i].thread_id;
    return n;
}

void diagnostics_visit_thread_list(void (*visit)(DIAG_THREAD_RECORD& record, void* context), void* context)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    if (visit == nullptr) return;
    for (int i = 0; i < thread_count; ++i) visit(thread_list[i], context);
}
