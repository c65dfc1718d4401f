// What the parts of the POSIX crash backend share: the crash-safe helpers (raw system calls; nothing allocates or
// takes a lock of the C library), the clock facts read at start-up, and what the signal handlers took of a crash.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "platform/crash.h"
#include "platform/posix/futex.h"

namespace platform::posix {

// The kernel's id of the calling thread.
pid_t own_tid();
// Waits while *word == value, at most until `deadline` (monotonic ms; negative: for ever).
void futex_wait_until(std::atomic<int>* word, int value, long long deadline);
// The length of a terminated text.
size_t text_length(const char* s);
// Copies up to `n` bytes of `in`, cut to fit `len` with the terminator.
void copy_text(char* out, size_t len, const char* in, size_t n);

extern long clock_ticks;         // sysconf(_SC_CLK_TCK), read at start-up
extern long utc_offset_seconds;  // the local zone's offset at start-up

// One crashed thread: its facts, registers and stack as its handler took them.
struct CRASHED_THREAD {
    std::atomic<pid_t> tid{0};
    std::atomic<int> ready{0};  // 1 once the facts are complete
    CRASH_FACTS facts;
    uintptr_t frames[CRASH_MAX_FRAMES];
    int frame_count = 0;
    CRASH_REGISTERS registers;
};
// The record of a thread's crash once its handler has completed it; null when the thread did not crash.
const CRASHED_THREAD* find_crashed(uint32_t tid);

// The stack of another, living thread of the process, dumped by that thread from a signal handler; waits up to
// `timeout_ms`. The number of frames, 0 when it did not answer.
int request_thread_stack(uint32_t thread_id, uintptr_t* frames, int max, int timeout_ms);

}  // namespace platform::posix
