// What the three parts of the archives share, private to them: the names the slot keeps for itself, names as a
// file system compares them and as a message shows them, the list files and the working directory's listing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/slot_files.h"

// Room for one directory entry name or one line of the initial list.
constexpr std::size_t NAME_BUFFER_SIZE = 256;

// The files of the supervisor, of the runtime and of the client in the working directory, which no input archive
// may replace: progress, work files, the record of the run's processes, the client's data, the slot's lock,
// markers and the standard error.
const char* const SLOT_OWN_FILES[] = {
    SUPERVISOR_CHECKPOINT_FILE,
    SUPERVISOR_CHECKPOINT_TEMP,
    INITIAL_FILE_LIST,
    INITIAL_FILE_LIST_TEMP,
    UNPACKED_FILE_LIST,
    UNPACKED_FILE_LIST_TEMP,
    OUTPUT_ARCHIVE_TEMP,
    RUN_PROCESSES_FILE,
    INIT_DATA_FILE,
    JOB_FILE,
    LOCKFILE,
    FINISH_MARKER,
    TEMPORARY_EXIT_MARKER,
    PRIVATE_TEMP_FOLDER,
    STANDARD_ERROR_FILE,
};

// A name as a file system compares it: "\\" and "/" alike, without empty and "." components; folded, also
// without case (ASCII), without trailing dots and blanks of each component and without a ":stream" suffix, as
// Windows takes them. An archive is judged with folded names on every target, so it is refused alike everywhere.
std::string name_key(const std::string& name, bool fold);

// A name as a message shows it: control characters and bytes that could end the line written as escapes.
std::string printable(const std::string& name);

// The lines of a list file of the slot, each without its line end; a last line without one counts too. None when
// the file is missing, no plain file or unreadable. At most LIST_FILE_BYTES are read.
std::vector<std::string> read_list_lines(const char* path);

// A list file's text: each name and a line end.
std::string list_text(const std::vector<std::string>& names);

// a + b, held at the largest value instead of wrapping round: declared sizes come from the archive.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A count of bytes as the messages write it, a whole number without exponent.
std::string bytes_text(double bytes);

// Every entry of the working directory but "." and "..", hidden ones too, in the platform's order.
std::vector<std::string> list_working_directory();
