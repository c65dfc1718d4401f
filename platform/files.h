// The file operations the file-system helpers build on, one OS call each. Results that can fail are 0 or the
// platform's own error number (GetLastError() on Windows, errno on POSIX).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/errors.h"
#include "platform/owner.h"

namespace platform {

// What stat says of a path; false when it does not exist or cannot be examined.
struct PATH_INFO {
    bool is_directory = false;
    int64_t size = 0;
};
[[nodiscard]] bool stat_path(const char* path, PATH_INFO& info);
// True when `path` names a file that the system would start as a program: POSIX, a regular file with execute
// permission for this process; Windows, a batch file (".bat", ".cmd") or a file that begins as a program image.
bool is_executable_file(const char* path);
// What the target's file system does differently, for the few callers (and tests) that must follow it.
struct FILE_CAPABILITIES {
    bool names_fold;               // names match without regard to case and without the trailing dots and blanks
                                   // that the system drops (Windows)
    const char* path_separators;   // what separates directories: "/\\" on Windows, "/" on POSIX, where a file
                                   // name may hold a backslash of its own
    bool open_files_block_delete;  // a file that another process holds open cannot be deleted (Windows)
};
FILE_CAPABILITIES file_capabilities();

// The name of the device that reads as empty and takes every write: "/dev/null" on POSIX, "NUL" on Windows.
const char* null_device();

// fopen; `fopen_shared` also lets other processes read and write the file meanwhile (Windows: _fsopen with no
// denial; POSIX files are never locked against opening, so it is fopen). A directory is no stream on either target.
FILE* fopen_plain(const char* path, const char* mode);
FILE* fopen_shared(const char* path, const char* mode);

// What stands at a path that a reader wants as a plain file: the job or the slot can put anything there.
enum class FILE_KIND {
    REGULAR,     // a plain file
    MISSING,     // nothing of that name
    DIRECTORY,   // a folder
    LINK,        // a link, where the file must be the slot's own (the last name of the path is not followed)
    PIPE,        // a FIFO or a socket (Windows: a named pipe)
    DEVICE,      // a character or block device (/dev/zero, NUL, a console)
    OTHER,       // anything else that is no plain file
    UNREADABLE,  // a file that could not be opened; the error says why (Windows: also a sharing conflict)
};
// Whether the last name of the path may be a link that is followed.
enum class LINKS {
    FOLLOW,  // a file the job names, which may lie elsewhere: what the link reaches must be a plain file
    REFUSE,  // a file of the slot itself: a link counts as no plain file (Windows: a reparse point, or a file
             // whose final path is not its folder's final path and its own name, as a link made by Wine's host is)
};
// Opens `path` for reading ("rb" when `binary`, else "r") only when it is a plain file, and never waits: a FIFO
// or a device is found out before anything could block on it (POSIX: the kind is looked at first and the open is
// non-blocking, the flag cleared once fstat has said "regular"; Windows: GetFileType must say disk and the
// attributes no directory). `kind` says what was found; the stream only with FILE_KIND::REGULAR, and `error` set
// with FILE_KIND::UNREADABLE.
FILE* open_regular_file(const char* path, bool binary, LINKS links, FILE_KIND& kind, SYSTEM_ERROR& error);
// What open_regular_file would find at `path`, without reading it, and a plain file's size in `size` (0 for the
// rest). POSIX looks at the name alone (lstat or stat); Windows opens it as open_regular_file does, since only the
// open file shows its kind and its final path. A caller that then reads the file opens it with open_regular_file,
// which judges it again.
FILE_KIND examine_file(const char* path, LINKS links, int64_t& size);

// Renames, replacing an existing target, and returns once the move has reached the disk
// (Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; POSIX: fsync, rename, fsync of
// the directory). 0 or the error number.
[[nodiscard]] SYSTEM_ERROR rename_replacing(const char* old_path, const char* new_path);
// Deletes one file (not a directory). 0 or the error number.
[[nodiscard]] SYSTEM_ERROR delete_file(const char* path);
// Copies a file's bytes over `dst`, creating or replacing it; a `dst` that is `src` itself is refused (Windows:
// the sharing violation; POSIX: EBUSY) and left intact. 0 or the error number.
[[nodiscard]] SYSTEM_ERROR copy_file(const char* src, const char* dst);
// The current directory into out; false when it does not fit.
bool current_directory(char* out, size_t len);
// `path` as a full path, a relative one taken from the current directory, into out (Windows: GetFullPathNameW,
// with backslashes; POSIX: the current directory, "/" and the path, unless it begins with "/"). False when it
// does not fit or the system cannot make one; out is then empty.
bool full_path(const char* path, char* out, size_t len);
// The bytes that this process may still write on the file system holding the directory `path` (Windows:
// GetDiskFreeSpaceExW, the space free to the caller; POSIX: statvfs, the blocks free to unprivileged users).
// 0 or the error number.
[[nodiscard]] SYSTEM_ERROR free_disk_space(const char* path, uint64_t& bytes);

// A running search over the entries of one folder, "." and ".." among them, in the platform's own order (Windows:
// FindFirstFileW with the folder's path and "\*"; POSIX: opendir and readdir).
struct DIR_SEARCH;
// Starts the search of `folder` and fetches its first entry into name (len bytes, cut to fit). Null with `error`
// set when the search cannot start (Windows: ERROR_FILENAME_EXCED_RANGE when the folder's path with the pattern
// is longer than 4095 bytes).
[[nodiscard]] DIR_SEARCH* dir_search_first(const char* folder, char* name, size_t len, SYSTEM_ERROR& error);
// The next entry; false at the end.
[[nodiscard]] bool dir_search_next(DIR_SEARCH* search, char* name, size_t len);
void dir_search_close(DIR_SEARCH* search);

// A file held open so that no other process can take it: Windows opens it for writing with no sharing; POSIX
// takes a non-blocking exclusive fcntl lock on it. The file is created when missing.
struct FILE_LOCK;
// Null with `error` set when the file is held elsewhere or cannot be opened.
[[nodiscard]] FILE_LOCK* lock_file(const char* path, SYSTEM_ERROR& error);
void unlock_file(FILE_LOCK* lock);

// Whether lock_file failed because the file cannot be created or opened for writing at all (a read-only folder or
// medium), not because another holder has it: POSIX EROFS, EACCES or EPERM from the open (lock_file reports a lock
// taken elsewhere as EAGAIN); Windows ERROR_WRITE_PROTECT (ERROR_ACCESS_DENIED also comes while an earlier holder's
// delete of the file is pending, and counts as a holder).
bool lock_file_unwritable(SYSTEM_ERROR error);

// The two owned (platform/owner.h): closed with dir_search_close and unlock_file when their owners go.
struct DIR_SEARCH_TRAITS {
    using VALUE = DIR_SEARCH*;
    static DIR_SEARCH* invalid() { return nullptr; }
    static bool valid(DIR_SEARCH* search) { return search != nullptr; }
    static void close(DIR_SEARCH* search) { dir_search_close(search); }
};
using OWNED_DIR_SEARCH = OWNER<DIR_SEARCH_TRAITS>;
struct FILE_LOCK_TRAITS {
    using VALUE = FILE_LOCK*;
    static FILE_LOCK* invalid() { return nullptr; }
    static bool valid(FILE_LOCK* lock) { return lock != nullptr; }
    static void close(FILE_LOCK* lock) { unlock_file(lock); }
};
using OWNED_FILE_LOCK = OWNER<FILE_LOCK_TRAITS>;

}  // namespace platform
