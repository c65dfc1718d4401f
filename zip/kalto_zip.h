// The archive facade: creates a ZIP archive from a list of files and extracts a ZIP archive, for the supervisor's
// output and input archives.
#pragma once
#include <string>
#include <vector>

// Mode of kalto_zip: ZIP_MODE_CREATE creates; every other value extracts.
constexpr int ZIP_MODE_CREATE = 1;
constexpr int ZIP_MODE_EXTRACT = 0;

// For creating, the files to store, in order; for extracting, at most one entry: the destination directory.
using FILE_NAME_LIST = std::vector<std::string>;

// Creating: deletes any file at archive_path, then builds a new archive there holding each listed file under its
// name without its directory part, at the best compression. A list of no names gives a valid empty archive.
// Extracting: unpacks the archive into the current directory, or into the directory that the list names (created
// when missing), replacing files of the same names and recreating stored directories. An entry that would reach
// outside the destination (absolute name, drive letter, "..", symbolic link) or whose data does not match its
// stored length and CRC fails the call before anything of that entry is written.
// Result: 0 on success; 2 when extracting and the archive does not exist (nothing else happens); otherwise the
// archive kit's non-zero exit status, or E_BUFFER_OVERFLOW when a name, the path or the directory is longer than
// an argument holds (259 characters; 257 for the directory), or E_INVALID_PARAMETER when extracting with a list
// of two or more entries.
// `threads` (creating only): up to that many files are deflated at a time, each entry's bytes the same as with
// one; below 1 counts as 1.
int kalto_zip(int mode, std::string archive_path, const FILE_NAME_LIST* list, int threads = 1);
