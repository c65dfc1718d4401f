// bench_monitor: the supervisor's own CPU use while it watches one sleeping task the way the main flow does (one
// check per second, the task's CPU time measured every tenth cycle). Target: below 0.1 % of one core.
// Usage: bench_monitor [SECONDS]   (default 60)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "supervisor/task.h"
#include "support/clock.h"
#include "support/process_control.h"

namespace {

double own_cpu()
{
    double seconds = 0;
    (void)platform::own_cpu_seconds(seconds);  // left at 0 when unreadable: the ratio shows it
    return seconds;
}

double wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv)
{
    int cycles = argc > 1 ? std::atoi(argv[1]) : 60;
    if (cycles <= 0) cycles = 60;
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) return 1;
    std::string bin(self);
    bin = bin.substr(0, bin.find_last_of("/\\") + 1);

    TASK task;
    task.application = bin + "kalto_task";
    task.command_line = "--sleep " + std::to_string(cycles + 30);
    task.fraction_done_filename = "bench_monitor_fraction.txt";
    task.checkpoint_filename = "bench_monitor_checkpoint.txt";
    if (task.launch(0, nullptr) != 0) return 1;

    double cpu_start = own_cpu();
    double wall_start = wall();
    double work = 0;  // wall time spent in the checks themselves, without the sleeps
    int status = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        double t = wall();
        if (task.check_exit(status)) {
            std::fprintf(stderr, "bench_monitor: the task ended early\n");
            return 1;
        }
        task.read_fraction_done();
        if (cycle % 10 == 0) task.measure_cpu_time();
        task.checkpoint_changed();
        work += wall() - t;
        sleep_seconds(1.0);
        task.running_seconds += 1;
    }
    double cpu = own_cpu() - cpu_start;
    double elapsed = wall() - wall_start;

    // For scale: what one measurement costs, since it walks every process of the system.
    double m_start = own_cpu();
    const int measurements = 20;
    for (int i = 0; i < measurements; ++i) task.measure_cpu_time();
    double per_measurement = (own_cpu() - m_start) / measurements;

    terminate_descendants();
    std::printf("watched one sleeping task for %.1f s in %d cycles\n", elapsed, cycles);
    std::printf("supervisor CPU: %.4f s = %.4f %% of one core (target below 0.1 %%)\n", cpu, 100.0 * cpu / elapsed);
    std::printf("time in the checks: %.2f ms per cycle; one CPU measurement: %.2f ms of CPU\n", 1000.0 * work / cycles,
                1000.0 * per_measurement);
    return 0;
}
