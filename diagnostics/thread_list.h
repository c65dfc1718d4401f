// The diagnostics' list of the process's threads: the monitors mark themselves in it so that crash reports and
// the thread suspension of process control leave them alone; a crash report refreshes it from the system and
// records each crashed thread's exception in it. Fixed storage: nothing here allocates, so the list can be
// refreshed after a thread crashed inside the allocator.
#pragma once
#include <cstdint>

#include "platform/process.h"

// Room in the list; threads beyond it are left out of reports.
constexpr int DIAG_MAX_THREADS = 256;

// One thread of the list.
struct DIAG_THREAD_RECORD {
    uint32_t thread_id = 0;
    platform::OWNED_THREAD handle;    // a duplicate for a registered thread, closed when the list is emptied or
                                      // the thread has gone; none for one found by a refresh
    bool diagnostics_thread = false;  // one of the diagnostics' own monitors
    // Filled when the list is refreshed from the system for a report.
    int state = 0;
    int wait_reason = 0;
    int priority = 0;
    int base_priority = 0;
    double kernel_time = 0;
    double user_time = 0;
    double wait_time = 0;
    void* exception_pointers = nullptr;  // the crash of this thread, when it crashed
    char name[1024] = {};
};

// Empties the list under its lock. 0 (the lock cannot fail to exist on either target).
int diagnostics_init_thread_list();
// Empties the list (closing the duplicated handles) under its lock.
void diagnostics_free_thread_list();
// Enters the calling thread as one of the diagnostics' own threads. 0, or E_MALLOC_FAILED when the list is full.
int diagnostics_register_diagnostics_thread();
// Records the exception of the calling thread's crash, entering the thread when it is not listed yet.
// 0, or E_MALLOC_FAILED when the list is full.
int diagnostics_record_thread_exception(void* exception_pointers);
// Records the exception of the thread `thread_id` (for the monitor, which records what a crashed thread met).
// 0, or E_MALLOC_FAILED when the list is full.
int diagnostics_record_exception_of(uint32_t thread_id, void* exception_pointers);
// Replaces the list's threads by those the system lists now, with their state, priorities and times; the marks
// and recorded exceptions of threads still there are kept. Allocates nothing.
void diagnostics_refresh_thread_list();
// True when the list marks this thread as one of the diagnostics' own; read under the list's lock.
bool diagnostics_is_diagnostics_thread(uint32_t thread_id);
// The ids of every thread the list marks as the diagnostics' own, under one taking of the lock; at most `max`
// go to `ids`. Returns how many were written.
int diagnostics_thread_ids(uint32_t* ids, int max);
// Calls `visit` for each record, in the list's order, with the list's lock held (for the crash report).
void diagnostics_visit_thread_list(void (*visit)(DIAG_THREAD_RECORD& record, void* context), void* context);
