// The system's processes on Windows: NtQuerySystemInformation (system process information), looked up in
// "ntdll.dll" at run time, read at the record offsets of a 32-bit process.
#include "platform/process_list.h"

#include "platform/errors.h"
#include "platform/win32/process_records.h"
#include "platform/win32/win32.h"

#include <cstring>
#include <new>

namespace platform {

namespace {

using namespace win32;

constexpr ULONG first_buffer_size = 131072;
// A process list never needs this much; a platform that keeps asking for more is refused instead of exhausting
// the address space.
constexpr ULONG largest_buffer_size = 256u * 1024u * 1024u;

PROCESS_QUERY test_query = nullptr;

bool is_nt_family()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version)) return false;
#pragma GCC diagnostic pop
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// The raw process list in a heap buffer (freed by the caller), grown while the call says it is too small.
int query_process_list(unsigned char*& buffer, ULONG& used)
{
    QUERY_FUNCTION system_query = nullptr;
    if (test_query == nullptr) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (ntdll == nullptr) return E_GETRUSAGE_FAILED;
        system_query = reinterpret_cast<QUERY_FUNCTION>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
        if (system_query == nullptr) return E_GETRUSAGE_FAILED;
    }
    // The stand-in of the tests has the C calling convention, the system's the WINAPI one.
    auto query = [&](ULONG info_class, PVOID into, ULONG size, PULONG needed) -> LONG {
        if (test_query != nullptr) return static_cast<LONG>(test_query(info_class, into, size, needed));
        return system_query(info_class, into, size, needed);
    };
    HANDLE heap = GetProcessHeap();
    ULONG size = first_buffer_size;
    for (;;) {
        buffer = static_cast<unsigned char*>(HeapAlloc(heap, 0, size));
        if (buffer == nullptr) return E_MALLOC_FAILED;
        ULONG needed = 0;
        LONG status = query(system_process_information, buffer, size, &needed);
        if (status == 0) {
            used = needed != 0 && needed <= size ? needed : size;
            return 0;
        }
        HeapFree(heap, 0, buffer);
        buffer = nullptr;
        if (status != status_info_length_mismatch) return E_GETRUSAGE_FAILED;
        ULONG larger = needed > size ? needed : size;
        if (larger > largest_buffer_size / 2) return E_MALLOC_FAILED;
        size = 2 * larger;
    }
}

}  // namespace

bool set_process_query_for_testing(PROCESS_QUERY query)
{
    test_query = query;
    return true;
}

int list_system_processes(std::vector<SYSTEM_PROCESS>& out)
{
    out.clear();
    if (!is_nt_family()) return 0;
    unsigned char* buffer = nullptr;
    ULONG used = 0;
    int result = query_process_list(buffer, used);
    if (result != 0) return result;
    try {
        size_t offset = 0;
        // Every record must lie inside what the call returned, whatever its next-entry offsets say.
        while (offset + record_size <= used) {
            const unsigned char* record = buffer + offset;
            SYSTEM_PROCESS p;
            p.id = field<uint32_t>(record, process_id_at);
            p.parent_id = field<uint32_t>(record, parent_id_at);
            p.user_time = field<uint64_t>(record, user_time_at);
            p.kernel_time = field<uint64_t>(record, kernel_time_at);
            p.create_time = field<uint64_t>(record, create_time_at);
            out.push_back(p);
            uint32_t next = field<uint32_t>(record, next_offset_at);
            if (next == 0) break;
            offset += next;
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        result = E_MALLOC_FAILED;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    return result;
}

}  // namespace platform
