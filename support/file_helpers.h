// File-system helpers: opening, renaming and deleting ride out short sharing conflicts with retries for about five
// seconds; beside them plain wrappers, two ways of listing a directory and a lock file.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/files.h"

// Opens like fopen. A missing file opened for reading fails at once; other failures are retried, with sharing
// for readers and writers, for about five seconds. Null when it gives up.
FILE* kalto_open_file(const char* path, const char* mode);
// Makes room at a name of the supervisor's own (a temporary file, the lockfile, a list): whatever a task put there
// that is no plain file (a link, a FIFO, a socket, a device, an empty folder) is removed, with one line on the
// standard error ("NAME was a pipe, not a plain file; removed"). 0 when the name is free or holds a plain file;
// E_FOPEN_FAILED, with errno saying why (EISDIR for a folder with files in it), when something stays there: also
// a link where the system cannot delete it without reaching what it names (Windows under Wine, EEXIST).
// With `removed`, no line is written: what was removed is told there (MISSING when nothing was), for a caller that
// writes the line itself once it can (the standard error's own file, once it has been reopened).
int clear_own_name(const char* path, platform::FILE_KIND* removed = nullptr);
// Opens one of the supervisor's own files for writing ("w", "wb", "a" or "ab"; platform::open_own_file_for_writing):
// after clear_own_name, only a plain or a new file opens, no link is written through and nothing waits. A file
// held for a moment by another process is retried as kalto_open_file retries. Null when it gives up.
FILE* kalto_create_own_file(const char* path, const char* mode);
// How the retry loops of these helpers pass the pause between two attempts. By default they sleep; a program
// whose main thread must go on reporting meanwhile gives its own, which returns after about `seconds`.
void set_retry_pause(void (*pause)(double seconds));
// Opens for reading (as `read_as` says) a file that the job or the slot could have made into something else:
// only a plain file opens, and nothing waits on a FIFO or reads a device (platform::open_regular_file). A missing
// file, and anything that is no plain file, fails at once; the first time a path is found to be no plain file
// one line says so on the standard error ("PATH is a pipe, not a plain file; taken as missing"). Other failures
// are retried as kalto_open_file retries them. Null when it gives up.
FILE* kalto_open_regular(const char* path, platform::READ_AS read_as, platform::LINKS links);
// Which end of a file read_regular_file reads.
enum class FILE_PART {
    HEAD,  // its first bytes
    TAIL,  // its last bytes
};
// At most `limit` bytes of such a file, read through kalto_open_regular in binary: its first or its last bytes.
// 0; E_NOT_FOUND when it is missing or no plain file; E_FOPEN_FAILED when it cannot be opened or read. `text`
// holds what was read (empty on failure).
int read_regular_file(const char* path, platform::LINKS links, size_t limit, std::string& text,
                      FILE_PART part = FILE_PART::HEAD);
// "a folder", "a link", "a pipe", "a device" or "no plain file", as the messages name a kind.
const char* file_kind_text(platform::FILE_KIND kind);
// Renames, replacing an existing target and returning only when the move has reached the disk; retried.
// 0, or the platform's error number of the last attempt.
int kalto_rename(const char* old_path, const char* new_path);
// The same move for a file whose bytes the caller has flushed already (platform::move_replacing): the folder is not
// flushed either. 0, or the platform's error number of the last attempt.
int kalto_rename_unflushed(const char* old_path, const char* new_path);
// Deletes a file; a missing file counts as deleted. Retried. 0 or E_UNLINK_FAILED.
int kalto_delete_file(const char* path);

bool path_exists(const char* path);
// The file's size in bytes. 0 or E_NOT_FOUND.
int get_file_size(const char* path, double& size);
// The current directory, then "/" and `rel` when `rel` is not empty, into out (len bytes, cut to fit).
void absolute_path(const char* rel, char* out, size_t len);

// A directory listing in progress: dir_open, dir_next until it returns 1, dir_free.
struct DIR_CURSOR;
// Null when the path is not a directory.
DIR_CURSOR* dir_open(const char* path);
// 0 with the next entry's name in out (when given); 1 when no entries remain; E_READDIR_FAILED. Every entry but
// "." and "..", in the platform's own order.
int dir_next(char* out, DIR_CURSOR* cursor, size_t len);
void dir_free(DIR_CURSOR* cursor);

// The same listing for callers that hold names as strings; also passes over every name that begins with '.'.
class DIR_LISTER {
public:
    explicit DIR_LISTER(const std::string& path);
    // True with the next name; false at the end or on error.
    bool next(std::string& name);

private:
    std::string folder_;  // the directory's path; empty when the path is no directory
    bool first_ = true;
    platform::OWNED_DIR_SEARCH search_;
};

// A file held open exclusively as a lock: no other process can take it while it is held.
class LOCKED_FILE {
public:
    LOCKED_FILE() = default;
    // Creates the file when missing and holds it. 0, or the platform's error number.
    int lock(const char* path);
    // Releases the lock and deletes the file. 0.
    int unlock(const char* path);
    bool locked = false;

private:
    platform::OWNED_FILE_LOCK handle_;
};
