// The names of the files in a slot directory that the runtime, the supervisor and the client share or keep for
// themselves, in one place, so that what no input archive may replace and no output archive may take is one list.
// Every one is a name in the working directory, never resolved as a logical name.
#pragma once

// What the client writes before the application starts.
constexpr const char* INIT_DATA_FILE = "init_data.xml";
constexpr const char* JOB_FILE = "job.xml";  // the logical name of the job description

// The runtime's: the slot's lock and the two markers of an ending.
constexpr const char* LOCKFILE = "kalto_lockfile";
constexpr const char* FINISH_MARKER = "kalto_finish_called";
constexpr const char* TEMPORARY_EXIT_MARKER = "kalto_temporary_exit";
// The file the diagnostics send the standard error to.
constexpr const char* STANDARD_ERROR_FILE = "stderr.txt";

// The supervisor's progress file, and where a new checkpoint line is written before it replaces the file, so that
// a crash never leaves it empty.
constexpr const char* SUPERVISOR_CHECKPOINT_FILE = "wrapper_checkpoint.txt";
constexpr const char* SUPERVISOR_CHECKPOINT_TEMP = "wrapper_checkpoint_temp.txt";
// The processes a run has launched, one "ID START" line each, so that a restart can end what is left of them.
constexpr const char* RUN_PROCESSES_FILE = "kalto_run_processes";
// The names present at the first start, and the names that input archives wrote, one a line, kept across restarts;
// each written through its temporary name.
constexpr const char* INITIAL_FILE_LIST = "initial_file_list";
constexpr const char* INITIAL_FILE_LIST_TEMP = "initial_file_list_temp";
constexpr const char* UNPACKED_FILE_LIST = "unpacked_file_list";
constexpr const char* UNPACKED_FILE_LIST_TEMP = "unpacked_file_list_temp";
// Where the output archive is built before it is moved to its physical name.
constexpr const char* OUTPUT_ARCHIVE_TEMP = "temp.zip";
// The folder for the temporary files of a confined job's tasks: never packed, removed at the job's end.
constexpr const char* PRIVATE_TEMP_FOLDER = "kalto_tmp";
