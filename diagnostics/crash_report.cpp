// The crash report, section by section. Everything it touches was prepared at start-up; the thread list and the
// message list are read under their locks.
#include "diagnostics/crash_report.h"

#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_state.h"
#include "diagnostics/exception_names.h"
#include "diagnostics/message_monitor.h"
#include "diagnostics/thread_list.h"
#include "kalto_version.h"
#include "support/system_error_text.h"

namespace {

// Scratch of the report, used by the one monitor thread only.
constexpr int max_modules = 256;
// Filled once per report by write_crash_report and then searched by module_of for every frame.
platform::CRASH_MODULE modules[max_modules];
// Stays 0 when the symbol engine did not start, so module_of finds nothing.
int module_count = 0;
// Reused for each thread in turn, so one thread's frames must be printed before the next stack is
// taken.
uintptr_t frames[platform::CRASH_MAX_FRAMES];
platform::CRASH_REGISTERS registers;
char symbol[512];
char source_file[512];

// How long the report waits for one thread to hand over its call stack.
constexpr int stack_timeout_ms = 2000;

// Returns a pointer into path, not a copy. Both separators count: "C:\app/x.dll" gives "x.dll",
// and a path without any is returned whole.
const char* base_name(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The range excludes its end: with base 0x1000 and size 0x200, 0x11ff belongs to the module and
// 0x1200 does not. Subtracting the base after the first test avoids computing base + size, which
// could overflow.
const platform::CRASH_MODULE* module_of(uintptr_t pc)
{
    for (int i = 0; i < module_count; ++i)
        if (pc >= modules[i].base && pc - modules[i].base < modules[i].size) return &modules[i];
    return nullptr;
}

void write_header(REPORT_WRITER& out)
{
    platform::CRASH_TIME now;
    platform::crash_local_time_now(now);
    out.text("\n\n********************\n\n\n");
    out.printf("KALTO Windows Runtime Debugger Version %s\n", KALTO_VERSION);
    out.text("\n\n");
    out.printf("Dump Timestamp    : %02d/%02d/%02d %02d:%02d:%02d\n", now.month, now.day, now.year % 100, now.hour,
               now.minute, now.second);
    if (diagnostics_flag_set(DIAG_CLIENT_APP)) {
        out.printf("Install Directory : %s\n", diagnostics_install_dir());
        out.printf("Data Directory    : %s\n", diagnostics_data_dir());
        out.printf("Project Symstore  : %s\n", diagnostics_symstore());
    }
    out.text("\n");
}

void write_modules(REPORT_WRITER& out)
{
    // The second number is the module's size, not its end address; it is cast to a pointer only so
    // that %p can print it.
    for (int i = 0; i < module_count; ++i)
        out.printf("ModLoad: %p %p %s\n", reinterpret_cast<void*>(modules[i].base),
                   reinterpret_cast<void*>(modules[i].size), modules[i].path);
    out.text("\n");
}

void write_statistics(REPORT_WRITER& out)
{
    platform::CRASH_PROCESS_STATS s;
    platform::crash_process_stats(s);
    out.text("*** Dump of the Process Statistics: ***\n\n");
    out.printf("- I/O Operations Counters -\nRead: %llu, Write: %llu, Other %llu\n\n",
               static_cast<unsigned long long>(s.read_operations), static_cast<unsigned long long>(s.write_operations),
               static_cast<unsigned long long>(s.other_operations));
    out.printf("- I/O Transfers Counters -\nRead: %llu, Write: %llu, Other %llu\n\n",
               static_cast<unsigned long long>(s.read_bytes), static_cast<unsigned long long>(s.write_bytes),
               static_cast<unsigned long long>(s.other_bytes));
    out.printf("- Paged Pool Usage -\nQuotaPagedPoolUsage: %llu, QuotaPeakPagedPoolUsage: %llu\n"
               "QuotaNonPagedPoolUsage: %llu, QuotaPeakNonPagedPoolUsage: %llu\n\n",
               static_cast<unsigned long long>(s.paged_pool), static_cast<unsigned long long>(s.peak_paged_pool),
               static_cast<unsigned long long>(s.nonpaged_pool), static_cast<unsigned long long>(s.peak_nonpaged_pool));
    out.printf("- Virtual Memory Usage -\nVirtualSize: %llu, PeakVirtualSize: %llu\n\n",
               static_cast<unsigned long long>(s.virtual_size), static_cast<unsigned long long>(s.peak_virtual_size));
    out.printf("- Pagefile Usage -\nPagefileUsage: %llu, PeakPagefileUsage: %llu\n\n",
               static_cast<unsigned long long>(s.pagefile_usage),
               static_cast<unsigned long long>(s.peak_pagefile_usage));
    out.printf("- Working Set Size -\nWorkingSetSize: %llu, PeakWorkingSetSize: %llu, PageFaultCount: %llu\n\n",
               static_cast<unsigned long long>(s.working_set), static_cast<unsigned long long>(s.peak_working_set),
               static_cast<unsigned long long>(s.page_faults));
}

void write_registers(REPORT_WRITER& out, uint32_t thread_id)
{
    platform::crash_thread_registers(thread_id, registers);
    // Without registers the whole section is left out, heading included.
    if (registers.count <= 0) return;
    out.text("- Registers -\n");
    // Two hex digits per byte: 16 in a 64-bit process, 8 in a 32-bit one.
    int digits = static_cast<int>(sizeof(void*) * 2);
    for (int i = 0; i < registers.count; ++i) {
        // Four registers to a line, and the last one always ends its line: with six, the breaks
        // come after indexes 3 and 5.
        out.printf("%s=%0*llx%s", registers.names[i], digits, static_cast<unsigned long long>(registers.values[i]),
                   (i % 4 == 3 || i + 1 == registers.count) ? "\n" : " ");
    }
    out.text("\n");
}

// One frame per line: the number, module+0xOFFSET (what a report from anywhere can be symbolized by), the
// address, then the name and source line where the symbol engine knows them.
void write_call_stack(REPORT_WRITER& out, uint32_t thread_id)
{
    // The wait is bounded, so a thread that never hands over its stack delays the report but
    // cannot stop it.
    int n = platform::crash_thread_stack(thread_id, frames, platform::CRASH_MAX_FRAMES, stack_timeout_ms);
    out.text("- Callstack -\n");
    for (int i = 0; i < n; ++i) {
        uintptr_t pc = frames[i];
        const platform::CRASH_MODULE* module = module_of(pc);
        // A pc of 0x140001234 in a module based at 0x140000000 prints as module+0x1234; outside
        // every listed module the whole address stands in as the offset, after a "?".
        if (module != nullptr) {
            out.printf("#%-2d %s+0x%llx  [0x%p]", i, base_name(module->path),
                       static_cast<unsigned long long>(pc - module->base), reinterpret_cast<void*>(pc));
        } else {
            out.printf("#%-2d ?+0x%llx  [0x%p]", i, static_cast<unsigned long long>(pc), reinterpret_cast<void*>(pc));
        }
        out.flush();  // the raw frame is out before the names are looked up
        uintptr_t displacement = 0;
        // A return address may be the first byte after the call's function: look its name up one byte earlier.
        uintptr_t lookup = i == 0 ? pc : pc - 1;
        if (platform::crash_symbol_name(lookup, symbol, sizeof symbol, displacement)) {
            // Adds back the byte taken off for the lookup, so the offset fits the printed address:
            // a return address at function+0x20 is looked up at +0x1f, and 0x1f + 1 prints 0x20.
            out.printf("  %s+0x%llx", symbol, static_cast<unsigned long long>(displacement + (pc - lookup)));
        }
        unsigned line = 0;
        if (platform::crash_symbol_line(lookup, source_file, sizeof source_file, line)) {
            out.printf("  %s:%u", source_file, line);
        }
        out.text("\n");
    }
    if (n == 0) out.text("(no call stack)\n");
}

// Carries the writer and the stack decision through the list visitor's void pointer.
struct THREADS_CONTEXT {
    REPORT_WRITER* out;
    bool stacks;
};

void write_thread(DIAG_THREAD_RECORD& record, void* context)
{
    if (record.diagnostics_thread) return;
    THREADS_CONTEXT& c = *static_cast<THREADS_CONTEXT*>(context);
    REPORT_WRITER& out = *c.out;
    char status[128];
    // Only state 5 has a wait reason to show; in other states the priorities take its place.
    if (record.state == 5) {
        report_format(status, sizeof status, "Wait Reason: %s", wait_reason_name(record.wait_reason));
    } else {
        report_format(status, sizeof status, "Base Priority: %d, Priority: %s", record.base_priority,
                      priority_name(record.priority));
    }
    out.printf("*** Dump of thread ID %d (state: %s): ***\n\n- Information -\n"
               "Status: %s, Kernel Time: %f, User Time: %f, Wait Time: %f\n\n",
               static_cast<int>(record.thread_id), thread_state_name(record.state), status, record.kernel_time,
               record.user_time, record.wait_time);
    // The monitor records these pointers just before the report. They must point to CRASH_FACTS,
    // as the cast relies on it, and to storage that outlives the report, which the static crash
    // slots do.
    if (record.exception_pointers != nullptr) {
        write_exception_record(out, *static_cast<const platform::CRASH_FACTS*>(record.exception_pointers));
    }
    if (c.stacks) {
        write_registers(out, record.thread_id);
        write_call_stack(out, record.thread_id);
    }
    out.text("\n");
    // Each finished thread block is flushed, so it survives if the report stalls on a later
    // thread.
    out.flush();
}

bool foreground_window_asked()
{
    uint32_t capture = 0;
    uint32_t type = 0;
    uint32_t size = sizeof capture;
    return diagnostics_registry_value("CaptureForegroundWindow", &type, &size, &capture) && capture != 0;
}

void write_foreground_window(REPORT_WRITER& out)
{
    platform::CRASH_WINDOW window = {};
    if (foreground_window_asked()) platform::crash_foreground_window(window);
    out.printf("*** Foreground Window Data ***\n    Window Name      : %s\n    Window Class     : %s\n"
               "    Window Process ID: %x\n    Window Thread ID : %x\n\n",
               window.name, window.class_name, window.process_id, window.thread_id);
}

}  // namespace

void write_exception_record(REPORT_WRITER& out, const platform::CRASH_FACTS& facts)
{
    out.text("- Unhandled Exception Record -\n");
    if (facts.sent) {
        // Nothing faulted: the address would be wherever the thread happened to wait, and the exception the
        // signal's number usually stands for never happened.
        out.printf("Reason: signal %s (%d) sent by process %u of user %u\n\n", facts.signal_name, facts.signal_number,
                   static_cast<unsigned>(facts.sender_pid), static_cast<unsigned>(facts.sender_uid));
        out.flush();
        return;
    }
    switch (exception_reason_kind(facts.code)) {
    case REASON_SYSTEM_TEXT: {
        char text[512];
        system_error_text(static_cast<int>(facts.code), text, sizeof text);
        out.printf("%s\n\n", text);
        break;
    }
    case REASON_DELAY_MODULE:
        out.printf("Delay Load Failure: Attempting to load '%s' failed.\n\n", facts.module_name);
        break;
    case REASON_DELAY_PROCEDURE:
        out.printf("Delay Load Failure: Attempting to find '%s' in '%s' failed.\n\n", facts.procedure_name,
                   facts.module_name);
        break;
    case REASON_NAMED:
        out.printf("Reason: %s (0x%x) at address 0x%p", exception_name(facts.code), facts.code,
                   reinterpret_cast<void*>(facts.address));
        if (facts.code == EXCEPTION_CODE_ACCESS_VIOLATION &&
            (facts.access == platform::CRASH_ACCESS_READ || facts.access == platform::CRASH_ACCESS_WRITE)) {
            out.printf(" %s attempt to address 0x%8.8llX",
                       facts.access == platform::CRASH_ACCESS_READ ? "read" : "write",
                       static_cast<unsigned long long>(facts.access_address));
        }
        out.text("\n\n");
        break;
    }
    out.flush();
}

void diagnostics_prepare_foreground_window()
{
    if (foreground_window_asked()) (void)platform::crash_foreground_window_prepare();
}

void write_crash_report(REPORT_WRITER& out, bool symbols_started)
{
    // Must come before the threads are visited, because module_of searches this list for each
    // frame.
    module_count = symbols_started ? platform::crash_list_modules(modules, max_modules) : 0;
    write_header(out);
    if (symbols_started) write_modules(out);
    write_statistics(out);
    // The header, modules and statistics are out before the thread visit, where each stack may
    // cost a wait.
    out.flush();
    // Stacks need both the running symbol engine and the start flag. The flag call returns the
    // masked bits, not 0 or 1, hence the comparison.
    THREADS_CONTEXT context{&out, symbols_started && diagnostics_flag_set(DIAG_DUMP_STACKS) != 0};
    diagnostics_visit_thread_list(write_thread, &context);
    out.text("\n*** Debug Message Dump ****\n");
    diagnostics_write_messages(out);
    out.text("\n\n");
    write_foreground_window(out);
    out.text("Exiting...\n");
    out.flush();
}
