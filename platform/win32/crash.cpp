// Windows backend of the crash report's system calls: the events, the raw write, the local time and the end of
// the process. The filter and the handlers are in crash_filter.cpp, the facts of the process and its threads in
// crash_facts.cpp, the stacks and symbols in crash_symbols.cpp.
#include "platform/crash.h"

#include "win32.h"

namespace platform {

// Goes straight to the standard error handle, past the C library's stream and its buffer. A
// missing handle or a failed write drops the rest of the text silently.
void crash_write(const char* text, size_t len)
{
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (len > 0) {
        DWORD written = 0;
        // At most 64 KiB per call: 150000 bytes go out as 65536, 65536 and 18928. A partial write
        // just continues from the first unwritten byte.
        DWORD chunk = len > 0x10000 ? 0x10000 : static_cast<DWORD>(len);
        // A write that succeeds with zero bytes must end the loop too, or it would never finish.
        if (!WriteFile(out, text, chunk, &written, nullptr) || written == 0) return;
        text += written;
        len -= written;
    }
}

namespace {

void from_system_time(const SYSTEMTIME& st, CRASH_TIME& out)
{
    out.year = st.wYear;
    out.month = st.wMonth;
    out.day = st.wDay;
    out.hour = st.wHour;
    out.minute = st.wMinute;
    out.second = st.wSecond;
}

}  // namespace

void crash_local_time_now(CRASH_TIME& out)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    from_system_time(st, out);
}

void crash_local_time_of(double seconds, CRASH_TIME& out)
{
    ULARGE_INTEGER ticks;
    // Unix seconds become 100 ns ticks since 1601: 0 gives 116444736000000000.
    ticks.QuadPart = static_cast<ULONGLONG>((seconds + 11644473600.0) * 1e7);
    FILETIME utc;
    utc.dwLowDateTime = ticks.LowPart;
    utc.dwHighDateTime = ticks.HighPart;
    FILETIME local;
    SYSTEMTIME st = {};
    // If the conversion to local time fails, `st` stays zeroed and every field of `out` reads 0.
    if (FileTimeToLocalFileTime(&utc, &local)) FileTimeToSystemTime(&local, &st);
    from_system_time(st, out);
}

void crash_end_process(const CRASH_FACTS& facts, CRASH_END how, int status)
{
    UINT code = how == CRASH_END::WITH_STATUS ? static_cast<UINT>(status) : facts.code;
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);
}

int CRASH_EVENT::create()
{
    if (object_) return 0;
    // Auto-reset and initially unset: a signal sent before the wait is kept, several before one
    // wait count once, and each releases a single waiter.
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!h) return win32::last_error();
    object_ = h;
    return 0;
}

void CRASH_EVENT::signal()
{
    if (object_) SetEvent(static_cast<HANDLE>(object_));
}

bool CRASH_EVENT::wait(int timeout_ms)
{
    if (!object_) return false;
    // Negative waits without limit; 0 only polls.
    DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    return WaitForSingleObject(static_cast<HANDLE>(object_), limit) == WAIT_OBJECT_0;
}

void CRASH_EVENT::close()
{
    if (object_) CloseHandle(static_cast<HANDLE>(object_));
    // Cleared so that a second close does nothing and create() can make a new event.
    object_ = nullptr;
}

CRASH_WAIT crash_wait_either(CRASH_EVENT& first, CRASH_EVENT& second, int timeout_ms)
{
    HANDLE both[2] = {static_cast<HANDLE>(first.object_), static_cast<HANDLE>(second.object_)};
    if (!both[0] || !both[1]) return CRASH_WAIT_TIMEOUT;
    DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    // With both set, the first wins and only it is reset; the second stays set for the next call.
    DWORD rc = WaitForMultipleObjects(2, both, FALSE, limit);
    if (rc == WAIT_OBJECT_0) return CRASH_WAIT_FIRST;
    if (rc == WAIT_OBJECT_0 + 1) return CRASH_WAIT_SECOND;
    return CRASH_WAIT_TIMEOUT;
}

}  // namespace platform
