// The diagnostics thread list behind one recursive lock: a report may walk the list while a monitor on the same
// thread looks a thread up.
#include "diagnostics/thread_list.h"

#include "platform/thread_control.h"
#include "support/errors.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

std::recursive_mutex thread_list_sync;
std::vector<DIAG_THREAD_RECORD>* thread_list = nullptr;  // created on first use, never freed

// The record of the calling thread, entered when missing; null when memory runs out. Lock held.
DIAG_THREAD_RECORD* own_record()
{
    uint32_t self = platform::current_thread_id();
    try {
        if (thread_list == nullptr) thread_list = new std::vector<DIAG_THREAD_RECORD>();
        for (DIAG_THREAD_RECORD& record : *thread_list)
            if (record.thread_id == self) return &record;
        thread_list->emplace_back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    DIAG_THREAD_RECORD& record = thread_list->back();
    record.thread_id = self;
    record.handle = platform::duplicate_current_thread();
    return &record;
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
    if (thread_list == nullptr) return;
    for (DIAG_THREAD_RECORD& record : *thread_list) platform::close_thread(record.handle);
    thread_list->clear();
}

int diagnostics_register_diagnostics_thread()
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    DIAG_THREAD_RECORD* record = own_record();
    if (record == nullptr) return E_MALLOC_FAILED;
    record->diagnostics_thread = true;
    return 0;
}

int diagnostics_record_thread_exception(void* exception_pointers)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    DIAG_THREAD_RECORD* record = own_record();
    if (record == nullptr) return E_MALLOC_FAILED;
    record->exception_pointers = exception_pointers;
    return 0;
}

bool diagnostics_is_diagnostics_thread(uint32_t thread_id)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    if (thread_list == nullptr) return false;
    for (const DIAG_THREAD_RECORD& record : *thread_list)
        if (record.thread_id == thread_id) return record.diagnostics_thread;
    return false;
}

int diagnostics_thread_ids(uint32_t* ids, int max)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    int n = 0;
    if (thread_list == nullptr || ids == nullptr) return 0;
    for (const DIAG_THREAD_RECORD& record : *thread_list)
        if (record.diagnostics_thread && n < max) ids[n++] = record.thread_id;
    return n;
}

void diagnostics_visit_thread_list(void (*visit)(DIAG_THREAD_RECORD& record, void* context), void* context)
{
    std::lock_guard<std::recursive_mutex> lock(thread_list_sync);
    if (thread_list == nullptr || visit == nullptr) return;
    for (DIAG_THREAD_RECORD& record : *thread_list) visit(record, context);
}
