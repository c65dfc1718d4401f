// Thread suspension on Windows: the tool-help thread snapshot, then OpenThread with SuspendThread or ResumeThread.
#include "platform/thread_control.h"

#include "platform/win32/owners.h"
#include "platform/win32/win32.h"

#include <tlhelp32.h>

#include <algorithm>

namespace platform {

using win32::OWNED_HANDLE;

// On either failure `out` is left empty, because it is cleared first and filled only once
// Thread32First has succeeded.
int list_threads(const std::vector<uint32_t>& process_ids, std::vector<THREAD_ENTRY>& out)
{
    out.clear();
    // binary_search needs sorted ids, and the caller's list is const, so a copy is sorted.
    std::vector<uint32_t> ids = process_ids;
    std::sort(ids.begin(), ids.end());
    // A thread snapshot covers the whole system whatever process id is passed, hence the filter by
    // owner below.
    OWNED_HANDLE snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.valid()) return THREAD_SNAPSHOT_FAILED;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    if (!Thread32First(snapshot.get(), &entry)) return THREAD_FIRST_FAILED;
    do {
        if (std::binary_search(ids.begin(), ids.end(), static_cast<uint32_t>(entry.th32OwnerProcessID)))
            out.push_back(THREAD_ENTRY{entry.th32ThreadID, entry.th32OwnerProcessID, false});
        // The previous call may have changed dwSize, which must hold the structure's size on
        // entry.
        entry.dwSize = sizeof entry;
    } while (Thread32Next(snapshot.get(), &entry));
    return 0;
}

// Suspensions count: a thread suspended twice runs again only after two resumes.
int suspend_thread(const THREAD_ENTRY& thread)
{
    OWNED_HANDLE h(OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread.thread_id));
    if (!h.valid()) return win32::last_error();
    // The result is the previous suspend count, so 1 for an already suspended thread is still
    // success; only -1 means failure.
    return SuspendThread(h.get()) != static_cast<DWORD>(-1) ? 0 : win32::last_error();
}

int resume_thread(const THREAD_ENTRY& thread)
{
    OWNED_HANDLE h(OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread.thread_id));
    if (!h.valid()) return win32::last_error();
    return ResumeThread(h.get()) != static_cast<DWORD>(-1) ? 0 : win32::last_error();
}

uint32_t current_thread_id() { return GetCurrentThreadId(); }

// GetCurrentThread gives a pseudo handle that means whichever thread uses it; the duplicate names
// this thread from any other, and stays open until closed.
THREAD_HANDLE duplicate_current_thread()
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return NO_THREAD;
    return reinterpret_cast<THREAD_HANDLE>(copy);
}

int set_thread_idle_priority(THREAD_HANDLE thread)
{
    if (thread == NO_THREAD) return ERROR_INVALID_HANDLE;
    return SetThreadPriority(reinterpret_cast<HANDLE>(thread), THREAD_PRIORITY_IDLE) ? 0 : win32::last_error();
}

}  // namespace platform
