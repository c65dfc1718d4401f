// The crash report and the exception monitor that writes it (private to the module).
#pragma once
#include "diagnostics/report_writer.h"
#include "platform/crash.h"

// Sets up the exception monitor: its events and its thread, which waits for a crash or the stop. 0, or
// E_THREAD_FAILURE (after the warning on standard error) when no monitor runs; crashes are then reported by the
// crashing thread alone.
int diagnostics_init_unhandled_exception_monitor();
// Stops the monitor's thread, waiting for it to confirm.
void diagnostics_stop_unhandled_exception_monitor();
// Installs the process's crash handlers (once; they stay after the stop, when a crash is reported without a
// monitor). 0 or the platform's error number.
int diagnostics_install_crash_handlers();
// Starts the symbol engine with the search path the client facts give. True when it runs.
bool diagnostics_start_symbol_engine();

// Loads, when the settings ask reports to describe the foreground window, what that description needs, so that
// a report loads nothing for it.
void diagnostics_prepare_foreground_window();

// "- Unhandled Exception Record -" and the reason line of one crash.
void write_exception_record(REPORT_WRITER& out, const platform::CRASH_FACTS& facts);
// The whole report, from the header to "Exiting...". Runs on the monitor; allocates nothing.
void write_crash_report(REPORT_WRITER& out, bool symbols_started);
