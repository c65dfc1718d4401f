// A confined job: its tasks held to the slot where the system offers it, a private temporary folder in the slot,
// and no file written larger than the job's disk bound. A job that does not ask for it runs as before.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/confinement.h"
#include "support/slot_files.h"

class TASK;
struct TASK_CONTEXT;
struct APP_INIT_DATA;

// The tasks' temporary files go to PRIVATE_TEMP_FOLDER of the slot (support/slot_files.h).

// The one line that says what this system enforces of a confinement, and how large a file may be written
// (`file_size_limit` bytes; 0: no bound), without the log's prefix and line end.
std::string confinement_story(const platform::CONFINEMENT_SUPPORT& support, std::uint64_t file_size_limit);

// For a job that asks for confinement (`context.confined`): tells what is enforced (once) and makes the private
// temporary folder. Nothing for one that does not.
void start_confinement(const TASK_CONTEXT& context);
// What the task may do, when its job is confined; false when it is not (the task runs as before). `program` is
// the full path of the task's program, whose folder it may read and run.
bool task_confinement(const TASK& task, const std::string& program, const TASK_CONTEXT& context,
                      platform::CONFINEMENT& out);
// The environment entries of a confined task: `entries` ("NAME=value") with TMPDIR, TMP and TEMP in the private
// temporary folder in place of any the entries held.
void confined_environment(std::vector<std::string>& entries);
// At the job's end: removes the private temporary folder with what it holds, when the job made one.
void remove_private_temp();
// The largest file a confined task may write, from the job's disk bound (rsc_disk_bound); 0: no bound.
std::uint64_t confined_file_size_limit(const APP_INIT_DATA& init_data);
