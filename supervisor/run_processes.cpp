// The processes of a run, recorded in the slot as they are launched, so that a restart ends any of them that
// still runs before it starts a task again. The containment of the platform ends them with the supervisor; this
// record covers the ways it can still be defeated (a keeper killed from outside, a Windows where the job cannot
// be joined). A process counts as one of them only when its id and its start time both match: by then the id
// alone may name an unrelated process.
#include "supervisor/run.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "supervisor/ending.h"
#include "support/file_helpers.h"
#include "support/log.h"

#include <cinttypes>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace {

// When a process of the earlier run is still there this long after its kill, the start goes on without it.
constexpr long long END_WAIT_MILLISECONDS = 10000;

// What this run has put in the record, so that each process goes in once however often its tree is read.
std::set<std::pair<uint32_t, uint64_t>> recorded_here;

// The start time of the living process with this id; 0 when there is none or it is unknown.
uint64_t start_time_of(uint32_t id)
{
    uint64_t start = 0;
    return platform::process_start_time(id, start) ? start : 0;
}

// Appends the processes not yet recorded; a process without a start time could not be told from a later one of
// the same id and is left out.
void record(const std::vector<platform::PROCESS_STAMP>& processes)
{
    std::vector<platform::PROCESS_STAMP> fresh;
    for (const platform::PROCESS_STAMP& p : processes)
        if (p.start_time != 0 && recorded_here.count({p.id, p.start_time}) == 0) fresh.push_back(p);
    if (fresh.empty()) return;
    // A FIFO in the record's place, which a task can leave there, would hold this launch in the open for good.
    std::int64_t size = 0;
    const platform::FILE_KIND kind = platform::examine_file(RUN_PROCESSES_FILE, platform::LINKS::REFUSE, size);
    if (kind != platform::FILE_KIND::REGULAR && kind != platform::FILE_KIND::MISSING) return;
    FILE* file = std::fopen(RUN_PROCESSES_FILE, "ab");
    if (file == nullptr) return;
    for (const platform::PROCESS_STAMP& p : fresh) {
        std::fprintf(file, "%" PRIu32 " %" PRIu64 "\n", p.id, p.start_time);
        recorded_here.insert({p.id, p.start_time});
    }
    std::fclose(file);
}

}  // namespace

void record_run_process(uint32_t id) { record({platform::PROCESS_STAMP{id, start_time_of(id)}}); }

void record_run_tree()
{
    std::vector<platform::PROCESS_STAMP> tree;
    platform::list_own_tree(tree);
    record(tree);
}

void end_earlier_run()
{
    FILE* file = kalto_open_regular(RUN_PROCESSES_FILE, platform::READ_AS::BINARY, platform::LINKS::REFUSE);
    if (file == nullptr) return;
    std::vector<std::pair<uint32_t, uint64_t>> recorded;
    uint32_t id = 0;
    uint64_t start = 0;
    while (std::fscanf(file, "%" SCNu32 " %" SCNu64, &id, &start) == 2) recorded.emplace_back(id, start);
    std::fclose(file);

    std::vector<std::pair<uint32_t, uint64_t>> ending;
    for (const auto& [pid, started] : recorded) {
        if (started == 0 || start_time_of(pid) != started) continue;
        log_line("wrapper: ending process %" PRIu32 " of an earlier run\n", pid);
        platform::terminate_process_id(pid);
        ending.emplace_back(pid, started);
    }
    long long limit = platform::monotonic_milliseconds() + END_WAIT_MILLISECONDS;
    while (!ending.empty() && platform::monotonic_milliseconds() < limit) {
        platform::sleep_milliseconds(20);
        std::vector<std::pair<uint32_t, uint64_t>> still;
        for (const auto& p : ending)
            if (start_time_of(p.first) == p.second) still.push_back(p);
        ending.swap(still);
    }
    forget_run_processes();
}

void forget_run_processes()
{
    kalto_delete_file(RUN_PROCESSES_FILE);
    recorded_here.clear();
}
