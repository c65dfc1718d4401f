// The facts of the process and its threads for a crash report on Windows: the system's process information
// (NtQuerySystemInformation, read at the offsets of a 32-bit process), the I/O counters and the memory counters.
// Nothing here touches the heap: the process information goes into pages of its own. Wine leaves the I/O counters,
// the page faults and the threads' states, wait reasons and wait times at zero.
#include <cstring>

#include "platform/crash.h"
#include "platform/win32/process_records.h"
#include "platform/win32/win32.h"

#include <psapi.h>

namespace platform {

namespace {

using namespace win32;

constexpr ULONG first_room = 1024 * 1024;
constexpr ULONG largest_room = 64 * 1024 * 1024;

// Pages for the system's answer, kept from one report to the next.
unsigned char* room = nullptr;
ULONG room_size = 0;

bool query(ULONG& used)
{
    static QUERY_FUNCTION system_query = nullptr;
    if (system_query == nullptr) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (ntdll == nullptr) return false;
        system_query = reinterpret_cast<QUERY_FUNCTION>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
        if (system_query == nullptr) return false;
    }
    ULONG size = room_size != 0 ? room_size : first_room;
    for (;;) {
        if (room == nullptr || room_size < size) {
            if (room != nullptr) VirtualFree(room, 0, MEM_RELEASE);
            room = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            room_size = room != nullptr ? size : 0;
            if (room == nullptr) return false;
        }
        ULONG needed = 0;
        LONG status = system_query(system_process_information, room, room_size, &needed);
        if (status == 0) {
            used = needed != 0 && needed <= room_size ? needed : room_size;
            return true;
        }
        if (status != status_info_length_mismatch || size >= largest_room) return false;
        size = needed > size ? needed + 65536 : size * 2;
        if (size > largest_room) size = largest_room;
    }
}

// The clock tick in seconds, the unit of a thread's wait time.
double tick_seconds()
{
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = FALSE;
    if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) return 0.015625;
    return increment * 1e-7;
}

}  // namespace

void crash_process_stats(CRASH_PROCESS_STATS& out)
{
    out = CRASH_PROCESS_STATS();
    HANDLE self = GetCurrentProcess();
    IO_COUNTERS io = {};
    if (GetProcessIoCounters(self, &io)) {
        out.read_operations = io.ReadOperationCount;
        out.write_operations = io.WriteOperationCount;
        out.other_operations = io.OtherOperationCount;
        out.read_bytes = io.ReadTransferCount;
        out.write_bytes = io.WriteTransferCount;
        out.other_bytes = io.OtherTransferCount;
    }
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(self, &memory, sizeof memory)) {
        out.paged_pool = memory.QuotaPagedPoolUsage;
        out.peak_paged_pool = memory.QuotaPeakPagedPoolUsage;
        out.nonpaged_pool = memory.QuotaNonPagedPoolUsage;
        out.peak_nonpaged_pool = memory.QuotaPeakNonPagedPoolUsage;
        out.pagefile_usage = memory.PagefileUsage;
        out.peak_pagefile_usage = memory.PeakPagefileUsage;
        out.working_set = memory.WorkingSetSize;
        out.peak_working_set = memory.PeakWorkingSetSize;
        out.page_faults = memory.PageFaultCount;
    }
    // The address space is in the system's process record only.
    ULONG used = 0;
    if (!query(used)) return;
    DWORD pid = GetCurrentProcessId();
    for (size_t offset = 0; offset + threads_at <= used;) {
        const unsigned char* record = room + offset;
        if (field<uint32_t>(record, process_id_at) == pid) {
            out.peak_virtual_size = field<uint32_t>(record, peak_virtual_size_at);
            out.virtual_size = field<uint32_t>(record, virtual_size_at);
            break;
        }
        uint32_t next = field<uint32_t>(record, next_offset_at);
        if (next == 0) break;
        offset += next;
    }
}

int crash_list_threads(CRASH_THREAD_FACTS* out, int max)
{
    ULONG used = 0;
    if (out == nullptr || max <= 0 || !query(used)) return 0;
    DWORD pid = GetCurrentProcessId();
    double tick = tick_seconds();
    for (size_t offset = 0; offset + threads_at <= used;) {
        const unsigned char* record = room + offset;
        if (field<uint32_t>(record, process_id_at) == pid) {
            uint32_t threads = field<uint32_t>(record, thread_count_at);
            int n = 0;
            for (uint32_t i = 0; i < threads && n < max; ++i) {
                size_t at = offset + threads_at + i * thread_record_size;
                if (at + thread_record_size > used) break;
                const unsigned char* t = room + at;
                CRASH_THREAD_FACTS& f = out[n++];
                f.thread_id = field<uint32_t>(t, thread_id_at);
                f.state = static_cast<int>(field<uint32_t>(t, thread_state_at));
                f.wait_reason = static_cast<int>(field<uint32_t>(t, thread_wait_reason_at));
                f.base_priority = field<int32_t>(t, thread_base_priority_at);
                f.kernel_time = field<uint64_t>(t, thread_kernel_time_at) * 1e-7;
                f.user_time = field<uint64_t>(t, thread_user_time_at) * 1e-7;
                f.wait_time = field<uint32_t>(t, thread_wait_time_at) * tick;
                // The relative priority the report names, from the thread itself.
                f.priority = 0;
                HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, f.thread_id);
                if (h != nullptr) {
                    int p = GetThreadPriority(h);
                    if (p != THREAD_PRIORITY_ERROR_RETURN) f.priority = p;
                    CloseHandle(h);
                }
            }
            return n;
        }
        uint32_t next = field<uint32_t>(record, next_offset_at);
        if (next == 0) break;
        offset += next;
    }
    return 0;
}

namespace {

// The window calls come from user32, which drags the whole graphics stack into the process (under Wine some
// 3 MB resident: win32u, gdi32, FreeType, fontconfig); it is loaded only for a report that will describe the window.
typedef HWND(WINAPI* FOREGROUND_FUNCTION)();
typedef int(WINAPI* WINDOW_TEXT_FUNCTION)(HWND, LPWSTR, int);
typedef int(WINAPI* CLASS_NAME_FUNCTION)(HWND, LPSTR, int);
typedef DWORD(WINAPI* WINDOW_THREAD_FUNCTION)(HWND, LPDWORD);

FOREGROUND_FUNCTION foreground_window = nullptr;
WINDOW_TEXT_FUNCTION window_text = nullptr;
CLASS_NAME_FUNCTION class_name = nullptr;
WINDOW_THREAD_FUNCTION window_thread = nullptr;

template <typename FUNCTION> FUNCTION function_of(HMODULE module, const char* name)
{
    return reinterpret_cast<FUNCTION>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool crash_foreground_window_prepare()
{
    if (window_thread != nullptr) return true;
    // From the system folder by its full path: the program's own folder is the slot, which the job writes.
    static const char name[] = "\\user32.dll";
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, static_cast<UINT>(sizeof path - (sizeof name - 1)));
    if (n == 0 || n >= sizeof path - (sizeof name - 1)) return false;
    std::memcpy(path + n, name, sizeof name);
    HMODULE user32 = LoadLibraryA(path);
    if (user32 == nullptr) return false;
    FOREGROUND_FUNCTION foreground = function_of<FOREGROUND_FUNCTION>(user32, "GetForegroundWindow");
    WINDOW_TEXT_FUNCTION text = function_of<WINDOW_TEXT_FUNCTION>(user32, "InternalGetWindowText");
    CLASS_NAME_FUNCTION classes = function_of<CLASS_NAME_FUNCTION>(user32, "GetClassNameA");
    WINDOW_THREAD_FUNCTION thread = function_of<WINDOW_THREAD_FUNCTION>(user32, "GetWindowThreadProcessId");
    if (foreground == nullptr || text == nullptr || classes == nullptr || thread == nullptr) return false;
    foreground_window = foreground;
    window_text = text;
    class_name = classes;
    window_thread = thread;
    return true;
}

void crash_foreground_window(CRASH_WINDOW& out)
{
    out = CRASH_WINDOW();
    if (window_thread == nullptr) return;
    HWND window = foreground_window();
    if (window == nullptr) return;
    // InternalGetWindowText reads the title without sending the window a message that a hung owner never answers.
    WCHAR title[256];
    int n = window_text(window, title, 256);
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, title, n, out.name, sizeof out.name - 1, nullptr, nullptr);
    class_name(window, out.class_name, sizeof out.class_name);
    DWORD process = 0;
    out.thread_id = window_thread(window, &process);
    out.process_id = process;
}

}  // namespace platform
