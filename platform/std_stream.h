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
//
// Every write of the reopened stream lands at the end of the file as one piece, also beside another process
// appending to the same file (a task started with the stream): POSIX opens with O_APPEND, Windows puts the stream
// on a handle that may only append, even when the file was emptied first.
[[nodiscard]] int reopen_std_stream(STD_STREAM which, const char* path, bool append);

}  // namespace platform
