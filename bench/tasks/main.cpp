// bench_tasks: what the supervisor adds to each of many short tasks. A job of N tasks of one tiny program
// (/bin/true) runs under the supervisor without a client (standalone) and with a client that reads every report
// at once, beside a plain serial parent that starts the same program N times, one after another, at the same
// priority; the figure is the difference per task. The three are taken in turn, each run's median shown.
//
// bench_tasks [--tasks N] [--runs R]   1,000 tasks, 5 runs each by default
#include "runtime/channel.h"
#include "slot_setup.h"

#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* PROGRAM = "/bin/true";
// Per task, the most the supervisor may add.
constexpr double GOAL_MS = 2.0;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "bench_tasks: %s\n", message.c_str());
    std::exit(1);
}

double since_ms(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The reference: the program started and waited for N times, as a plain parent runs a list of programs.
double serial_parent_ms(int tasks)
{
    const auto start = clock_type::now();
    for (int i = 0; i < tasks; ++i) {
        platform::PROCESS_SPEC spec;
        spec.program = PROGRAM;
        spec.command_line = PROGRAM;
        // The tasks' priority, so that a busy machine weighs on both alike.
        spec.idle_priority = true;
        spec.contained = false;
        platform::PROCESS_INFO info;
        if (platform::create_process(spec, info) != 0) fail(std::string("cannot start ") + PROGRAM);
        int code = 0;
        if (platform::wait_process_exit(info.handle.get(), 60, code) != platform::PROCESS_ENDED || code != 0)
            fail("the reference's program failed");
    }
    return since_ms(start);
}

std::string job_of(int tasks)
{
    std::string job = "<job_desc>\n";
    for (int i = 0; i < tasks; ++i) job += std::string("<task><application>") + PROGRAM + "</application></task>\n";
    return job + "</job_desc>\n";
}

// The whole job under the supervisor, from its start to its end; with `client`, a client that reads every report
// as soon as it comes and sends a heartbeat each second.
double supervisor_ms(const std::string& supervisor, int tasks, bool client, int run)
{
    const std::string comm = "kalto_bench_tasks_" + std::to_string(platform::current_process_id()) + "_" +
        std::to_string(run) + (client ? "c" : "s");
    std::string slot, error;
    if (!make_slot("", {}, slot, error)) fail(error);
    platform::OWNED_SEGMENT segment;
    CONTROL_SEGMENT* channels = nullptr;
    if (client) {
        void* base = nullptr;
        const std::string name = "shm_" + comm;
        segment.reset(create_client_segment(name, sizeof(CONTROL_SEGMENT), &base));
        if (!segment.valid()) fail("cannot create the segment " + name);
        channels = static_cast<CONTROL_SEGMENT*>(base);
        if (!write_whole_file(slot + "/init_data.xml", init_data_text("", comm, 0))) fail("cannot write init data");
    }
    if (!write_whole_file(slot + "/job.xml", job_of(tasks))) fail("cannot write job.xml");
    const std::string line = "\"" + supervisor + "\"";
    platform::PROCESS_SPEC spec;
    spec.program = supervisor.c_str();
    spec.command_line = line.c_str();
    spec.working_dir = slot.c_str();
    spec.idle_priority = false;
    const auto start = clock_type::now();
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) fail("cannot start " + supervisor);
    int code = 0;
    auto next_heartbeat = start;
    for (;;) {
        if (client) {
            char message[CHANNEL_SIZE];
            channel_receive(channels->status, message);
            if (clock_type::now() >= next_heartbeat) {
                channel_send(channels->heartbeat, "<heartbeat/>");
                next_heartbeat = clock_type::now() + std::chrono::seconds(1);
            }
            if (platform::process_exit_code(info.handle.get(), code) == platform::PROCESS_ENDED) break;
            platform::sleep_milliseconds(0);
        } else if (platform::wait_process_exit(info.handle.get(), 1.0, code) == platform::PROCESS_ENDED) {
            break;
        }
        if (since_ms(start) > 600000) fail("the supervisor did not end within ten minutes");
    }
    const double ms = since_ms(start);
    if (code != 0) fail("the supervisor ended with " + std::to_string(code) + "; its slot is kept: " + slot);
    std::error_code ec;
    fs::remove_all(slot, ec);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int tasks = 1000;
    int runs = 5;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tasks") == 0 && i + 1 < argc) {
            tasks = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            // The short form for the test run's guard: a tenth of the tasks, three runs, and the guard's lines.
            quick = true;
            tasks = 100;
            runs = 3;
        } else {
            fail(std::string("unknown word ") + argv[i] + " (bench_tasks [--tasks N] [--runs R] [--quick])");
        }
    }
    if (tasks < 1 || runs < 1) fail("--tasks and --runs want a number above 0");
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) fail("cannot find the own program");
    const std::string supervisor = (fs::path(self).parent_path() / "kalto_supervisor").string();

    std::vector<double> plain, alone, served;
    for (int run = 0; run < runs; ++run) {
        plain.push_back(serial_parent_ms(tasks));
        alone.push_back(supervisor_ms(supervisor, tasks, false, run));
        served.push_back(supervisor_ms(supervisor, tasks, true, run));
        std::printf("run %d: plain parent %.1f ms, supervisor alone %.1f ms, with a client %.1f ms\n", run + 1,
                    plain.back(), alone.back(), served.back());
    }
    const double reference = median(plain);
    const double per_task = reference / tasks;
    const double alone_extra = (median(alone) - reference) / tasks;
    const double served_extra = (median(served) - reference) / tasks;
    std::printf("%d tasks of %s, medians of %d runs\n", tasks, PROGRAM, runs);
    std::printf("plain serial parent:         %.3f ms a task\n", per_task);
    std::printf("supervisor without a client: %.3f ms a task, %.3f ms over the parent (goal <= %.1f ms)\n",
                median(alone) / tasks, alone_extra, GOAL_MS);
    std::printf("supervisor with a client:    %.3f ms a task, %.3f ms over the parent (goal <= %.1f ms)\n",
                median(served) / tasks, served_extra, GOAL_MS);
    if (quick) {
        std::printf("figure: task_end_overhead_ms_without_client anchor: plain_serial_parent ratio: %.3f goal: %.1f "
                    "better: lower\n", alone_extra, GOAL_MS);
        std::printf("figure: task_end_overhead_ms_with_client anchor: plain_serial_parent ratio: %.3f goal: %.1f "
                    "better: lower\n", served_extra, GOAL_MS);
    }
    return 0;
}
