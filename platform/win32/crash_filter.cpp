// The Windows crash entries: the process's unhandled-exception filter, the SIGABRT handler (abort() and an
// uncaught C++ exception never reach the filter), and the runtime library's invalid-parameter handler. MinGW's
// runtime maps exceptions to the C signal handlers of the application in a filter of its own; this one replaces it,
// so it does the mapping too.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <float.h>

#include "platform/crash.h"
#include "platform/win32/crash_internal.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr DWORD abort_code = 0x40000015;  // STATUS_FATAL_APP_EXIT, what the runtime's abort() stands for
constexpr DWORD delay_load_module = 0xC06D007E;
constexpr DWORD delay_load_procedure = 0xC06D007F;
constexpr int crash_limit = 16;

// The crashes of the process, in the order they came: facts and a copy of each crashing thread's context.
struct CRASH_RECORD {
    CRASH_FACTS facts;
    CONTEXT context;
    EXCEPTION_RECORD record;
    EXCEPTION_POINTERS pointers;
};
CRASH_RECORD crash_records[crash_limit];
volatile LONG crash_records_used = 0;
// The thread ids of the records, written last, so a reader sees either nothing or a complete record.
volatile LONG crash_record_threads[crash_limit];

CRASH_HANDLER crash_handler = nullptr;

CRASH_RECORD* new_record()
{
    LONG index = InterlockedIncrement(&crash_records_used) - 1;
    return index < crash_limit ? &crash_records[index] : nullptr;
}

void publish(CRASH_RECORD* record)
{
    LONG index = static_cast<LONG>(record - crash_records);
    InterlockedExchange(&crash_record_threads[index], static_cast<LONG>(record->facts.thread_id));
}

// The C signal an exception stands for, or 0.
int signal_of(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_STACK_OVERFLOW: return SIGSEGV;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return SIGILL;
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: return SIGFPE;
    case CONTROL_C_EXIT: return SIGINT;
    default: return 0;
    }
}

bool is_float_code(DWORD code) { return code >= 0xC000008D && code <= 0xC0000093 && code != 0xC0000092; }

// Whether running on after the application's signal handler returned is sound: after a floating-point exception
// the unit is reset and the instruction does not fault again, and Ctrl+C is no fault at all. Any other fault
// would run the faulting instruction again and again.
bool may_continue(DWORD code) { return code == CONTROL_C_EXIT || is_float_code(code); }

typedef void (*SIGNAL_HANDLER)(int);

// The application's handler for the exception's signal, as the runtime's own filter would use it. True when the
// process goes on; false when the crash is to be reported.
bool application_takes(DWORD code)
{
    int sig = signal_of(code);
    if (sig == 0) return false;
    SIGNAL_HANDLER old = signal(sig, SIG_DFL);
    if (old == SIG_DFL || old == SIG_ERR) return false;
    if (old == SIG_IGN) {
        signal(sig, SIG_IGN);
        // An ignored fault would fault again at once: only what may go on does.
        return sig != SIGSEGV && may_continue(code);
    }
    if (is_float_code(code)) _fpreset();
    if (sig == SIGILL || sig == SIGINT) signal(sig, old);
    // A handler that leaves by longjmp never comes back here, and the process goes on where it jumps to.
    old(sig);
    return may_continue(code);
}

void copy_text(char* out, size_t size, const char* text)
{
    size_t i = 0;
    if (text != nullptr && !IsBadStringPtrA(text, size))
        for (; text[i] != '\0' && i + 1 < size; ++i) out[i] = text[i];
    out[i] = '\0';
}

// The delay-load helper's record of what failed: the DLL's name and, when imported by name, the procedure's.
struct DELAY_LOAD_INFO {
    DWORD size;
    const void* delay_import;
    void* import_address;
    const char* dll_name;
    BOOL import_by_name;
    union {
        const char* name;
        DWORD ordinal;
    } procedure;
};

void fill_facts(CRASH_RECORD& r, const EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    r.record = *record;
    r.context = *pointers->ContextRecord;
    r.pointers.ExceptionRecord = &r.record;
    r.pointers.ContextRecord = &r.context;
    CRASH_FACTS& facts = r.facts;
    facts = CRASH_FACTS();
    facts.code = record->ExceptionCode;
    facts.address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    facts.signal_number = signal_of(record->ExceptionCode);
    facts.thread_id = GetCurrentThreadId();
    facts.context = &r.pointers;
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        ULONG_PTR kind = record->ExceptionInformation[0];
        facts.access = kind == 0 ? CRASH_ACCESS_READ : kind == 1 ? CRASH_ACCESS_WRITE : CRASH_ACCESS_EXECUTE;
        facts.access_address = record->ExceptionInformation[1];
    }
    if ((record->ExceptionCode == delay_load_module || record->ExceptionCode == delay_load_procedure) &&
        record->NumberParameters >= 1) {
        const DELAY_LOAD_INFO* info = reinterpret_cast<const DELAY_LOAD_INFO*>(record->ExceptionInformation[0]);
        if (info != nullptr && !IsBadReadPtr(info, sizeof *info)) {
            copy_text(facts.module_name, sizeof facts.module_name, info->dll_name);
            if (info->import_by_name) {
                copy_text(facts.procedure_name, sizeof facts.procedure_name, info->procedure.name);
            } else {
                snprintf(facts.procedure_name, sizeof facts.procedure_name, "#%lu",
                         static_cast<unsigned long>(info->procedure.ordinal));
            }
        }
    }
}

[[noreturn]] void report(CRASH_RECORD* r, const EXCEPTION_POINTERS* pointers)
{
    if (r == nullptr) {
        // More crashes than the records hold: this thread stops here for good, the report is another's.
        for (;;) Sleep(INFINITE);
    }
    fill_facts(*r, pointers);
    publish(r);
    if (crash_handler != nullptr) crash_handler(r->facts);
    crash_end_process(r->facts, CRASH_END::AS_THE_CRASH, 0);
}

LONG WINAPI unhandled_exception_filter(EXCEPTION_POINTERS* pointers)
{
    if (pointers == nullptr || pointers->ExceptionRecord == nullptr || pointers->ContextRecord == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    if (application_takes(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_EXECUTION;
    report(new_record(), pointers);
}

// abort() raises SIGABRT and, should the handler return, ends the process with code 3: the handler never returns.
void abort_handler(int)
{
    CRASH_RECORD* r = new_record();
    if (r == nullptr) report(nullptr, nullptr);
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = abort_code;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(context.Eip));
    EXCEPTION_POINTERS pointers = {&record, &context};
    report(r, &pointers);
}

// The runtime library's handler (where the library calls one), with its wide texts made narrow in static buffers.
typedef void(__cdecl* RUNTIME_HANDLER)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t);
typedef RUNTIME_HANDLER(__cdecl* SET_RUNTIME_HANDLER)(RUNTIME_HANDLER);

char expression_text[1024];
char function_text[1024];
char file_text[1024];

const char* narrow(const wchar_t* wide, char* out, int size)
{
    if (wide == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, size, nullptr, nullptr) <= 0) out[size - 1] = '\0';
    return out;
}

void __cdecl runtime_invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                       unsigned int line, uintptr_t)
{
    crash_invalid_parameter(narrow(expression, expression_text, sizeof expression_text),
                            narrow(function, function_text, sizeof function_text),
                            narrow(file, file_text, sizeof file_text), line);
}

// MinGW's import library answers _set_invalid_parameter_handler with a stub that only stores the pointer: the
// entry is looked up in the runtime DLL the program runs on, and used where it exists (not in Wine's msvcrt).
void install_invalid_parameter_handler()
{
#ifdef _UCRT
    HMODULE runtime = GetModuleHandleA("ucrtbase.dll");
#else
    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
#endif
    if (runtime == nullptr) return;
    SET_RUNTIME_HANDLER set = reinterpret_cast<SET_RUNTIME_HANDLER>(
        reinterpret_cast<void*>(GetProcAddress(runtime, "_set_invalid_parameter_handler")));
    if (set != nullptr) set(runtime_invalid_parameter);
}

}  // namespace

namespace win32 {

const CONTEXT* crash_context_of(uint32_t thread_id)
{
    LONG used = crash_records_used;
    if (used > crash_limit) used = crash_limit;
    for (LONG i = used - 1; i >= 0; --i)
        if (static_cast<uint32_t>(crash_record_threads[i]) == thread_id && thread_id != 0)
            return &crash_records[i].context;
    return nullptr;
}

}  // namespace win32

int crash_handlers_install(CRASH_HANDLER handler)
{
    crash_handler = handler;
    SetUnhandledExceptionFilter(unhandled_exception_filter);
    signal(SIGABRT, abort_handler);
    install_invalid_parameter_handler();
    return 0;
}

void crash_shield_this_thread() {}

bool crash_invalid_parameter(const char* expression, const char* function, const char* file, unsigned line)
{
    char text[4096];
    int n =
        snprintf(text, sizeof text, "ERROR: Invalid parameter detected in function %s. File: %s Line: %d\n",
                 function != nullptr ? function : "(null)", file != nullptr ? file : "(null)", static_cast<int>(line));
    if (n > 0) crash_write(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    n = snprintf(text, sizeof text, "ERROR: Expression: %s\n", expression != nullptr ? expression : "(null)");
    if (n > 0) crash_write(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    DebugBreak();
    return true;
}

}  // namespace platform
