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
    bool deletes_links_themselves;  // deleting a link removes the link and never what it reaches (POSIX); under
                                    // Wine a host's link looks like the file it reaches, and a delete reaches it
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
// How a file is read: as text (Windows turns each CR LF into LF) or byte for byte.
enum class READ_AS {
    TEXT,    // "r"
    BINARY,  // "rb"
};
// Opens `path` for reading (as `read_as` says) only when it is a plain file, and never waits: a FIFO
// or a device is found out before anything could block on it (POSIX: the kind is looked at first and the open is
// non-blocking, the flag cleared once fstat has said "regular"; Windows: GetFileType must say disk and the
// attributes no directory). `kind` says what was found; the stream only with FILE_KIND::REGULAR, and `error` set
// with FILE_KIND::UNREADABLE.
FILE* open_regular_file(const char* path, READ_AS read_as, LINKS links, FILE_KIND& kind, SYSTEM_ERROR& error);
// What open_regular_file would find at `path`, without reading it, and a plain file's size in `size` (0 for the
// rest). POSIX looks at the name alone (lstat or stat); Windows opens it as open_regular_file does, since only the
// open file shows its kind and its final path. A caller that then reads the file opens it with open_regular_file,
// which judges it again.
FILE_KIND examine_file(const char* path, LINKS links, int64_t& size);

// Opens `path` for writing as a file of the slot's own, creating it when missing: "w" or "wb" empties it, "a" or
// "ab" appends. Only a plain file (or a new one) opens, and nothing waits: a FIFO, a socket, a folder, a device or
// a link at the name is found out without blocking on it and without writing through it (POSIX: lstat first, then
// a non-blocking open that follows no link and fstat; Windows: the reparse point itself is opened, and the handle
// must be a disk file in its own folder). `kind` says what was found (MISSING when the file was created); the
// stream only with REGULAR or MISSING, `error` set with UNREADABLE.
FILE* open_own_file_for_writing(const char* path, const char* mode, FILE_KIND& kind, SYSTEM_ERROR& error);

// What identifies a file whatever its name, and how many names it has, for the packing that must take no file
// twice and none that is also the client's.
struct FILE_IDENTITY {
    uint64_t device = 0;  // POSIX: st_dev; Windows: the volume's serial number
    uint64_t file = 0;    // POSIX: st_ino; Windows: the file index
    uint32_t links = 0;   // the number of names the file has (its hard links)
};
// The identity of what the last name of `path` is, a link not followed (Windows: the reparse point itself, read
// from GetFileInformationByHandle). False when it cannot be examined.
[[nodiscard]] bool file_identity(const char* path, FILE_IDENTITY& identity);
// examine_file, and for a plain file also what file_identity would say of it, from the same look (POSIX: the one
// lstat or stat; Windows: the handle examine_file opens): for a caller that examines every name of a large slot.
// `identified` is false when the identity could not be read, or the kind is not REGULAR.
FILE_KIND examine_file(const char* path, LINKS links, int64_t& size, FILE_IDENTITY& identity, bool& identified);
// What that examine_file says of one path.
struct FILE_EXAMINATION {
    FILE_KIND kind = FILE_KIND::MISSING;
    int64_t size = 0;
    FILE_IDENTITY identity;
    bool identified = false;
};
// That examine_file for each of `count` paths, `out[i]` for `paths[i]`, each path looked at once (POSIX: a few
// threads side by side where there are thousands, since each look waits on the kernel's name lookup; Windows: one
// after another). False, with `out` untouched, when no memory was left for the work.
[[nodiscard]] bool examine_files(const char* const* paths, size_t count, LINKS links, FILE_EXAMINATION* out);

// Moves `old_path` over `new_path`, replacing it, without pushing the file's bytes to the disk first: for a caller
// that has flushed the file itself (Windows: MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
// POSIX: rename). 0 or the error number.
[[nodiscard]] SYSTEM_ERROR move_replacing(const char* old_path, const char* new_path);
// Pushes the folder that holds `path` to the disk, so that a rename into it survives a power loss (POSIX: fsync
// of the directory; Windows: nothing to do, the move was written through). 0 or the error number.
[[nodiscard]] SYSTEM_ERROR flush_folder_of(const char* path);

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
// Whether lock_file failed because what stands at the name is no plain file of the slot (a FIFO, a socket, a link,
// a folder): POSIX ENXIO, ELOOP, EISDIR or ENOTDIR; Windows ERROR_BAD_FILE_TYPE or ERROR_DIRECTORY.
bool lock_file_no_plain_file(SYSTEM_ERROR error);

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
