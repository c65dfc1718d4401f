// Names that come as Unicode text (an archive entry's name as UTF-8) turned into the file system's own paths, and
// files opened by such a path, so that the name a check looks at is the name that is written.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// Whether the file system's names are Unicode text (Windows: UTF-16), so that a name known as UTF-8 becomes the
// path of that text and the same bytes may name another file through a code page. False on POSIX, where a name is
// the bytes given and a path keeps them unchanged.
bool names_are_unicode();

// fopen of the file that `path` names: Windows opens its UTF-16 form (_wfopen), never a code page's reading of it;
// POSIX opens its bytes, close-on-exec. Null with errno set when it cannot be opened.
FILE* fopen_path(const std::filesystem::path& path, const char* mode);

// A new file `path` opened for writing, created only where nothing stands at that name, a link neither (POSIX:
// O_CREAT | O_EXCL, close-on-exec; the stream is unbuffered, for a caller that writes whole blocks). Null with
// `error` set when it cannot be made: EEXIST when something stands there; 0 where the system offers no such call
// here (Windows: never), so that the caller takes its other ways.
FILE* create_new_file(const std::filesystem::path& path, int& error);

// Writes out what `file` (from create_new_file) holds and gives it the modification time `when` (seconds since
// 1970, UTC) through the open file, with no second look up of its name. 0 or the errno of the failure (Windows:
// EINVAL, no such file is made there).
int set_modification_time(FILE* file, std::int64_t when);

// A file opened for writing in `folder` that has no name yet, so that no one sees it before it is whole; it goes
// away when closed unnamed. Null where the system or that file system makes none (Windows: never); the caller then
// writes under a temporary name of its own.
FILE* open_unnamed_file(const std::filesystem::path& folder);
// Writes out what `file` (from open_unnamed_file) holds and gives it the name `target`, which must not exist yet;
// the file stays open. 0 or the errno of the failure.
int name_unnamed_file(FILE* file, const std::filesystem::path& target);

// A name read back from a list of names that an earlier version may have written in the ANSI code page (Windows):
// bytes that are not UTF-8 are taken as that code page's text and come back as its UTF-8, so that the list
// compares with names of today. Valid UTF-8, and every name on POSIX, come back unchanged.
std::string name_from_list(const std::string& name);

}  // namespace platform
