// The supervisor's progress file: how many leading tasks have ended well and the job's CPU time at that moment,
// read once at start-up and replaced whole, never truncated in place, at every checkpoint.
#include "supervisor/flow.h"

#include "platform/file_sync.h"
#include "runtime/runtime.h"
#include "support/errors.h"
#include "support/files.h"

#include <cstdio>

int read_supervisor_checkpoint(std::int32_t& tasks_completed, double& cpu_time)
{
    tasks_completed = 0;
    cpu_time = 0;
    FILE* file = kalto_open_file(SUPERVISOR_CHECKPOINT_FILE, "r");
    if (file == nullptr) return E_FOPEN_FAILED;
    int count = 0;
    double cpu = 0;
    if (std::fscanf(file, "%d %lf", &count, &cpu) == 2) {
        tasks_completed = count;
        cpu_time = cpu;
    }
    std::fclose(file);
    return 0;
}

namespace {

// Writes the line to the temporary file and puts it in place of the progress file. False when any step failed;
// the progress file is then untouched and the temporary file gone.
bool replace_checkpoint_file(std::int32_t tasks_completed, double cpu_time)
{
    // Binary, so that the line ends in "\n" alone on Windows too: the file is the same on both targets.
    FILE* file = kalto_open_file(SUPERVISOR_CHECKPOINT_TEMP, "wb");
    if (file == nullptr) return false;
    bool written = std::fprintf(file, "%d %f\n", static_cast<int>(tasks_completed), cpu_time) > 0;
    // Without the flush to disk a power loss after the rename could leave the new name on an empty file.
    if (platform::flush_to_disk(file) != 0) written = false;
    if (std::fclose(file) != 0) written = false;
    if (written && kalto_rename(SUPERVISOR_CHECKPOINT_TEMP, SUPERVISOR_CHECKPOINT_FILE) == 0) return true;
    kalto_delete_file(SUPERVISOR_CHECKPOINT_TEMP);
    return false;
}

}  // namespace

void write_supervisor_checkpoint(std::int32_t tasks_completed, double cpu_time)
{
    // Inside the section the runtime holds back a quit or an abort, so the process does not end between the new
    // file and the runtime's record of the checkpoint; one that came meanwhile ends it as the section closes.
    kalto_enter_critical();
    if (replace_checkpoint_file(tasks_completed, cpu_time)) {
        kalto_checkpoint_done();
    } else {
        kalto_leave_critical();
    }
}
