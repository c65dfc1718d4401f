// A stand-in for the system's process query (where the platform reads the process list through one), so tests can
// give process control any list of records, and check how the buffer for it is grown. Header only.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/process_list.h"

namespace testing_support {

// One record the stand-in reports.
struct FAKE_RECORD {
    uint32_t id;
    uint32_t parent_id;
    uint64_t user_time;        // 100 ns units
    uint64_t kernel_time;      // 100 ns units
    uint64_t create_time = 0;  // 100 ns units since 1601; 0: unknown
};

// What the stand-in is asked and what it answers.
struct FAKE_QUERY {
    std::vector<FAKE_RECORD> records;
    unsigned long fits_from = 1;       // the first buffer size that succeeds; 0: never
    unsigned long reported = 0;        // the size it says it needs when the buffer is too small
    long failure = 0;                  // a status other than "too small" to answer with at once
    uint32_t last_next = 0;            // next-entry offset of the last record (0 ends the list)
    std::vector<unsigned long> sizes;  // buffer sizes asked with, in order
};

inline FAKE_QUERY& fake_query_state()
{
    static FAKE_QUERY state;
    return state;
}

// Records of 80 bytes at the offsets of a 32-bit process's system process information.
inline long fake_process_query(unsigned long info_class, void* buffer, unsigned long size, unsigned long* needed)
{
    FAKE_QUERY& fake = fake_query_state();
    if (info_class != 5) return static_cast<long>(0xC0000003L);
    fake.sizes.push_back(size);
    if (fake.failure != 0) return fake.failure;
    unsigned long total = static_cast<unsigned long>(80 * fake.records.size());
    if (fake.fits_from == 0 || size < fake.fits_from || size < total) {
        *needed = fake.reported;
        return static_cast<long>(0xC0000004L);
    }
    auto* b = static_cast<unsigned char*>(buffer);
    std::memset(b, 0, total);
    for (size_t i = 0; i < fake.records.size(); ++i) {
        unsigned char* r = b + 80 * i;
        uint32_t next = i + 1 < fake.records.size() ? 80 : fake.last_next;
        std::memcpy(r + 0, &next, 4);
        std::memcpy(r + 32, &fake.records[i].create_time, 8);
        std::memcpy(r + 40, &fake.records[i].user_time, 8);
        std::memcpy(r + 48, &fake.records[i].kernel_time, 8);
        std::memcpy(r + 68, &fake.records[i].id, 4);
        std::memcpy(r + 72, &fake.records[i].parent_id, 4);
    }
    *needed = total;
    return 0;
}

// Puts the stand-in in place for one test; `active` is false where the platform has no such query (POSIX).
struct FAKE_QUERY_SCOPE {
    bool active;
    explicit FAKE_QUERY_SCOPE(const FAKE_QUERY& setup)
        : active(platform::set_process_query_for_testing(fake_process_query))
    {
        fake_query_state() = setup;
    }
    ~FAKE_QUERY_SCOPE() { platform::set_process_query_for_testing(nullptr); }
    FAKE_QUERY_SCOPE(const FAKE_QUERY_SCOPE&) = delete;
    FAKE_QUERY_SCOPE& operator=(const FAKE_QUERY_SCOPE&) = delete;
};

}  // namespace testing_support
