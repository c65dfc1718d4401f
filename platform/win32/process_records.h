// The records of the system's process information (NtQuerySystemInformation, system process information) as a
// 32-bit process receives them: the call, the offsets of the fields that the process list and the crash report
// read, and a reader that takes a field from any alignment.
#pragma once
#include <cstddef>
#include <cstring>

#include "platform/win32/win32.h"

namespace platform::win32 {

typedef LONG(WINAPI* QUERY_FUNCTION)(ULONG, PVOID, ULONG, PULONG);

constexpr ULONG system_process_information = 5;
constexpr LONG status_info_length_mismatch = static_cast<LONG>(0xC0000004L);

// One process record.
constexpr size_t next_offset_at = 0;  // to the next record; 0 in the last
constexpr size_t thread_count_at = 4;
constexpr size_t create_time_at = 32;
constexpr size_t user_time_at = 40;
constexpr size_t kernel_time_at = 48;
constexpr size_t process_id_at = 68;
constexpr size_t parent_id_at = 72;
constexpr size_t record_size = 76;  // what the process list reads of each record
constexpr size_t peak_virtual_size_at = 88;
constexpr size_t virtual_size_at = 92;
constexpr size_t threads_at = 184;  // the thread records follow the process record

// One thread record.
constexpr size_t thread_record_size = 64;
constexpr size_t thread_kernel_time_at = 0;
constexpr size_t thread_user_time_at = 8;
constexpr size_t thread_wait_time_at = 24;
constexpr size_t thread_id_at = 36;
constexpr size_t thread_base_priority_at = 44;
constexpr size_t thread_state_at = 52;
constexpr size_t thread_wait_reason_at = 56;

// The field of type T at `offset` bytes into a record.
template <typename T> T field(const unsigned char* record, size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

}  // namespace platform::win32
