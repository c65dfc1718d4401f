// The job's archives: input archives unpacked before the first task, the names present at the first start, and
// the output archive of the new files that match the job's patterns, packed after the last task.
#pragma once
#include <string>
#include <vector>

#include "zip/kalto_zip.h"

// Names of the work files in the working directory; never resolved as logical names.
constexpr const char* INITIAL_FILE_LIST = "initial_file_list";
constexpr const char* INITIAL_FILE_LIST_TEMP = "initial_file_list_temp";
constexpr const char* OUTPUT_ARCHIVE_TEMP = "temp.zip";

// Unpacks every archive of job.unzip_list that still exists into the working directory, then deletes its logical
// name, so a restart does not unpack it again. Ends the program with status 1 when an archive cannot be unpacked.
void unzip_inputs();

// Records every entry name of the working directory in initial_file_list (written through its temporary name).
// Ends the program with status 1 when the list cannot be put in place.
void write_initial_file_list();

// Appends the names of initial_file_list, trimmed, to `names`; an absent file adds nothing.
void read_initial_file_list(std::vector<std::string>& names);

// Appends to `names`, in listing order, each entry of the working directory that is not in the initial list and
// that one of job.zip_patterns matches, once.
void select_output_files(FILE_NAME_LIST& names);

// When the job names an output archive that does not exist yet, packs the selected files into temp.zip and moves
// it to the archive's physical name. Ends the program with status 1 when either step fails.
void zip_outputs();
