// Windows half of the crash tests' breakage: C library and heap locks held for good by threads of their own.
#include "platform/crash_testing.h"

#include "win32.h"

#include <cstdio>
#include <malloc.h>

namespace platform {

namespace {

HANDLE held = nullptr;  // signalled once the lock is taken

DWORD WINAPI lock_stderr_main(LPVOID)
{
    _lock_file(stderr);
    SetEvent(held);
    for (;;) Sleep(INFINITE);
    return 0;
}

// The C library's allocator works on a heap of its own (malloc's lock is that heap's lock); the process heap, which
// the system's own libraries use, is another.
DWORD WINAPI lock_heap_main(LPVOID)
{
    HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
    SetEvent(held);
    for (;;) Sleep(INFINITE);
    return 0;
}

void run_and_wait(LPTHREAD_START_ROUTINE fn)
{
    if (held == nullptr) held = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, fn, nullptr, 0, nullptr);
    if (t == nullptr) return;
    CloseHandle(t);
    WaitForSingleObject(held, INFINITE);
}

}  // namespace

void hold_stderr_lock_forever() { run_and_wait(lock_stderr_main); }

bool hold_allocator_lock_forever()
{
    run_and_wait(lock_heap_main);
    return true;
}

bool crash_other_process(unsigned long pid)
{
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                     PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, nullptr, nullptr, 0, nullptr);
    CloseHandle(process);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace platform
