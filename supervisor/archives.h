// The job's archives: input archives unpacked before the first task, the names present at the first start, and
// the output archive of the new files that match the job's patterns, packed after the last task.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "zip/kalto_zip.h"

// Names of the work files in the working directory; never resolved as logical names.
constexpr const char* INITIAL_FILE_LIST = "initial_file_list";
constexpr const char* INITIAL_FILE_LIST_TEMP = "initial_file_list_temp";
constexpr const char* OUTPUT_ARCHIVE_TEMP = "temp.zip";
// The names that input archives wrote into the working directory, one a line, kept across restarts (written
// through its temporary name before the first file of an archive is written).
constexpr const char* UNPACKED_FILE_LIST = "unpacked_file_list";
constexpr const char* UNPACKED_FILE_LIST_TEMP = "unpacked_file_list_temp";
// The file the diagnostics send the standard error to, and whether the slot held it before the program started
// them, at its very beginning. The first start's list of names leaves it out when the program made it, as the
// list always did when the runtime's start, which comes after the list, made it: so a job's pattern still packs it.
constexpr const char* STANDARD_ERROR_FILE = "stderr.txt";
extern bool standard_error_file_found;

// How long the client waits before it starts a job again that had no room to unpack its inputs, and the reason
// its marker gives.
constexpr int UNPACK_RETRY_SECONDS = 300;
constexpr const char* UNPACK_RETRY_REASON = "Not enough disk space to unpack the input archives";

// What a step of the archives leaves the main flow to do; each outcome but DONE has had its message.
enum class ARCHIVE_STEP {
    DONE,         // done, or nothing to do: the job goes on
    FAILED,       // the job cannot go on: the supervisor ends with status 1
    RETRY_LATER,  // the disk lacks room to unpack: the job is started again later (UNPACK_RETRY_SECONDS)
    STOPPED,      // the client's quit, abort or loss stopped the packing: the supervisor ends as at a quit
};

// Unpacks every archive of job.unzip_list that still exists into the working directory, then deletes its logical
// name, so a restart does not unpack it again. Before anything of an archive is written its entries are judged:
// none may hold a control character, replace a file of the supervisor or the client (or an archive of the job),
// or share its name with another entry; their declared sizes must fit the job's disk bound (rsc_disk_bound of
// init_data.xml) and the free space less the client's minimum (disk_min_free_gb). FAILED when an archive is
// refused or cannot be unpacked, RETRY_LATER when the disk lacks room; the archives after it are not touched.
ARCHIVE_STEP unzip_inputs();

// Judges the entries of one input archive as unzip_inputs does, with `unpacked_so_far` bytes already declared by
// the archives unpacked before it in this run (added to on success); when they pass, adds their names to
// unpacked_file_list. 0; UNZIP_STATUS_BAD_ARCHIVE when the archive is refused for good; UNZIP_STATUS_DISK_FULL
// when the disk lacks room; UNZIP_STATUS_WRITE when the list cannot be put in place. Every refusal is reported
// with the entry's name (and the sizes).
struct UNPACK_LIMITS {
    double disk_bound = 0;  // bytes the job may use in all; 0 when there is no bound
    double min_free = 0;    // bytes the client keeps free on the disk
};
int check_input_archive(const std::string& archive, const ZIP_ENTRY_LIST& entries, const UNPACK_LIMITS& limits,
                        std::uint64_t& unpacked_so_far);

// Judges an input archive's entries as check_input_archive does, but writes and prints nothing: true when the
// archive would be refused for good, with the supervisor's reason in `refusal`. The free space is not judged: it
// belongs to the machine the job will run on, not to the job.
bool input_archive_refused(const std::string& archive, const ZIP_ENTRY_LIST& entries, const UNPACK_LIMITS& limits,
                           std::uint64_t& unpacked_so_far, std::string& refusal);

// The limits for unpacking from init_data.xml, read with the runtime's parser before the runtime starts; none
// when the file is missing or cannot be read (the runtime then runs standalone too).
UNPACK_LIMITS read_unpack_limits();

// The physical name behind a name that job.xml gives: a file that an input archive wrote (in this run or an
// earlier one) is data and stands for itself, whatever it holds; any other name is resolved through its
// soft-link file. 0, or E_NULL_POINTER when `logical` is null.
int resolve_job_file_name(const char* logical, std::string& physical);

// Records every entry name of the working directory in initial_file_list (written through its temporary name).
// FAILED when the list cannot be put in place.
ARCHIVE_STEP write_initial_file_list();

// Appends the names of initial_file_list, trimmed, to `names`; an absent file, or one that is no plain file,
// adds nothing.
void read_initial_file_list(std::vector<std::string>& names);

// At a restart: when the progress file stands without initial_file_list (a first start cut short between the two,
// or a list that was lost), writes the list now, with one message, so that nothing of the slot as it is now is
// ever taken for an output. Nothing happens while a plain list is there. FAILED as write_initial_file_list.
ARCHIVE_STEP restore_initial_file_list();

// Appends to `names`, in listing order, each entry of the working directory that is not in the initial list and
// that one of job.zip_patterns matches, once, and adds their sizes to `bytes`. Only plain files of the slot are
// taken: a match that is a link, a pipe, a device or a folder is named in one message and left out. The client's
// init_data.xml, the lockfile and the supervisor's own work files are never taken, whatever the patterns say.
void select_output_files(FILE_NAME_LIST& names, std::uint64_t& bytes);
// The same without the sizes.
void select_output_files(FILE_NAME_LIST& names);

// Whether the job's patterns select `name`: one of them matches it. A name that a pattern cannot be run to its end
// on (deeper than the matcher's stack allows) and that no other pattern matches is selected all the same, with a
// line naming it: packing one file too many loses nothing, leaving an output out would lose it.
bool zip_patterns_select(const std::string& name);

// When the job names an output archive that does not exist yet, packs the selected files into temp.zip and moves
// it to the archive's physical name. FAILED when either step fails, or when the files hold more than the job's
// disk bound (rsc_disk_bound); no archive is left then. A quit, an abort or the loss of the client during the
// packing ends it within a block of reading and removes temp.zip: STOPPED.
ARCHIVE_STEP zip_outputs();
