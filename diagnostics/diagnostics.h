// Diagnostics of the process: the redirection of its standard error (and, on request, standard output) into files
// of the slot directory, and the few facts about the client that a crash report prints.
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
// Reads value `name` of the user's diagnostics key in the registry into `buffer`: `size` gives the buffer's room
// and receives the bytes read, `type` the value's registry type. 1 when the value was read, else 0 (always 0 where
// there is no registry).
int diagnostics_registry_value(const char* name, uint32_t* type, uint32_t* size, void* buffer);
