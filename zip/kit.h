// Inside the facade: the argument vector it builds and the two command entries of the archive kit that read it,
// one creating and one extracting, both over libzip.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "zip/kalto_zip.h"

// Room of one argument, the Windows path limit: an argument holds at most 259 characters.
constexpr std::size_t ZIP_ARG_SIZE = 260;

// Exit statuses of the kit, with the meanings of the Info-ZIP tools' documented codes.
enum {
    ZIP_STATUS_OK = 0,
    ZIP_STATUS_NO_MEMORY = 4,   // zip: out of memory
    ZIP_STATUS_WRITE = 14,      // zip: error writing the archive
    ZIP_STATUS_CREATE = 15,     // zip: the archive could not be created
    ZIP_STATUS_BAD_ARGS = 16,   // zip: invalid command arguments
    ZIP_STATUS_OPEN_FILE = 18,  // zip: a listed file could not be opened for reading
    // UNZIP_STATUS_BAD_ARCHIVE (3, kalto_zip.h): severe error in the archive: unsafe entry, CRC or length mismatch
    UNZIP_STATUS_NO_MEMORY = 4,    // unzip: out of memory
    UNZIP_STATUS_NOT_ARCHIVE = 9,  // unzip: the archive cannot be opened or is no ZIP archive
    UNZIP_STATUS_BAD_ARGS = 10,    // unzip: invalid options
    // UNZIP_STATUS_WRITE (2, kalto_zip.h): a file or directory could not be created or written
    // UNZIP_STATUS_DISK_FULL (50, kalto_zip.h): the file system ran out of room while writing
    UNZIP_STATUS_UNSUPPORTED = 81,  // unzip: unsupported compression or encryption
};

// An argument vector as the kit's command entries take it: `count` arguments, each in a zeroed buffer of
// ZIP_ARG_SIZE bytes, then a null pointer.
struct ZIP_ARGUMENTS {
    std::vector<std::array<char, ZIP_ARG_SIZE>> buffers;
    std::vector<char*> vector;  // points into buffers; vector[count] is null
    int count = 0;
};

// Builds the arguments of a kalto_zip call. Creating: "zip", "-j9q", the archive path, the names in list order.
// Extracting: "unzip", "-oq", the archive path, and "-d" joined to the destination when the list has one entry.
// 0; E_BUFFER_OVERFLOW when an argument does not fit its buffer; E_INVALID_PARAMETER when extracting with two or
// more list entries.
int zip_build_arguments(int mode, const std::string& archive_path, const FILE_NAME_LIST* list, ZIP_ARGUMENTS& out);

// The creating entry: argv[0], options ("-j" junk directory parts, "-0".."-9" compression level, "-q" quiet),
// the archive path, then the files. Builds the archive new (an existing one is replaced whole). A ZIP_STATUS_*.
int zip_command_main(int argc, char** argv);
// The same with `threads` deflating (1: the files are deflated one after another as libzip copies them), under
// `watch` (may be null): ZIP_STATUS_STOPPED or ZIP_STATUS_TOO_LARGE when it ended the packing.
int zip_command_main_watched(int argc, char** argv, int threads, const ZIP_WATCH* watch);

// The extracting entry: argv[0], options ("-o" overwrite, "-q" quiet), the archive path, then optionally "-d"
// with the destination directory (joined or as the next argument). An UNZIP_STATUS_* or ZIP_STATUS_OK.
int unzip_command_main(int argc, char** argv);
// The same with `check` (may be null) judging the entries after the kit's own checks, before anything is written;
// its non-zero result ends the extraction as the status.
int unzip_command_run(int argc, char** argv, const ZIP_ENTRY_CHECK* check);
// The extraction's look at the archive alone: what unzip_command_run would end with before its check and its first
// entry (0: it would go on), the entries it would hand to the check in `entries`, and the kit's line for a refusal
// in `reason` instead of on the standard error.
int unzip_list(const char* archive_path, ZIP_ENTRY_LIST& entries, std::string& reason);

// Why an entry name may not be extracted, or null when it is safe: empty, absolute, with a drive letter, or with a
// ".." component. '\\' counts as a separator on every target, so an archive is judged the same everywhere.
const char* entry_name_problem(const std::string& name);
