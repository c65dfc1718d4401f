// The crash report's modules, registers, call stacks and symbol names on Windows, through DbgHelp. Wine's DbgHelp
// reads DWARF 4 (the Windows programs are built with it) and unwinds through .eh_frame; the Windows DbgHelp reads
// no DWARF, so there names come only from exports, and the module+offset of each frame is what a symbolizer uses
// afterwards. The engine is started and the modules are registered at start-up, and the report's calls that need
// no debug data are made once then. The program's own debug data is read by the engine only when a report first
// walks a stack or names a frame: parsed, it is most of the process's memory (some 24 MB of a 42 MB supervisor
// under Wine), held for days for a crash that seldom comes. The report is written by the monitor thread while the
// crashed thread waits, so the reading runs on a sound thread; a crash that broke the heap the engine allocates
// from may cost the frames their names, never their module+offset, which are written before the names.
#include <cstring>
#include <cwchar>

#include "platform/crash.h"
#include "platform/win32/crash_internal.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

#include <dbghelp.h>
#include <psapi.h>

namespace platform {

namespace {

constexpr int module_limit = 256;

struct ENGINE {
    bool running = false;
    HANDLE process = nullptr;
    CRASH_MODULE modules[module_limit];
    int module_count = 0;
    alignas(8) unsigned char symbol_space[sizeof(SYMBOL_INFO) + 1024];
    // The context of the thread last asked for, so that its registers and its stack come from one suspension.
    uint32_t context_thread = 0;
    CONTEXT context;
    bool context_valid = false;
    HANDLE ready_event = nullptr;  // set once the loading has ended, well or not
    bool waited = false;
    DWORD loader_thread = 0;
    wchar_t search_path[8192] = {};
};

// How long a report waits for the engine still being started.
constexpr DWORD symbols_wait_ms = 30000;

ENGINE engine;

void copy_text(char* out, size_t size, const char* text)
{
    if (size == 0) return;
    size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < size; ++i) out[i] = text[i];
    out[i] = '\0';
}

// A module's path as the report writes it, UTF-8 cut to fit.
void copy_path(char* out, size_t size, const wchar_t* path)
{
    if (size == 0) return;
    const size_t length = path != nullptr ? std::wcslen(path) : 0;
    if (win32::narrow_into(path, length, out, size)) return;
    // Too long: as much as fits, a whole character at a time.
    size_t n = length;
    while (n > 0 && !win32::narrow_into(path, n, out, size)) --n;
}

BOOL CALLBACK note_module(PCWSTR path, DWORD64 base, ULONG size, PVOID)
{
    if (engine.module_count >= module_limit) return FALSE;
    CRASH_MODULE& module = engine.modules[engine.module_count++];
    module.base = static_cast<uintptr_t>(base);
    module.size = size;
    copy_path(module.path, sizeof module.path, path);
    return TRUE;
}

// Makes a module known to the engine, so that a walk passes through its frames and they are named by module and
// offset. Only the program's own debug data is read: that of every system library (Wine embeds its own) took
// most of the process's memory for the names of system functions, which the report's module and offset give too.
#ifndef SLMFLAG_NO_SYMBOLS
#define SLMFLAG_NO_SYMBOLS 0x4  // the documented value; older MinGW headers do not name it
#endif
BOOL CALLBACK register_module(PCWSTR path, DWORD64 base, ULONG size, PVOID own_base)
{
    if (base != static_cast<DWORD64>(reinterpret_cast<uintptr_t>(own_base)))
        SymLoadModuleExW(engine.process, nullptr, path, nullptr, base, size, nullptr, SLMFLAG_NO_SYMBOLS);
    return TRUE;
}

// The program's own module, its debug data (found beside it or on the search path) read on first use.
void load_own_symbols()
{
    wchar_t own[MAX_PATH];
    DWORD len = GetModuleFileNameW(nullptr, own, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return;
    SymLoadModuleExW(engine.process, nullptr, own, nullptr,
                    static_cast<DWORD64>(reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr))), 0, nullptr, 0);
}

// The context of a thread for the report: the crash's own for a crashed thread, else the thread is suspended for
// as long as its context is read (the monitors are never asked for).
bool context_of(uint32_t thread_id, CONTEXT& out)
{
    if (engine.context_valid && engine.context_thread == thread_id) {
        out = engine.context;
        return true;
    }
    engine.context_valid = false;
    const CONTEXT* crashed = win32::crash_context_of(thread_id);
    if (crashed != nullptr) {
        engine.context = *crashed;
    } else {
        if (thread_id == GetCurrentThreadId()) return false;
        HANDLE thread =
            OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, thread_id);
        if (thread == nullptr) return false;
        bool ok = false;
        if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
            std::memset(&engine.context, 0, sizeof engine.context);
            engine.context.ContextFlags = CONTEXT_FULL;
            ok = GetThreadContext(thread, &engine.context) != FALSE;
            ResumeThread(thread);
        }
        CloseHandle(thread);
        if (!ok) return false;
    }
    engine.context_thread = thread_id;
    engine.context_valid = true;
    out = engine.context;
    return true;
}

int walk(const CONTEXT& start, uintptr_t* frames, int max)
{
    CONTEXT copy = start;
    STACKFRAME64 frame = {};
    frame.AddrPC.Offset = copy.Eip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = copy.Ebp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = copy.Esp;
    frame.AddrStack.Mode = AddrModeFlat;
    int n = 0;
    DWORD64 previous_pc = 0;
    DWORD64 previous_stack = 0;
    while (n < max) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_I386, engine.process, GetCurrentThread(), &frame, &copy, nullptr,
                         SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
            break;
        if (frame.AddrPC.Offset == 0) break;
        // A walk that stands still would list the same frame for ever.
        if (n > 0 && frame.AddrPC.Offset == previous_pc && frame.AddrStack.Offset == previous_stack) break;
        previous_pc = frame.AddrPC.Offset;
        previous_stack = frame.AddrStack.Offset;
        frames[n++] = static_cast<uintptr_t>(frame.AddrPC.Offset);
    }
    return n;
}

bool ready();

// The calls of a report that need no debug data, made once now on this thread. A walk or a name of the program's
// own frames would read its debug data, which waits for a report; a name asked of a system library's code (a
// module registered without its data) passes through the engine's lookups without reading any.
__attribute__((noinline)) void exercise()
{
    char name[256];
    uintptr_t displacement = 0;
    unsigned line = 0;
    HMODULE system = GetModuleHandleA("kernel32.dll");
    FARPROC code = system != nullptr ? GetProcAddress(system, "Sleep") : nullptr;
    if (code != nullptr) {
        uintptr_t pc = reinterpret_cast<uintptr_t>(code);
        crash_symbol_name(pc, name, sizeof name, displacement);
        crash_symbol_line(pc, name, sizeof name, line);
    }
    CRASH_THREAD_FACTS threads[4];
    crash_list_threads(threads, 4);
    CRASH_PROCESS_STATS stats;
    crash_process_stats(stats);
}

DWORD WINAPI load_symbols(LPVOID)
{
    engine.loader_thread = GetCurrentThreadId();
    engine.process = GetCurrentProcess();
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS |
                  SYMOPT_DEFERRED_LOADS);
    if (SymInitializeW(engine.process, engine.search_path[0] != L'\0' ? engine.search_path : nullptr, FALSE)) {
        load_own_symbols();
        EnumerateLoadedModulesW64(engine.process, register_module, GetModuleHandleA(nullptr));
        engine.module_count = 0;
        EnumerateLoadedModulesW64(engine.process, note_module, nullptr);
        engine.running = true;
        exercise();
    }
    SetEvent(engine.ready_event);
    return 0;
}

// Whether the engine runs, once its loading has ended (waited for, within a bound).
bool ready()
{
    if (engine.ready_event == nullptr) return false;
    if (GetCurrentThreadId() == engine.loader_thread) return engine.running;  // its own trial calls
    if (!engine.waited) {
        WaitForSingleObject(engine.ready_event, symbols_wait_ms);
        engine.waited = true;
    }
    return engine.running;
}

}  // namespace

bool crash_symbols_start(const char* search_path)
{
    if (engine.ready_event != nullptr) return true;
    // The program's own folder first, where its debug data is; then the given path.
    constexpr size_t room = sizeof engine.search_path / sizeof engine.search_path[0];
    DWORD n = GetModuleFileNameW(nullptr, engine.search_path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) n = 0;
    while (n > 0 && engine.search_path[n - 1] != L'\\' && engine.search_path[n - 1] != L'/') --n;
    if (n > 0) --n;
    engine.search_path[n] = L'\0';
    if (search_path != nullptr && search_path[0] != '\0' && n + 2 < room) {
        const size_t at = n > 0 ? n + 1 : 0;
        // A search path that is not UTF-8 or does not fit is left out: the program's own folder still serves.
        if (win32::widen_into(search_path, std::strlen(search_path), engine.search_path + at, room - at) && n > 0)
            engine.search_path[n] = L';';
        else if (n > 0)
            engine.search_path[n] = L'\0';
    }
    engine.ready_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (engine.ready_event == nullptr) return false;
    // Starting the engine and registering the modules takes a moment under Wine: it is done beside the program's
    // start, and a report waits for it.
    HANDLE thread = CreateThread(nullptr, 0, load_symbols, nullptr, 0, nullptr);
    if (thread == nullptr) {
        load_symbols(nullptr);
    } else {
        CloseHandle(thread);
    }
    return true;
}

int crash_list_modules(CRASH_MODULE* out, int max)
{
    // The modules as the symbol engine listed them at start-up: listing them again through it would allocate.
    int n = 0;
    if (ready()) {
        for (int i = 0; i < engine.module_count && n < max; ++i) out[n++] = engine.modules[i];
        return n;
    }
    // Without the engine, the loader's own list (the program first), into fixed storage.
    static HMODULE handles[module_limit];
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), handles, sizeof handles, &needed)) return 0;
    DWORD count = needed / sizeof(HMODULE);
    if (count > module_limit) count = module_limit;
    for (DWORD i = 0; i < count && n < max; ++i) {
        MODULEINFO info = {};
        if (!GetModuleInformation(GetCurrentProcess(), handles[i], &info, sizeof info)) continue;
        CRASH_MODULE& module = out[n++];
        module.base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        module.size = info.SizeOfImage;
        static wchar_t path[MAX_PATH];
        DWORD length = GetModuleFileNameW(handles[i], path, MAX_PATH);
        if (length >= MAX_PATH) length = MAX_PATH - 1;
        path[length] = L'\0';
        copy_path(module.path, sizeof module.path, path);
    }
    return n;
}

int crash_thread_stack(uint32_t thread_id, uintptr_t* frames, int max, int)
{
    if (!ready() || frames == nullptr || max <= 0) return 0;
    CONTEXT context;
    if (!context_of(thread_id, context)) return 0;
    return walk(context, frames, max);
}

void crash_thread_registers(uint32_t thread_id, CRASH_REGISTERS& out)
{
    out.count = 0;
    CONTEXT c;
    if (!context_of(thread_id, c)) return;
    static const char* const names[] = {"eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp",
                                        "eip", "efl", "cs",  "ss",  "ds",  "es",  "fs",  "gs"};
    const DWORD values[] = {c.Eax, c.Ebx,    c.Ecx,   c.Edx,   c.Esi,   c.Edi,   c.Ebp,   c.Esp,
                            c.Eip, c.EFlags, c.SegCs, c.SegSs, c.SegDs, c.SegEs, c.SegFs, c.SegGs};
    for (int i = 0; i < 16; ++i) {
        out.names[i] = names[i];
        out.values[i] = values[i];
    }
    out.count = 16;
}

bool crash_symbol_name(uintptr_t pc, char* name, size_t len, uintptr_t& displacement)
{
    if (len > 0) name[0] = '\0';
    displacement = 0;
    if (!ready()) return false;
    SYMBOL_INFO* symbol = reinterpret_cast<SYMBOL_INFO*>(engine.symbol_space);
    std::memset(engine.symbol_space, 0, sizeof engine.symbol_space);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = sizeof engine.symbol_space - sizeof(SYMBOL_INFO);
    DWORD64 offset = 0;
    if (!SymFromAddr(engine.process, pc, &offset, symbol) || symbol->Name[0] == '\0') return false;
    copy_text(name, len, symbol->Name);
    displacement = static_cast<uintptr_t>(offset);
    return true;
}

bool crash_symbol_line(uintptr_t pc, char* file, size_t len, unsigned& line)
{
    if (len > 0) file[0] = '\0';
    line = 0;
    if (!ready()) return false;
    IMAGEHLP_LINE64 where = {};
    where.SizeOfStruct = sizeof where;
    DWORD offset = 0;
    if (!SymGetLineFromAddr64(engine.process, pc, &offset, &where) || where.FileName == nullptr) return false;
    copy_text(file, len, where.FileName);
    line = where.LineNumber;
    return true;
}

}  // namespace platform
