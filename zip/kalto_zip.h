// The archive facade: creates a ZIP archive from a list of files and extracts a ZIP archive, for the supervisor's
// output and input archives.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Mode of kalto_zip: ZIP_MODE_CREATE creates; every other value extracts.
constexpr int ZIP_MODE_CREATE = 1;
constexpr int ZIP_MODE_EXTRACT = 0;

// Results of an extraction that callers tell apart, with the meanings of Info-ZIP's unzip codes: a file or
// directory could not be created or written; a severe error in the archive (an unsafe entry, data that does not
// match its stored length or CRC, or an entry that a caller's check refused); the file system ran out of room.
constexpr int UNZIP_STATUS_WRITE = 2;
constexpr int UNZIP_STATUS_BAD_ARCHIVE = 3;
constexpr int UNZIP_STATUS_DISK_FULL = 50;

// For creating, the files to store, in order; for extracting, at most one entry: the destination directory.
using FILE_NAME_LIST = std::vector<std::string>;

// Creating: deletes any file at archive_path, then builds a new archive there holding each listed file under its
// name without its directory part, at the best compression. A list of no names gives a valid empty archive.
// Extracting: unpacks the archive into the current directory, or into the directory that the list names (created
// when missing), replacing files of the same names and recreating stored directories. An entry that would reach
// outside the destination (absolute name, drive letter, "..", symbolic link) or whose data does not match its
// stored length and CRC fails the call before anything of that entry is written.
// A failure found while the entries are written (a link on an entry's path, a name the system refuses, a file system
// that fills up: then UNZIP_STATUS_DISK_FULL, 50) ends the call after the files and directories that the call had
// created are removed again; a file it had replaced keeps the entry's checked bytes. Where the system's names are
// Unicode (Windows), an entry's name is read as UTF-8 when its flag says so and in IBM 437 otherwise, and that one
// name is checked, made and written; elsewhere the stored bytes are the name.
// Result: 0 on success; 2 when extracting and the archive does not exist (nothing else happens); otherwise the
// archive kit's non-zero exit status, or E_BUFFER_OVERFLOW when a name, the path or the directory is longer than
// an argument holds (259 characters; 257 for the directory), or E_INVALID_PARAMETER when extracting with a list
// of two or more entries.
// `threads` (creating only): up to that many files are deflated at a time, each entry's bytes the same as with
// one; below 1 counts as 1.
// Creating takes plain files and folders only: a listed name that is a link, a FIFO or a device fails the call
// with 18 ("could not open"), and nothing waits on it.
int kalto_zip(int mode, std::string archive_path, const FILE_NAME_LIST* list, int threads = 1);

// Results of a watched creation: the watch asked the packing to end (Info-ZIP's "interrupted"), or the files gave
// more bytes than the watch allows (Info-ZIP's "entry too large"). Nothing is left under the archive's name.
constexpr int ZIP_STATUS_STOPPED = 9;
constexpr int ZIP_STATUS_TOO_LARGE = 6;
// What a creation asks while it reads the files.
struct ZIP_WATCH {
    // Asked before each file and after each block read from one (a quarter of a megabyte), on whichever thread
    // deflates it, so it must be safe to call from several threads at once; true ends the packing.
    std::function<bool()> stop;
    std::uint64_t byte_limit = 0;  // the most bytes that all files together may give; 0: no limit
};
// kalto_zip creating, under `watch`: the same results, and the two above.
int kalto_zip_watched(std::string archive_path, const FILE_NAME_LIST* list, int threads, const ZIP_WATCH& watch);

// One entry of an archive as its central directory declares it.
struct ZIP_ENTRY {
    std::string name;  // as stored ("/" or "\\" between directories; a directory ends in one)
    bool is_directory;
    std::uint64_t size;  // the declared length of its data; extraction never writes more
};
using ZIP_ENTRY_LIST = std::vector<ZIP_ENTRY>;
// A judgement of the entries an archive holds, made after the facade's own checks and before anything is written:
// 0 lets the extraction go on; any other value ends it with that value as its result.
using ZIP_ENTRY_CHECK = std::function<int(const ZIP_ENTRY_LIST&)>;

// kalto_zip extracting, with `check` judging every entry first (once per call, only when the archive opened and
// passed the facade's own checks). The same results, and the check's own.
int kalto_unzip_checked(std::string archive_path, const FILE_NAME_LIST* list, const ZIP_ENTRY_CHECK& check);

// Lists an input archive's entries as kalto_unzip_checked hands them to its check, after the same checks of the
// kit, and writes and prints nothing: 0 with the entries in `entries`; 2 when there is no such archive; else the
// result the extraction would end with before it wrote anything, with the kit's line for it in `reason` (without
// its line feed).
int kalto_unzip_list(const std::string& archive_path, ZIP_ENTRY_LIST& entries, std::string& reason);
