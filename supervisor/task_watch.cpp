// Watching a running task: its end, its time limit, suspension, CPU time, checkpoints and fraction done; and the
// end of the daemons.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/confinement.h"
#include "platform/process.h"
#include "platform/resident_memory.h"
#include "supervisor/confinement.h"
#include "supervisor/job.h"
#include "supervisor/task.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/process_control.h"

namespace {

// The bytes of the fraction file that are read: room for its last line or two.
constexpr size_t FRACTION_TAIL_BYTES = 32;

}  // namespace

bool TASK::check_exit(int& status)
{
    if (time_limit != 0 && time_limit < running_seconds) {
        log_line("task %s reached time limit %.0f\n", application.c_str(), time_limit);
        // The last reading of the ledger comes before the tree is gone.
        cpu_time_at_exit = measure_cpu_time();
        // Every descendant goes, the daemons with it: nothing of the task may outlive its limit.
        mark_daemons_ending();
        terminate_descendants();
        status = 0;
        return true;
    }
    int code = 0;
    // The end comes from the process itself, so a task that really exits with 259 is seen as ended too.
    if (platform::process_exit_code(process_handle.get(), code) != platform::PROCESS_ENDED) return false;
    status = code;
    // The ledger read once more at the end: whatever the tree used since the last sample counts too.
    cpu_time_at_exit = measure_cpu_time();
    return true;
}

void TASK::sample_resident()
{
    std::uint64_t bytes = 0;
    if (platform::process_tree_resident_bytes(process_handle.get(), bytes) && bytes > peak_resident)
        peak_resident = bytes;
}

std::string TASK::end_notes(const TASK_CONTEXT& context) const
{
    std::string notes;
    int signal = 0;
    const int file_size = platform::file_size_signal();
    if (context.confined && file_size != 0 &&
        platform::process_end_signal(process_handle.get(), signal) == platform::PROCESS_ENDED && signal == file_size)
        notes += ", stopped at a file larger than the job's disk bound of " +
            std::to_string(context.file_size_limit) + " bytes";
    char peak[64];
    std::snprintf(peak, sizeof peak, ", peak resident %.1f MB", static_cast<double>(peak_resident) / 1e6);
    return notes + peak;
}

void TASK::suspend()
{
    if (multi_process) {
        toggle_descendants(false);
    } else {
        toggle_process(process_id, false);
    }
    suspended = true;
}

void TASK::resume()
{
    if (multi_process) {
        toggle_descendants(true);
    } else {
        toggle_process(process_id, true);
    }
    suspended = false;
}

double TASK::measure_cpu_time()
{
    // The ledger keeps what ended processes of the tree used; without a process of its own the task has none.
    double seconds = process_handle.valid() ? ledger_cpu_time(process_handle.get()) : 0;
    if (seconds > cpu_time_seen) cpu_time_seen = seconds;
    return cpu_time_seen;
}

bool TASK::checkpoint_changed()
{
    if (checkpoint_filename.empty()) return false;
    std::error_code ec;
    auto stamp = std::filesystem::last_write_time(std::filesystem::u8path(checkpoint_filename), ec);
    if (ec) return false;
    std::int64_t time = static_cast<std::int64_t>(stamp.time_since_epoch().count());
    // A file that appeared after the launch is the task's first checkpoint; one left from an earlier run is not.
    bool changed = checkpoint_unseen ? checkpoint_absent_at_launch : time != checkpoint_file_time;
    checkpoint_file_time = time;
    checkpoint_unseen = false;
    return changed;
}

double TASK::read_fraction_done()
{
    if (fraction_done_filename.empty()) return 0;
    // Only the tail matters; a file shorter than that is read whole. A FIFO or a device in the file's place would
    // hold the main loop, and with it every wish of the client: it counts as no file.
    std::string tail;
    if (read_regular_file(fraction_done_filename.c_str(), platform::LINKS::FOLLOW, FRACTION_TAIL_BYTES, tail,
                          FILE_PART::TAIL) != 0)
        return 0;
    double value = 0;
    size_t start = 0;
    while (start < tail.size()) {
        size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        const std::string line = tail.substr(start, end - start);
        start = end + 1;
        char* stop = nullptr;
        double number = strtod(line.c_str(), &stop);
        // "nan" parses as a number but is no fraction; it would reach the client as garbage.
        if (stop != line.c_str() && !std::isnan(number)) value = number;
    }
    if (value < 0) return 0;
    if (value > 1) return 1;
    return value;
}

void stop_daemons() { stop_daemons(running_job().daemon_list); }

void stop_daemons(const std::vector<TASK>& daemons)
{
    std::vector<uint32_t> ids;
    std::vector<size_t> stopped;  // indexes of daemon_list, told once the terminations are done
    for (size_t i = 0; i < daemons.size(); ++i) {
        const TASK& daemon = daemons[i];
        if (daemon.process_id == 0) continue;
        // A daemon that has ended no longer owns its id: once it is collected (POSIX) the id may already name an
        // unrelated process, which terminating by id would kill.
        int code = 0;
        if (platform::process_exit_code(daemon.process_handle.get(), code) == platform::PROCESS_ENDED) {
            if (daemon.ended_by_supervisor) {
                log_line("wrapper: daemon %d (%s) stopped\n", static_cast<int>(i + 1), daemon.application.c_str());
            } else {
                log_line("wrapper: daemon %d (%s) had ended with exit status %d\n", static_cast<int>(i + 1),
                         daemon.application.c_str(), code);
            }
            continue;
        }
        ids.push_back(daemon.process_id);
        stopped.push_back(i);
    }
    terminate_processes(ids);
    for (size_t i : stopped)
        log_line("wrapper: daemon %d (%s) stopped\n", static_cast<int>(i + 1), daemons[i].application.c_str());
}

void mark_daemons_ending()
{
    for (TASK& daemon : running_job().daemon_list) {
        int code = 0;
        if (daemon.process_id != 0 &&
            platform::process_exit_code(daemon.process_handle.get(), code) == platform::PROCESS_RUNNING)
            daemon.ended_by_supervisor = true;
    }
}
