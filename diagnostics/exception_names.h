// The names a crash report gives to exception codes and to the states, wait reasons and priorities of threads.
#pragma once
#include <cstdint>

// Exception codes the report and the exit status use (Windows values; POSIX maps its signals onto them).
enum : uint32_t {
    EXCEPTION_CODE_BREAKPOINT = 0x80000003,
    EXCEPTION_CODE_ACCESS_VIOLATION = 0xC0000005,
    EXCEPTION_CODE_DELAY_LOAD_MODULE = 0xC06D007E,
    EXCEPTION_CODE_DELAY_LOAD_PROCEDURE = 0xC06D007F,
};

// The report's name of an exception code: "Unknown exception" for a code without one. For the codes whose reason
// is the system's own text or a delay-load sentence (see exception_reason_kind) the name is empty.
const char* exception_name(uint32_t code);

// How the reason line of a code is written.
enum EXCEPTION_REASON_KIND {
    REASON_NAMED,            // "Reason: NAME (0xCODE) at address 0xADDRESS"
    REASON_SYSTEM_TEXT,      // the system's text for the code, alone
    REASON_DELAY_MODULE,     // "Delay Load Failure: Attempting to load '%s' failed."
    REASON_DELAY_PROCEDURE,  // "Delay Load Failure: Attempting to find '%s' in '%s' failed."
};
EXCEPTION_REASON_KIND exception_reason_kind(uint32_t code);

// Names of a thread's state, wait reason and priority; "Unknown" for any value without one.
const char* thread_state_name(int state);
const char* wait_reason_name(int reason);
const char* priority_name(int priority);
