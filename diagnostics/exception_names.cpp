// The name tables of the crash report.
#include "diagnostics/exception_names.h"

namespace {

// Turns numeric codes into constant strings through tables and switches. Nothing is allocated or
// locked, and the returned pointers stay valid for the life of the process. exception_name first
// asks exception_reason_kind how the reason line is written, and searches its table only for the
// REASON_NAMED kind. Thread states and wait reasons index their arrays directly, while priorities,
// which can be negative, go through a switch.
struct CODE_NAME {
    uint32_t code;
    const char* name;
};

// Searched from the top by code, so the order of the rows carries no meaning, but a code listed
// twice would only yield its first name.
const CODE_NAME exception_names[] = {
    {0x80000001, "Guard Page Violation"},
    {0x80000002, "Data Type Misalignment"},
    {0x80000003, "Breakpoint Encountered"},
    {0x80000004, "Single Instruction Executed"},
    {0xC0000005, "Access Violation"},
    {0xC0000006, "In Page Error"},
    {0xC0000008, "Invalid Handle"},
    {0xC000001D, "Illegal Instruction"},
    {0xC0000025, "Noncontinuable Exception"},
    {0xC0000026, "Invalid Disposition"},
    {0xC000008C, "Array Bounds Exceeded"},
    {0xC000008D, "Float Denormal Operand"},
    {0xC000008E, "Divide by Zero"},
    {0xC000008F, "Float Inexact Result"},
    {0xC0000090, "Float Invalid Operation"},
    {0xC0000091, "Float Overflow"},
    {0xC0000092, "Float Stack Check"},
    {0xC0000093, "Float Underflow"},
    {0xC0000094, "Integer Divide by Zero"},
    {0xC0000095, "Integer Overflow"},
    {0xC0000096, "Privileged Instruction"},
    {0xC00000FD, "Stack Overflow"},
    {0xC000013A, "Ctrl+C Exit"},
    {0xE06D7363, "Out Of Memory (C++ Exception)"},
};

// The position is the state number: state 2 is "Running". Inserting or reordering names changes
// the mapping.
const char* const state_names[] = {"Initialized", "Ready", "Running", "Standby", "Terminated", "Waiting", "Transition"};

// Indexed by the reason number. The first seven names occur twice on purpose of position: 1 and 8
// both give "FreePage", and "EventPairHigh" sits at 14. Removing the repeated row would shift the
// names after it.
const char* const wait_reason_names[] = {
    "Executive",     "FreePage",     "PageIn",     "PoolAllocation", "ExecutionDelay", "Suspended", "UserRequest",
    "Executive",     "FreePage",     "PageIn",     "PoolAllocation", "ExecutionDelay", "Suspended", "UserRequest",
    "EventPairHigh", "EventPairLow", "LPCReceive", "LPCReply",       "VirtualMemory",  "PageOut",
};

}  // namespace

EXCEPTION_REASON_KIND exception_reason_kind(uint32_t code)
{
    switch (code) {
    case 0xC0000135:
    case 0xC0000139:
    case 0xC0000142:
    case 0xC0000143: return REASON_SYSTEM_TEXT;
    case EXCEPTION_CODE_DELAY_LOAD_MODULE: return REASON_DELAY_MODULE;
    case EXCEPTION_CODE_DELAY_LOAD_PROCEDURE: return REASON_DELAY_PROCEDURE;
    default: return REASON_NAMED;
    }
}

const char* exception_name(uint32_t code)
{
    // An empty string, unlike "Unknown exception", tells the caller to write another kind of
    // reason line.
    if (exception_reason_kind(code) != REASON_NAMED) return "";
    for (const CODE_NAME& entry : exception_names)
        if (entry.code == code) return entry.name;
    return "Unknown exception";
}

const char* thread_state_name(int state)
{
    // The upper bound follows the table's length; with seven names, 6 is the last valid state.
    if (state < 0 || state >= static_cast<int>(sizeof state_names / sizeof state_names[0])) return "Unknown";
    return state_names[state];
}

const char* wait_reason_name(int reason)
{
    if (reason < 0 || reason >= static_cast<int>(sizeof wait_reason_names / sizeof wait_reason_names[0]))
        return "Unknown";
    return wait_reason_names[reason];
}

const char* priority_name(int priority)
{
    switch (priority) {
    case 0: return "Normal";
    case 1: return "Above Normal";
    case 2: return "Highest";
    case 15: return "Time Critical";
    case -15: return "Idle";
    case -2: return "Lowest";
    case -1: return "Below Normal";
    default: return "Unknown";
    }
}
