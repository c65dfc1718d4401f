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
// Opens one of the supervisor's own temporary files for writing, as kalto_open_file does. A FIFO or socket that a
// task put at its name is removed first: the name is the supervisor's, and a write there could never be done.
FILE* kalto_create_own_file(const char* path, const char* mode);
// Opens for reading ("rb" when `binary`) a file that the job or the slot could have made into something else:
// only a plain file opens, and nothing waits on a FIFO or reads a device (platform::open_regular_file). A missing
// file, and anything that is no plain file, fails at once; the first time a path is found to be no plain file
// one line says so on the standard error ("PATH is a pipe, not a plain file; taken as missing"). Other failures
// are retried as kalto_open_file retries them. Null when it gives up.
FILE* kalto_open_regular(const char* path, bool binary, platform::LINKS links);
// At most `limit` bytes of such a file, read through kalto_open_regular in binary: its first bytes, or with
// `from_end` its last. 0; E_NOT_FOUND when it is missing or no plain file; E_FOPEN_FAILED when it cannot be
// opened or read. `text` holds what was read (empty on failure).
int read_regular_file(const char* path, platform::LINKS links, size_t limit, std::string& text, bool from_end = false);
// "a folder", "a link", "a pipe", "a device" or "no plain file", as the messages name a kind.
const char* file_kind_text(platform::FILE_KIND kind);
// Renames, replacing an existing target and returning only when the move has reached the disk; retried.
// 0, or the platform's error number of the last attempt.
int kalto_rename(const char* old_path, const char* new_path);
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
