// Windows backend of the runtime's thread helpers.
#include "platform/thread.h"
#include "platform/clock.h"

#include "platform/process.h"
#include "platform/thread_control.h"
#include "win32.h"

#include <atomic>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

struct START_PACKET {
    THREAD_MAIN fn;
    void* arg;
};

DWORD WINAPI thread_trampoline(LPVOID p)
{
    START_PACKET packet = *static_cast<START_PACKET*>(p);
    delete static_cast<START_PACKET*>(p);
    packet.fn(packet.arg);
    return 0;
}

// Threads that have begun to run, less those that have ended: the loader calls the program's thread callbacks on
// a new thread once it has been set up, before the thread's own function, and again when it ends.
std::atomic<long> running_threads{0};

void NTAPI note_thread(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH) running_threads.fetch_add(1);
    if (reason == DLL_THREAD_DETACH) running_threads.fetch_sub(1);
}

// The loader finds the callbacks between the C runtime's markers .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK kalto_note_thread = note_thread;

}  // namespace

int thread_start(THREAD_MAIN fn, void* arg, unsigned long* id)
{
    START_PACKET* packet = new START_PACKET{fn, arg};
    DWORD tid = 0;
    HANDLE h = CreateThread(nullptr, 0, thread_trampoline, packet, 0, &tid);
    if (!h) {
        delete packet;
        // CreateThread sets no errno; the C library's own value, or EAGAIN when it has none, stands in.
        int e = errno;
        return e ? e : EAGAIN;
    }
    CloseHandle(h);
    if (id) *id = tid;
    return 0;
}

// The allocation granularity: a stack is never reserved in smaller pieces.
size_t thread_smallest_stack() { return 64 * 1024; }

int thread_run_with_stack(THREAD_MAIN fn, void* arg, size_t stack_bytes)
{
    START_PACKET* packet = new START_PACKET{fn, arg};
    const size_t smallest = thread_smallest_stack();
    HANDLE h = CreateThread(nullptr, stack_bytes < smallest ? smallest : stack_bytes, thread_trampoline, packet,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        delete packet;
        int e = errno;
        return e ? e : EAGAIN;
    }
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return 0;
}

void sleep_milliseconds(int64_t ms)
{
    // Sleep takes at most one below INFINITE at a time.
    constexpr int64_t longest = 0xFFFFFFFE;
    do {
        int64_t part = ms <= 0 ? 0 : ms < longest ? ms : longest;
        Sleep(static_cast<DWORD>(part));
        ms -= part;
    } while (ms > 0);
}

bool wait_threads_started(int seconds)
{
    // Wine's process end stops every other thread at once; one that is still being set up there faults in its
    // signal handler, and the process dies of that fault instead of ending with its own status. The main thread
    // has no thread callback of its own.
    const long long deadline = monotonic_milliseconds() + 1000LL * seconds;
    std::vector<THREAD_ENTRY> listed;
    for (;;) {
        if (list_threads({current_process_id()}, listed) != 0) return false;
        if (static_cast<long>(listed.size()) - 1 <= running_threads.load()) return true;
        if (monotonic_milliseconds() >= deadline) return false;
        Sleep(5);
    }
}

void end_own_thread() { ExitThread(0); }

void terminate_self(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // TerminateProcess on the own process does not come back; this only keeps the promise should it fail.
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
