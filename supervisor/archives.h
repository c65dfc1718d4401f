// The job's archives: input archives unpacked before the first task (input_archives.cpp), the names present at the
// first start (initial_file_list.cpp), and the output archive of the new files that match the job's patterns,
// packed after the last task (output_archive.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/slot_files.h"
#include "zip/kalto_zip.h"

struct APP_INIT_DATA;
struct JOB_RECORD;

// Whether the slot held STANDARD_ERROR_FILE before the program started the diagnostics, at its very beginning. The first start's list of names leaves it out when the program made it, as the
// list always did when the runtime's start, which comes after the list, made it: so a job's pattern still packs it.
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

// input_archives.cpp.
// Unpacks every archive of the unzip_list of `job` that still exists into the working directory, then deletes its logical
// name, so a restart does not unpack it again. Before anything of an archive is written its entries are judged:
// none may hold a control character, replace a file of the supervisor or the client (or an archive of the job),
// or share its name with another entry; their declared sizes must fit the job's disk bound (rsc_disk_bound of
// init_data.xml) and the free space less the client's minimum (disk_min_free_gb). FAILED when an archive is
// refused or cannot be unpacked, RETRY_LATER when the disk lacks room; the archives after it are not touched.
ARCHIVE_STEP unzip_inputs(const JOB_RECORD& job);
// The same for the running job.
ARCHIVE_STEP unzip_inputs();

// What an input archive's unpacking is held to.
struct UNPACK_LIMITS {
    double disk_bound = 0;  // bytes the job may use in all; 0 when there is no bound
    double min_free = 0;    // bytes the client keeps free on the disk
};

// Whether a judgement of an input archive looks at the disk's free space. The checker leaves it out: the free
// space belongs to the machine the job will run on, not to the job.
enum class FREE_SPACE { JUDGED, LEFT_OUT };

// What the judgement of one input archive found.
struct ARCHIVE_JUDGEMENT {
    int status = 0;                    // 0; UNZIP_STATUS_BAD_ARCHIVE when refused for good; UNZIP_STATUS_DISK_FULL
    std::string refusal;               // the supervisor's line for a refusal, without prefix and line end
    std::uint64_t unpacked_after = 0;  // the bytes declared so far with this archive's; set only when it passes
};

// Judges the entries of one input archive as unzip_inputs does, with `unpacked_so_far` bytes already declared by
// the archives before it in this run, and writes and prints nothing: none may hold a control character, replace a
// file of the supervisor or the client (or an archive of the job), reach an existing file by another of its names
// or share its name with another entry; their declared sizes must fit the job's disk bound and, when judged, the
// free space less the client's minimum. Each refusal names the entry (and the sizes).
ARCHIVE_JUDGEMENT judge_input_archive(const JOB_RECORD& job, const std::string& archive, const ZIP_ENTRY_LIST& entries,
                                      const UNPACK_LIMITS& limits, std::uint64_t unpacked_so_far, FREE_SPACE space);

// The judgement as the unpacking acts on it: prints the refusal; when the entries pass, adds their names to
// unpacked_file_list and their bytes to `unpacked_so_far`. 0; UNZIP_STATUS_BAD_ARCHIVE; UNZIP_STATUS_DISK_FULL;
// UNZIP_STATUS_WRITE when the list cannot be put in place.
int check_input_archive(const JOB_RECORD& job, const std::string& archive, const ZIP_ENTRY_LIST& entries,
                        const UNPACK_LIMITS& limits, std::uint64_t& unpacked_so_far);

// The limits for unpacking that init data sets: its rsc_disk_bound and its disk_min_free_gb.
UNPACK_LIMITS unpack_limits(const APP_INIT_DATA& init_data);
// The same from init_data.xml, read with the runtime's parser before the runtime starts; none when the file is
// missing or cannot be read (the runtime then runs standalone too).
UNPACK_LIMITS read_unpack_limits();

// The physical name behind a name that job.xml gives: a file that an input archive wrote (in this run or an
// earlier one) is data and stands for itself, whatever it holds; any other name is resolved through its
// soft-link file. 0, or E_NULL_POINTER when `logical` is null.
int resolve_job_file_name(const char* logical, std::string& physical);

// initial_file_list.cpp.
// Records every entry name of the working directory in initial_file_list (written through its temporary name).
// FAILED when the list cannot be put in place.
ARCHIVE_STEP write_initial_file_list();

// Appends the names of initial_file_list, trimmed, to `names`; an absent file, or one that is no plain file,
// adds nothing.
void read_initial_file_list(std::vector<std::string>& names);

// At a restart: when the progress file stands without initial_file_list as a plain file (a first start cut short
// between the two, or a list that was lost), one message says so. With no task completed the list is written now,
// so that nothing of the slot as it is now is ever taken for an output (FAILED as write_initial_file_list); after
// a completed task the slot holds its outputs, and the job goes on without a list, so every match is packed.
// Nothing happens while a plain list is there.
ARCHIVE_STEP restore_initial_file_list(bool task_completed);

// output_archive.cpp.
// Appends to `names`, in listing order, each entry of the working directory that is not in the initial list and
// that one of the zip_patterns of `job` matches, once, and adds their sizes to `bytes`. Only plain files of the slot are
// taken: a match that is a link, a pipe, a device or a folder is named in one message and left out. The client's
// init_data.xml, the lockfile and the supervisor's own work files are never taken, whatever the patterns say; nor
// is a file with more than one name (a hard link), nor the client's data under any name, nor the job's archive.
void select_output_files(const JOB_RECORD& job, FILE_NAME_LIST& names, std::uint64_t& bytes);
// The same without the sizes.
void select_output_files(const JOB_RECORD& job, FILE_NAME_LIST& names);

// Whether the job's patterns select `name`: one of them matches it. A name that a pattern cannot be run to its end
// on (deeper than the matcher's stack allows) and that no other pattern matches is selected all the same, with a
// line naming it: packing one file too many loses nothing, leaving an output out would lose it.
bool zip_patterns_select(const JOB_RECORD& job, const std::string& name);

// When `job` names an output archive that an earlier run has not built yet (only a plain file of the slot that
// opens as an archive counts as built), packs the selected files into temp.zip and moves it to the archive's
// physical name. While the packing runs, the client gets a report of `job_cpu` and all work done each second.
// FAILED when either step fails, or when the files hold more than the job's
// disk bound (rsc_disk_bound of `init_data`); no archive is left then. A quit, an abort or the loss of the client during the
// packing ends it within a block of reading and removes temp.zip: STOPPED.
ARCHIVE_STEP zip_outputs(const JOB_RECORD& job, const APP_INIT_DATA& init_data, double job_cpu = 0);
// The same for the running job under the runtime's init data.
ARCHIVE_STEP zip_outputs(double job_cpu = 0);

// Notes which file the client's init_data.xml is (its device and file number), before any task runs, so that no
// later name of it is packed.
void remember_client_data();
