// bench_process: the median time of one list_descendants and one tree_cpu_time call of this process while it has
// 2,000 extra sleeping children, and the CPU time of a 10-process tree read both ways: the old walk of the whole
// process list (tree_cpu_time) and the task's ledger (ledger_cpu_time), beside the median time of
// "ps -e -o pid,ppid,time" run in the same conditions.
#include "platform/process.h"
#include "platform/process_list.h"
#include "support/process_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& call)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = clock_type::now();
        call();
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a command to its end with its output thrown away; false when it could not run.
bool run_quietly(const char* command_line)
{
    platform::PROCESS_SPEC spec;
    spec.command_line = command_line;
    spec.idle_priority = false;
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) return false;
    int code = 0;
    bool ended = platform::wait_process_exit(info.handle.get(), 60, code) == platform::PROCESS_ENDED;
    return ended && code == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int extra = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::vector<platform::PROCESS_INFO> sleepers;
    for (int i = 0; i < extra; ++i) {
        platform::PROCESS_SPEC spec;
        spec.command_line = "sleep 300";
        spec.idle_priority = false;
        platform::PROCESS_INFO info;
        int err = platform::create_process(spec, info);
        if (err != 0) {
            std::fprintf(stderr, "bench_process: cannot start sleeper %d, error %d\n", i, err);
            break;
        }
        sleepers.push_back(std::move(info));
    }
    // A tree of 10 processes, as a task with its children: a shell and nine sleeping children of it.
    platform::PROCESS_SPEC tree_spec;
    tree_spec.command_line = "sh -c 'for i in 1 2 3 4 5 6 7 8 9; do sleep 300 & done; wait'";
    tree_spec.idle_priority = false;
    platform::PROCESS_INFO tree_root;
    bool have_tree = platform::create_process(tree_spec, tree_root) == 0;
    std::vector<uint32_t> tree_ids;
    for (int tries = 0; have_tree && tries < 500; ++tries) {
        list_descendants(tree_root.id, tree_ids);
        if (tree_ids.size() >= 9) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<uint32_t> ids;
    list_descendants(platform::current_process_id(), ids);
    PROCESS_TABLE table;
    snapshot_processes(table);
    std::printf("processes on the system: %zu, descendants of this process: %zu\n", table.size(), ids.size());

    std::vector<platform::SYSTEM_PROCESS> raw;
    double listing = median_ms(21, [&] { (void)platform::list_system_processes(raw); });
    double descendants = median_ms(21, [&] { list_descendants(platform::current_process_id(), ids); });
    double cpu = 0;
    double tree = median_ms(21, [&] { cpu = tree_cpu_time(platform::current_process_id()); });
    double tree_cpu = 0, ledger_cpu = 0;
    double old_walk = have_tree ? median_ms(21, [&] { tree_cpu = tree_cpu_time(tree_root.id); }) : 0;
    double ledger = have_tree ? median_ms(101, [&] { ledger_cpu = ledger_cpu_time(tree_root.handle.get()); }) : 0;
    bool ps_ran = true;
    double ps = median_ms(7, [&] { ps_ran = run_quietly("ps -e -o pid,ppid,time") && ps_ran; });

    std::printf("process list alone     median %8.2f ms\n", listing);
    std::printf("list_descendants       median %8.2f ms\n", descendants);
    std::printf("tree_cpu_time          median %8.2f ms  (%.2f CPU s)\n", tree, cpu);
    if (have_tree) {
        std::printf("tree of %zu processes: old walk (tree_cpu_time)   median %8.3f ms  (%.2f CPU s)\n",
                    tree_ids.size() + 1, old_walk, tree_cpu);
        std::printf("tree of %zu processes: ledger (ledger_cpu_time)   median %8.3f ms  (%.2f CPU s, target < 1 ms)\n",
                    tree_ids.size() + 1, ledger, ledger_cpu);
        std::printf("ledger against the old walk: %.1fx faster\n", old_walk / ledger);
    } else {
        std::printf("the 10-process tree could not be started\n");
    }
    if (ps_ran) {
        std::printf("ps -e -o pid,ppid,time median %8.2f ms\n", ps);
        std::printf("speed-up over ps: list_descendants %.1fx, tree_cpu_time %.1fx (target >= 5x)\n", ps / descendants,
                    ps / tree);
        if (have_tree)
            std::printf("speed-up over ps for the 10-process tree: old walk %.1fx, ledger %.1fx\n", ps / old_walk,
                        ps / ledger);
    } else {
        std::printf("ps -e -o pid,ppid,time could not be run\n");
    }

    terminate_descendants();
    if (have_tree) {
        int code = 0;
        platform::wait_process_exit(tree_root.handle.get(), 30, code);
    }
    for (platform::PROCESS_INFO& s : sleepers) {
        int code = 0;
        platform::wait_process_exit(s.handle.get(), 30, code);
    }
    return 0;
}
