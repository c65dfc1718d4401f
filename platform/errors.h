// Error codes shared by every module: 0 is success, a failure is one of these negative values.
// They live in the lowest layer so that the platform layer returns the same codes as the modules above it.
// Used as an exit status the code is the 32-bit value unchanged (on Linux the process ends with its low 8 bits).
#pragma once

enum {
    E_MALLOC_FAILED = -101,      // memory cannot be allocated
    E_WRITE_FAILED = -103,       // a write or a send did not complete
    E_FOPEN_FAILED = -108,       // a file cannot be opened or created
    E_UNLINK_FAILED = -110,      // a file cannot be deleted
    E_XML_SYNTAX = -112,         // unexpected XML tag or syntax
    E_NULL_POINTER = -116,       // an argument that must not be null was null
    E_BUFFER_OVERFLOW = -118,    // a value did not fit its buffer
    E_THREAD_FAILURE = -124,     // a thread cannot be started
    E_GETRUSAGE_FAILED = -132,   // process statistics cannot be read
    E_READDIR_FAILED = -143,     // a directory listing failed or ended
    E_EXEC_FAILED = -148,        // a process cannot be created
    E_NOT_FOUND = -161,          // the thing asked for does not exist
    E_INVALID_PARAMETER = -178,  // an argument was out of range
    E_ABORTED_VIA_GUI = -197,    // exit status of a crash report after an abort
};

namespace platform {

// The result of a platform call that fails for a reason the system names: 0 on success, else the system's own
// number for the reason (GetLastError() on Windows, errno on POSIX), never 0 for a failure. Callers print it with
// its text (support's system_error_text) or test it against 0; each backend makes it in one place (last_error()).
using SYSTEM_ERROR = int;

}  // namespace platform
