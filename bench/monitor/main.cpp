// bench_monitor: what the supervisor costs the volunteer while its task sleeps. The real program runs under a
// simulated client for a minute or more, beside the same supervisor built to sleep whole cycles and beside a plain
// parent that only waits for the same sleeping task (the least any watcher can cost), all three at once in one
// run. Linux: CPU time from each thread's schedstat and wakeups from its voluntary context switches, the main
// thread and the task's keeper apart; Windows (Wine): CPU time from the system's process list, the only source
// that reads other processes' times there. Goal on Linux: below 0.05 % of a core and at most 12 wakeups a second.
//
// bench_monitor [SECONDS]              the benchmark (default and least 60)
// bench_monitor --quick                a short form: 5 s, and one guard line per figure against the ticker
// bench_monitor --wait-for SECONDS [--tick]   the plain parent: starts the sleeping task and waits for its end;
//                                      with --tick a second thread also sleeps 100 ms at a time, doing nothing
//                                      else: the least a program that keeps the client's 100 ms tick can cost
#include "runtime/channel.h"
#include "slot_setup.h"

#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double WARM_UP_SECONDS = 3;

std::string bin_dir;
std::string suffix;

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& message);

std::string task_command_line(const std::string& pid_file, int seconds)
{
    return "\"" + bin_dir + "kalto_task" + suffix + "\" --pid-file " + pid_file + " --sleep " + std::to_string(seconds);
}

// The plain parent: the task started as the supervisor starts it, then one wait for its end.
int wait_for_main(int seconds, bool tick)
{
    if (tick) {
        std::thread([] {
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }).detach();
    }
    std::string line = task_command_line("task_pid", seconds);
    platform::PROCESS_SPEC spec;
    spec.command_line = line.c_str();
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) return 1;
    int code = 0;
    return platform::wait_process_exit(info.handle.get(), seconds + 60.0, code) == platform::PROCESS_ENDED ? 0 : 1;
}

// One watcher under measurement: a supervisor in a slot of its own with its client's segment, or the plain parent.
struct WATCHER {
    std::string name;
    std::string dir;  // the slot, or the plain parent's working folder
    platform::OWNED_SEGMENT segment;
    CONTROL_SEGMENT* channels = nullptr;
    platform::OWNED_PROCESS process;
    uint32_t pid = 0;
    bool reported = false;  // a status report has come
};

// Every watcher started, so that a run that fails half-way still leaves no process, slot or segment behind.
std::vector<WATCHER*> started;

// Ends the watchers (their tasks end with their keepers) and removes their slots and segments.
void clean_up()
{
    for (WATCHER* w : started) {
        if (w->process.valid()) {
            platform::terminate_process(w->process.get(), 1);
            int code = 0;
            platform::wait_process_exit(w->process.get(), 30, code);
        }
        w->segment.reset();
        std::error_code ec;
        for (int tries = 0; tries < 50 && !w->dir.empty() && fs::exists(w->dir, ec); ++tries) {
            fs::remove_all(w->dir, ec);
            if (ec) platform::sleep_milliseconds(100);
        }
    }
    started.clear();
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "bench_monitor: %s\n", message.c_str());
    clean_up();
    std::exit(1);
}

void start_supervisor(WATCHER& w, const std::string& program, int task_seconds)
{
    started.push_back(&w);
    std::string comm = "kalto_bench_monitor_" + std::to_string(platform::current_process_id()) + "_" + w.name;
    std::string error;
    if (!make_slot("", {}, w.dir, error)) fail(error);
    void* base = nullptr;
    std::string segment_name = "shm_" + comm;
    w.segment.reset(create_client_segment(segment_name, sizeof(CONTROL_SEGMENT), &base));
    if (!w.segment.valid()) fail("cannot create the segment " + segment_name);
    w.channels = static_cast<CONTROL_SEGMENT*>(base);
    std::string job = "<job_desc>\n<task>\n  <application>" + bin_dir + "kalto_task" + suffix +
        "</application>\n  <command_line>--pid-file task_pid --sleep " + std::to_string(task_seconds) +
        "</command_line>\n</task>\n</job_desc>\n";
    if (!write_whole_file(w.dir + "/init_data.xml", init_data_text("", comm, 0)) ||
        !write_whole_file(w.dir + "/job.xml", job))
        fail("cannot write the slot's files");
    std::string line = "\"" + program + "\"";
    platform::PROCESS_SPEC spec;
    spec.program = program.c_str();
    spec.command_line = line.c_str();
    spec.working_dir = w.dir.c_str();
    spec.idle_priority = false;
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) fail("cannot start " + program);
    w.process = std::move(info.handle);
    w.pid = info.id;
}

void start_plain_parent(WATCHER& w, const std::string& self, int task_seconds, bool tick)
{
    started.push_back(&w);
    std::string error;
    if (!make_slot("", {}, w.dir, error)) fail(error);
    std::string line = "\"" + self + "\" --wait-for " + std::to_string(task_seconds) + (tick ? " --tick" : "");
    platform::PROCESS_SPEC spec;
    spec.program = self.c_str();
    spec.command_line = line.c_str();
    spec.working_dir = w.dir.c_str();
    spec.idle_priority = false;
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) fail("cannot start the plain parent");
    w.process = std::move(info.handle);
    w.pid = info.id;
}

// What the client does for a supervisor: takes its reports, beats its heart once a second.
void serve(WATCHER& w, bool heartbeat)
{
    if (w.channels == nullptr) return;
    char message[CHANNEL_SIZE];
    if (channel_receive(w.channels->status, message)) w.reported = true;
    if (heartbeat) channel_send(w.channels->heartbeat, "<heartbeat/>");
}

// Serves the clients for `seconds`, ten looks a second.
void serve_for(std::vector<WATCHER*>& watchers, double seconds)
{
    const double until = now_seconds() + seconds;
    double next_heartbeat = 0;
    while (now_seconds() < until) {
        bool beat = now_seconds() >= next_heartbeat;
        if (beat) next_heartbeat = now_seconds() + 1;
        for (WATCHER* w : watchers) serve(*w, beat);
        platform::sleep_milliseconds(100);
    }
}

// One reading of a process: CPU seconds and wakeups, of all its threads and of its main thread alone.
struct READING {
    double cpu = 0, main_cpu = 0;
    long long wakeups = 0, main_wakeups = 0;
    bool threads = false;  // read thread by thread (Linux); otherwise only `cpu`, from the process list
};

std::string text_of(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long long field_after(const std::string& text, const char* key)
{
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + std::strlen(key));
}

READING read_process(uint32_t pid)
{
    READING r;
    if (platform::process_capabilities().proc_filesystem) {
        r.threads = true;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::string dir = entry.path().string();
            double cpu = static_cast<double>(std::atoll(text_of(dir + "/schedstat").c_str())) * 1e-9;
            long long wakeups = field_after(text_of(dir + "/status"), "voluntary_ctxt_switches:");
            r.cpu += cpu;
            r.wakeups += wakeups;
            if (entry.path().filename().string() == std::to_string(pid)) {
                r.main_cpu = cpu;
                r.main_wakeups = wakeups;
            }
        }
        return r;
    }
    std::vector<platform::SYSTEM_PROCESS> list;
    if (platform::list_system_processes(list) != 0) return r;
    for (const platform::SYSTEM_PROCESS& p : list)
        if (p.id == pid) r.cpu = static_cast<double>(p.user_time + p.kernel_time) * 1e-7;
    return r;
}

// The parent of a process, 0 when unknown.
uint32_t parent_of(uint32_t pid)
{
    std::vector<platform::SYSTEM_PROCESS> list;
    if (platform::list_system_processes(list) != 0) return 0;
    for (const platform::SYSTEM_PROCESS& p : list)
        if (p.id == pid) return p.parent_id;
    return 0;
}

uint32_t task_pid_in(const WATCHER& w)
{
    std::string text;
    if (!read_whole_file(w.dir + "/task_pid", text)) return 0;
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

struct FIGURE {
    READING before, after, keeper_before, keeper_after;
    uint32_t keeper = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) return 1;
    bin_dir = fs::path(self).parent_path().generic_string() + "/";
    suffix = fs::path(self).extension().string();
    if (argc >= 3 && std::strcmp(argv[1], "--wait-for") == 0)
        return wait_for_main(std::atoi(argv[2]), argc > 3 && std::strcmp(argv[3], "--tick") == 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int seconds = quick ? 5 : argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds < 60 && !quick) seconds = 60;
    const int task_seconds = seconds + 120;  // the task outlives the measurement by far

    WATCHER ours, theirs, plain, ticking;
    ours.name = "one_wait";
    theirs.name = "whole_cycles";
    plain.name = "plain";
    ticking.name = "ticking";
    start_supervisor(ours, bin_dir + "kalto_supervisor" + suffix, task_seconds);
    start_supervisor(theirs, bin_dir + "whole_cycles_supervisor" + suffix, task_seconds);
    start_plain_parent(plain, self, task_seconds, false);
    start_plain_parent(ticking, self, task_seconds, true);
    WATCHER* all[] = {&ours, &theirs, &plain, &ticking};
    constexpr int COUNT = 4;
    std::vector<WATCHER*> watchers(std::begin(all), std::end(all));

    // Until every task runs and both supervisors report, then a little longer, so start-up costs stay out.
    const double give_up = now_seconds() + 120;
    for (;;) {
        bool ready = ours.reported && theirs.reported;
        for (WATCHER* w : watchers) ready = ready && task_pid_in(*w) != 0;
        if (ready) break;
        if (now_seconds() > give_up) {
            std::string missing;
            for (WATCHER* w : watchers) {
                if (task_pid_in(*w) == 0) missing += " " + w->name + ": no task (" + w->dir + ")";
                if (w->channels != nullptr && !w->reported) missing += " " + w->name + ": no report";
            }
            fail("the watchers were not ready within 120 s:" + missing);
        }
        serve_for(watchers, 0.1);
    }
    serve_for(watchers, WARM_UP_SECONDS);

    FIGURE figures[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        figures[i].keeper = platform::process_capabilities().proc_filesystem ? parent_of(task_pid_in(*all[i])) : 0;
        figures[i].before = read_process(all[i]->pid);
        if (figures[i].keeper != 0) figures[i].keeper_before = read_process(figures[i].keeper);
    }
    const double start = now_seconds();
    serve_for(watchers, seconds);
    const double elapsed = now_seconds() - start;
    for (int i = 0; i < COUNT; ++i) {
        figures[i].after = read_process(all[i]->pid);
        if (figures[i].keeper != 0) figures[i].keeper_after = read_process(figures[i].keeper);
    }

    clean_up();

    std::string load = text_of("/proc/loadavg");
    std::printf("bench_monitor: four watchers of a sleeping task, side by side for %.1f s%s%s", elapsed,
                load.empty() ? "" : "; load average ", load.empty() ? "\n" : load.c_str());
    const char* names[COUNT] = {"supervisor, one wait", "supervisor, whole cycles", "plain waiting parent",
                                "plain parent, 100 ms ticker"};
    double percent[COUNT] = {0, 0, 0, 0}, rate[COUNT] = {0, 0, 0, 0};
    for (int i = 0; i < COUNT; ++i) {
        const FIGURE& f = figures[i];
        double cpu = f.after.cpu - f.before.cpu;
        percent[i] = 100.0 * cpu / elapsed;
        rate[i] = static_cast<double>(f.after.wakeups - f.before.wakeups) / elapsed;
        if (f.after.threads) {
            std::printf("%-28s CPU %8.4f s = %7.4f %% of a core | wakeups %6.2f/s, main thread %5.2f/s (CPU %.4f s)"
                        " | its task's keeper: %lld wakeups\n",
                        names[i], cpu, percent[i], rate[i],
                        static_cast<double>(f.after.main_wakeups - f.before.main_wakeups) / elapsed,
                        f.after.main_cpu - f.before.main_cpu, f.keeper_after.wakeups - f.keeper_before.wakeups);
        } else {
            std::printf("%-28s CPU %8.4f s = %7.4f %% of a core (wakeups are not readable here)\n", names[i], cpu,
                        percent[i]);
        }
    }
    std::printf("one wait against whole cycles: CPU x%.2f", percent[0] / percent[1]);
    if (figures[0].after.threads) std::printf(", wakeups x%.2f", rate[0] / rate[1]);
    std::printf("; above the plain parent: %+.4f %% of a core, above the 100 ms ticker: %+.4f %%\n",
                percent[0] - percent[2], percent[0] - percent[3]);
    std::printf("(goal on Linux: below 0.05 %% of a core and at most 12 wakeups a second)\n");
    // The guard's figures: the supervisor beside the least a program keeping the client's 100 ms tick costs, which
    // a loaded machine makes dearer alike. Twice its CPU and 12 wakeups a second against its 10.
    if (quick) {
        std::printf("figure: idle_cpu anchor: bare_100ms_ticker ratio: %.4f goal: 2 better: lower\n",
                    percent[0] / percent[3]);
        if (figures[0].after.threads)
            std::printf("figure: idle_wakeups anchor: bare_100ms_ticker ratio: %.4f goal: 1.2 better: lower\n",
                        rate[0] / rate[3]);
    }
    return 0;
}
