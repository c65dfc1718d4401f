// Windows backend of the runtime's thread helpers.
#include "platform/thread.h"

#include "win32.h"

#include <cerrno>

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

long long monotonic_milliseconds() { return static_cast<long long>(GetTickCount64()); }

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

void terminate_self(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // TerminateProcess on the own process does not come back; this only keeps the promise should it fail.
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
