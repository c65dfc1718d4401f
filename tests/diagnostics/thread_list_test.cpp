// The diagnostics thread list: monitors marked as the diagnostics' own, crashes recorded per thread, emptied at stop.
#include "diagnostics/thread_list.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/thread_control.h"

// Fills the list from two threads, then reads it back by query, by id array and by visitor, and
// asks again once it is freed. Initialisation comes first and freeing last, since the closing
// checks expect that nothing marked is left.
TEST(DiagnosticsThreadList, MarksRecordsAndEmpties)
{
    ASSERT_EQ(0, diagnostics_init_thread_list());
    uint32_t monitor = 0;
    std::thread t([&] {
        monitor = platform::current_thread_id();
        // Twice: still one record.
        diagnostics_register_diagnostics_thread();
        diagnostics_register_diagnostics_thread();
    });
    // The join also makes the worker's write to monitor visible before it is read below.
    t.join();
    uint32_t self = platform::current_thread_id();
    int marker = 0;
    // Only the address of marker matters: it is stored here and compared after the visit.
    ASSERT_EQ(0, diagnostics_record_thread_exception(&marker));

    EXPECT_TRUE(diagnostics_is_diagnostics_thread(monitor));
    EXPECT_FALSE(diagnostics_is_diagnostics_thread(self));  // a crashing thread is listed, not marked
    uint32_t ids[4] = {};
    // There is room for 4 ids, yet 1 comes back, because self has a record but no mark.
    EXPECT_EQ(1, diagnostics_thread_ids(ids, 4));
    EXPECT_EQ(monitor, ids[0]);

    struct SEEN {
        std::vector<uint32_t> ids;
        void* pointers_of_self = nullptr;
        uint32_t self;
    } seen{{}, nullptr, self};
    diagnostics_visit_thread_list(
        [](DIAG_THREAD_RECORD& r, void* context) {
            auto* s = static_cast<SEEN*>(context);
            s->ids.push_back(r.thread_id);
            if (r.thread_id == s->self) s->pointers_of_self = r.exception_pointers;
        },
        &seen);
    // The visitor meets both records, the worker first, as it was entered first.
    EXPECT_EQ((std::vector<uint32_t>{monitor, self}), seen.ids);
    EXPECT_EQ(&marker, seen.pointers_of_self);

    diagnostics_free_thread_list();
    EXPECT_FALSE(diagnostics_is_diagnostics_thread(monitor));
    EXPECT_EQ(0, diagnostics_thread_ids(ids, 4));
}
