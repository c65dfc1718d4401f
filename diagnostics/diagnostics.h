// Diagnostics of the process: the redirection of its standard error (and, on request, standard output) into files
// of the slot directory, the few facts about the client that a crash report prints, and the crash report itself,
// written into the standard error by the exception monitor when a thread meets an exception nothing handles.
#pragma once
#include <cstdint>

// Bits of the flag word given to diagnostics_start; bits not listed have no effect.
enum {
    DIAG_DUMP_STACKS = 0x0001,      // reports walk and print the call stack of every thread
    DIAG_SAVE_STDERR = 0x0008,      // at start, copy the standard-error file to its ".old" file
    DIAG_SAVE_STDOUT = 0x0010,      // at start, copy the standard-output file to its ".old" file
    DIAG_STDERR_APPEND = 0x0020,    // standard error appended to its file, unbuffered
    DIAG_STDOUT_APPEND = 0x0040,    // standard output appended to its file
    DIAG_STDERR_TRUNCATE = 0x0080,  // standard error into its file emptied first, unbuffered
    DIAG_STDOUT_TRUNCATE = 0x0100,  // standard output into its file emptied first
    DIAG_TRACE_STDERR = 0x0200,     // accepted; no trace lines are written
    DIAG_TRACE_STDOUT = 0x0400,     // accepted; no trace lines are written
    DIAG_CLIENT_APP = 0x1000,       // an application of the client: read the client's facts at start
};

// Room of the file-name and directory texts, and of the symbol store and proxy texts.
constexpr int DIAG_PATH_SIZE = 4096;
constexpr int DIAG_SHORT_SIZE = 256;

// Starts the diagnostics: stream files out_base/err_base + ".txt" (".old" for the saved copies) in the current
// directory. 0; E_INVALID_PARAMETER when already running or append and truncate are asked for the same stream;
// E_FOPEN_FAILED when a stream cannot be reopened on its file. From the first call on the diagnostics count as
// running, whatever the result, until diagnostics_stop.
int diagnostics_start(int flags, const char* out_base, const char* err_base);
// diagnostics_start with DIAG_CLIENT_APP added and the base names "stdout" and "stderr".
int diagnostics_start_app(int flags);
// Stops what the start set up; the redirected streams stay as they are. 0.
int diagnostics_stop();

// 1 from the first start until the stop, else 0.
int diagnostics_running();
// The start's flag word AND mask.
int diagnostics_flag_set(int mask);
// The client's facts, empty until read at a start with DIAG_CLIENT_APP; the texts live as long as the process.
const char* diagnostics_install_dir();
const char* diagnostics_data_dir();
const char* diagnostics_symstore();
int diagnostics_use_proxy();
const char* diagnostics_proxy();
// Sets the symbol store when it is still empty. 0.
int diagnostics_set_symstore(const char* text);
// The client asked the process to abort: a later crash report ends with a different exit code.
void diagnostics_mark_aborted();
int diagnostics_aborted();

// Reads the value `name` of the diagnostics' registry key ("SOFTWARE\\Ostrel\\KALTO Diagnostics" of the current
// user) into buffer: 1 with *type and *size (in: the buffer's size; out: the bytes read) set, else 0. Linux has no
// registry: always 0.
int diagnostics_registry_value(const char* name, uint32_t* type, uint32_t* size, void* buffer);

// Makes the next starts behave as if the exception monitor's thread could not be started, so that tests can crash
// a process that has no monitor; false restores the normal start.
void diagnostics_fail_monitor_start_for_testing(bool fail);
// Makes the exception monitor call `pause` on its own thread after it has taken a crash and before it writes the
// report, so that tests can crash a second thread while a report is under way; null restores the normal report.
void diagnostics_pause_report_for_testing(void (*pause)());
