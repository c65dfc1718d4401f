// Reopening the process's own standard output or error on a file, so that everything the process prints there,
// through the C library or through the system's standard handle, lands in that file.
#pragma once

namespace platform {

enum STD_STREAM {
    STD_OUTPUT,
    STD_ERROR,
};

// Reopens the stream on `path`: appending (every write lands at the end of the file, which is created when missing)
// or emptied first. The C library's stream keeps its buffering; Windows also points the process's standard handle
// at the file. 0, or the C library's error number.
[[nodiscard]] int reopen_std_stream(STD_STREAM which, const char* path, bool append);

// True when a reopened standard stream in append mode lands every write at the end of the file as one piece, also
// beside another process appending to the same file (POSIX: O_APPEND). Windows: not yet (the C library's append
// seeks to the end and then writes, so two writers overwrite each other's lines).
bool std_stream_appends_atomically();

}  // namespace platform
