// bench_process: the median time of one list_descendants and one tree_cpu_time call of this process while it has
// 2,000 extra sleeping children, and the CPU time of a 10-process tree read both ways: the old walk of the whole
// process list (tree_cpu_time) and the task's ledger (ledger_cpu_time), beside the median time of
// "ps -e -o pid,ppid,time" run in the same conditions; and the ledger of a tree of 2,000 processes beside a plain
// loop that reads the stat file of every process of /proc, the least a walk of the whole system costs.
// bench_process [EXTRA]   the benchmark, with EXTRA sleeping children (2,000 unless given)
// bench_process --quick   a short form: fewer rounds, 1,000 extra children, and one guard line per figure
#include "platform/process.h"
#include "platform/process_list.h"
#include "support/process_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
bool quick = false;

// The line the test run's guard reads: the figure as a ratio to its anchor from the same run, and its goal.
void guard_line(const char* figure, const char* anchor, double ratio, double goal, bool higher_is_better)
{
    if (quick)
        std::printf("figure: %s anchor: %s ratio: %.4f goal: %g better: %s\n", figure, anchor, ratio, goal,
                    higher_is_better ? "higher" : "lower");
}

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

// The reference: every process of /proc, its stat line read and its parent and times taken, written as plainly as a
// C program would. The number of processes read.
size_t read_every_stat(uint64_t& sum)
{
    size_t count = 0;
    std::error_code ec;
    char buf[1024];
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        std::FILE* f = std::fopen(("/proc/" + name + "/stat").c_str(), "r");
        if (f == nullptr) continue;
        std::setvbuf(f, nullptr, _IONBF, 0);  // one read of the whole line, as read(2) would do it
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        const char* p = std::strrchr(buf, ')');
        if (p == nullptr) continue;
        unsigned long parent = 0;
        unsigned long long utime = 0, stime = 0;
        if (std::sscanf(p + 2, "%*c %lu %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &parent, &utime, &stime) == 3)
            sum += parent + utime + stime;
        ++count;
    }
    return count;
}

// Waits until the tree below `root` has `want` processes besides the root, 60 s at most; how many it has.
size_t grow_tree(uint32_t root, size_t want, std::vector<uint32_t>& ids)
{
    for (int tries = 0; tries < 6000; ++tries) {
        list_descendants(root, ids);
        if (ids.size() >= want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ids.size();
}

}  // namespace

int main(int argc, char** argv)
{
    quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // Enough sleepers in the short form too that a walk of the whole system would show beside the ledger.
    int extra = quick ? 1000 : argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = quick ? 7 : 21;
    // First a tree of 2,000 processes alone, a shell and 1,999 sleeping children of it, so that it is most of what
    // /proc holds, as a task that starts a crowd makes it on a volunteer's computer.
    platform::PROCESS_SPEC big_spec;
    big_spec.command_line = "sh -c 'i=0; while [ $i -lt 1999 ]; do sleep 300 & i=$((i+1)); done; wait'";
    big_spec.idle_priority = false;
    platform::PROCESS_INFO big_root;
    std::vector<uint32_t> big_ids;
    bool have_big = platform::create_process(big_spec, big_root) == 0 && grow_tree(big_root.id, 1999, big_ids) >= 1999;

    size_t system_then = 0;
    {
        PROCESS_TABLE t;
        snapshot_processes(t);
        system_then = t.size();
    }
    double big_ledger_cpu = 0;
    uint64_t sink = 0;
    size_t every = 0;
    double big_ledger = 0, loop = 0;
    if (have_big) {
        // In turn, so that a change in the machine's load falls on both alike.
        std::vector<double> a, b;
        for (int i = 0; i < rounds; ++i) {
            a.push_back(median_ms(1, [&] { big_ledger_cpu = ledger_cpu_time(big_root.handle.get()); }));
            b.push_back(median_ms(1, [&] { every = read_every_stat(sink); }));
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        big_ledger = a[a.size() / 2];
        loop = b[b.size() / 2];
    }
    terminate_descendants();
    if (have_big) {
        int code = 0;
        platform::wait_process_exit(big_root.handle.get(), 30, code);
    }
    // Its orphaned children go with their keeper; the rest below starts on a system without them.
    for (int tries = 0; tries < 300; ++tries) {
        std::vector<uint32_t> left;
        list_descendants(platform::current_process_id(), left);
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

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
    if (have_tree) grow_tree(tree_root.id, 9, tree_ids);
    std::vector<uint32_t> ids;
    list_descendants(platform::current_process_id(), ids);
    PROCESS_TABLE table;
    snapshot_processes(table);
    size_t keepers = 0;
    for (const auto& p : table)
        if (platform::is_keeper_process(p.first)) ++keepers;
    std::printf("processes on the system: %zu (%zu of them keepers of this benchmark's children), descendants of "
                "this process: %zu\n",
                table.size(), keepers, ids.size());

    std::vector<platform::SYSTEM_PROCESS> raw;
    double listing = median_ms(rounds, [&] { (void)platform::list_system_processes(raw); });
    double descendants = median_ms(rounds, [&] { list_descendants(platform::current_process_id(), ids); });
    double cpu = 0;
    double tree = median_ms(rounds, [&] { cpu = tree_cpu_time(platform::current_process_id()); });
    double tree_cpu = 0, ledger_cpu = 0;
    double old_walk = have_tree ? median_ms(rounds, [&] { tree_cpu = tree_cpu_time(tree_root.id); }) : 0;
    double ledger = have_tree ? median_ms(quick ? 21 : 101, [&] { ledger_cpu = ledger_cpu_time(tree_root.handle.get()); }) : 0;
    bool ps_ran = true;
    uint64_t small_sink = 0;
    size_t small_every = 0;
    const double small_loop = median_ms(rounds, [&] { small_every = read_every_stat(small_sink); });
    double ps = median_ms(quick ? 5 : 7, [&] { ps_ran = run_quietly("ps -e -o pid,ppid,time") && ps_ran; });

    std::printf("process list alone     median %8.2f ms\n", listing);
    std::printf("list_descendants       median %8.2f ms\n", descendants);
    std::printf("tree_cpu_time          median %8.2f ms  (%.2f CPU s)\n", tree, cpu);
    if (have_tree) {
        std::printf("tree of %zu processes: old walk (tree_cpu_time)   median %8.3f ms  (%.2f CPU s)\n",
                    tree_ids.size() + 1, old_walk, tree_cpu);
        std::printf("tree of %zu processes: ledger (ledger_cpu_time)   median %8.3f ms  (%.2f CPU s, target < 1 ms)\n",
                    tree_ids.size() + 1, ledger, ledger_cpu);
        std::printf("ledger against the old walk: %.1fx faster\n", old_walk / ledger);
        std::printf("the same against the plain loop over all %zu processes of /proc (median %.2f ms): x%.4f\n",
                    small_every, small_loop, ledger / small_loop);
        // A ledger that walked the whole system again would cost about what the loop costs.
        guard_line("ledger_small_tree", "stat_loop_all_processes", ledger / small_loop, 0.05, false);
    } else {
        std::printf("the 10-process tree could not be started\n");
    }
    if (have_big) {
        std::printf("tree of %zu processes among %zu on the system: ledger (ledger_cpu_time) median %8.2f ms  (%.2f "
                    "CPU s)\n",
                    big_ids.size() + 1, system_then, big_ledger, big_ledger_cpu);
        std::printf("plain loop over the stat files of all %zu processes of /proc: median %8.2f ms\n", every, loop);
        std::printf("ledger of the 2,000-process tree against the loop: x%.2f (target at most x1.0)\n",
                    big_ledger / loop);
        guard_line("ledger_big_tree", "stat_loop_all_processes", big_ledger / loop, 1.0, false);
    } else {
        std::printf("the 2,000-process tree could not be started\n");
    }
    if (ps_ran) {
        std::printf("ps -e -o pid,ppid,time median %8.2f ms\n", ps);
        std::printf("speed-up over ps: list_descendants %.1fx, tree_cpu_time %.1fx (target >= 5x)\n", ps / descendants,
                    ps / tree);
        guard_line("list_descendants", "ps", ps / descendants, 5, true);
        guard_line("tree_cpu_time", "ps", ps / tree, 5, true);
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
