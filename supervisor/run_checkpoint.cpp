// The supervisor's progress file: how many leading tasks have ended well and the job's CPU time at that moment,
// read once at start-up and replaced whole, never truncated in place, at every checkpoint.
#include "supervisor/run.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "runtime/runtime.h"
#include "supervisor/ending.h"
#include "support/durable_file.h"
#include "support/file_helpers.h"
#include "support/system_error_text.h"
#include "support/log.h"
#include "support/text.h"

#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// No job runs for this many CPU seconds (over 300 years of one processor): a larger value was not written here.
constexpr double MAX_CHECKPOINT_CPU = 1e10;
// Room for the one line of the file, however its numbers are written, and far less than a hostile file could hold.
constexpr std::size_t PROGRESS_FILE_BYTES = 256;

}  // namespace

int read_supervisor_checkpoint(std::int64_t& tasks_completed, double& cpu_time)
{
    tasks_completed = 0;
    cpu_time = 0;
    std::string line;
    // A file the job has made into a FIFO, a device or a folder counts as missing, as an unreadable one does.
    if (read_regular_file(SUPERVISOR_CHECKPOINT_FILE, platform::LINKS::REFUSE, PROGRESS_FILE_BYTES, line) != 0)
        return E_FOPEN_FAILED;
    const char* start = line.c_str();
    char* after_count = nullptr;
    errno = 0;
    // Wider than any count written here, so that an absurd count is shown as it was read.
    const long long count = std::strtoll(start, &after_count, 10);
    if (after_count == start) return 0;
    char* after_cpu = nullptr;
    const double cpu = std::strtod(after_count, &after_cpu);
    if (after_cpu == after_count) return 0;
    // A CPU time that is negative, not a number, infinite or absurd comes from no write of ours, so the task
    // count beside it is not trusted either: the file counts as unreadable, and the job starts over (a task
    // run twice loses nothing; one skipped would lose its output).
    if (std::isfinite(cpu) && cpu >= 0 && cpu <= MAX_CHECKPOINT_CPU) {
        tasks_completed = count;
        cpu_time = cpu;
    } else {
        log_line("Checkpoint file: CPU time out of range, file ignored\n");
    }
    return 0;
}

int read_supervisor_checkpoint(std::int32_t& tasks_completed, double& cpu_time)
{
    std::int64_t count = 0;
    const int rc = read_supervisor_checkpoint(count, cpu_time);
    if (count > INT32_MAX) count = INT32_MAX;
    if (count < INT32_MIN) count = INT32_MIN;
    tasks_completed = static_cast<std::int32_t>(count);
    return rc;
}

namespace {

// The one message of a checkpoint that was not written: the file of the step that failed and why.
void report_write_failure(const char* file, const char* reason)
{
    log_line("checkpoint not written: %s: %s\n", file, reason);
}

// The C library's reason for a failed stream operation.
void report_stream_failure(const char* file, int number)
{
    report_write_failure(file, number != 0 ? std::strerror(number) : "unknown error");
}

// The platform's reason, for the steps that return its error number; the line end of the system's text goes.
void report_platform_failure(const char* file, int number)
{
    char reason[256];
    system_error_text(number, reason, sizeof reason, file);
    trim_space(reason);
    report_write_failure(file, reason);
}

// A folder in the progress file's place takes no rename, and each attempt would ride out the retries of one that
// is only held for a moment; it is named once, and every checkpoint after is given up at once.
bool progress_file_is_folder()
{
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    if (FILE* file = platform::open_regular_file(SUPERVISOR_CHECKPOINT_FILE, platform::READ_AS::BINARY,
                                                 platform::LINKS::REFUSE, kind, error))
        std::fclose(file);
    if (kind != platform::FILE_KIND::DIRECTORY) return false;
    static bool reported = false;
    if (!reported) report_write_failure(SUPERVISOR_CHECKPOINT_FILE, "a folder stands in its place");
    reported = true;
    return true;
}

// Writes the line to the temporary file and puts it in place of the progress file. False when the file was not
// replaced; the progress file is then untouched and the temporary file gone.
bool replace_checkpoint_file(std::int32_t tasks_completed, double cpu_time, const DURABLE_WRITE_SEAM& calls)
{
    if (progress_file_is_folder()) return false;
    char line[PROGRESS_FILE_BYTES];
    std::snprintf(line, sizeof line, "%d %f\n", static_cast<int>(tasks_completed), cpu_time);
    // Binary, so that the line ends in "\n" alone on Windows too: the file is the same on both targets.
    const DURABLE_RESULT result = write_durable_file(SUPERVISOR_CHECKPOINT_FILE, SUPERVISOR_CHECKPOINT_TEMP, line, calls);
    switch (result.failed) {
    case DURABLE_STEP::NONE: return true;
    case DURABLE_STEP::OPEN:
    case DURABLE_STEP::WRITE:
    case DURABLE_STEP::CLOSE: report_stream_failure(SUPERVISOR_CHECKPOINT_TEMP, result.error); return false;
    case DURABLE_STEP::FLUSH: report_platform_failure(SUPERVISOR_CHECKPOINT_TEMP, result.error); return false;
    case DURABLE_STEP::RENAME: report_platform_failure(SUPERVISOR_CHECKPOINT_FILE, result.error); return false;
    case DURABLE_STEP::FLUSH_FOLDER:
        // The new file is in place and is what a restart reads; only a power loss could still take its name back.
        report_platform_failure(SUPERVISOR_CHECKPOINT_FILE, result.error);
        return true;
    }
    return false;
}

}  // namespace

void write_supervisor_checkpoint(std::int32_t tasks_completed, double cpu_time)
{
    write_supervisor_checkpoint(tasks_completed, cpu_time, durable_write_calls());
}

void write_supervisor_checkpoint(std::int32_t tasks_completed, double cpu_time, const DURABLE_WRITE_SEAM& calls)
{
    // Inside the section the runtime holds back a quit or an abort, so the process does not end between the new
    // file and the runtime's record of the checkpoint; one that came meanwhile ends it as the section closes.
    kalto_enter_critical();
    set_progress_write_open(true);
    const bool replaced = replace_checkpoint_file(tasks_completed, cpu_time, calls);
    set_progress_write_open(false);
    if (replaced) {
        kalto_checkpoint_done();
    } else {
        kalto_leave_critical();
    }
}
