// bench_process: the median time of one list_descendants and one tree_cpu_time call of this process while it has
// 2,000 extra sleeping children, beside the median time of "ps -e -o pid,ppid,time" run in the same conditions.
#include "platform/process.h"
#include "platform/process_list.h"
#include "support/process_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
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
    bool ended = platform::wait_process_exit(info.handle, 60, code) == 1;
    platform::close_process(info.handle);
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
        sleepers.push_back(info);
    }
    std::vector<uint32_t> ids;
    list_descendants(platform::current_process_id(), ids);
    PROCESS_TABLE table;
    snapshot_processes(table);
    std::printf("processes on the system: %zu, descendants of this process: %zu\n", table.size(), ids.size());

    std::vector<platform::SYSTEM_PROCESS> raw;
    double listing = median_ms(21, [&] { platform::list_system_processes(raw); });
    double descendants = median_ms(21, [&] { list_descendants(platform::current_process_id(), ids); });
    double cpu = 0;
    double tree = median_ms(21, [&] { cpu = tree_cpu_time(platform::current_process_id()); });
    bool ps_ran = true;
    double ps = median_ms(7, [&] { ps_ran = run_quietly("ps -e -o pid,ppid,time") && ps_ran; });

    std::printf("process list alone     median %8.2f ms\n", listing);
    std::printf("list_descendants       median %8.2f ms\n", descendants);
    std::printf("tree_cpu_time          median %8.2f ms  (%.2f CPU s)\n", tree, cpu);
    if (ps_ran) {
        std::printf("ps -e -o pid,ppid,time median %8.2f ms\n", ps);
        std::printf("speed-up over ps: list_descendants %.1fx, tree_cpu_time %.1fx (target >= 5x)\n",
                    ps / descendants, ps / tree);
    } else {
        std::printf("ps -e -o pid,ppid,time could not be run\n");
    }

    terminate_descendants();
    for (platform::PROCESS_INFO& s : sleepers) {
        int code = 0;
        platform::wait_process_exit(s.handle, 30, code);
        platform::close_process(s.handle);
    }
    return 0;
}
