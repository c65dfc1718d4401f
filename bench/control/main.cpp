// Benchmark of the supervisor's responsiveness as the client feels it: the real supervisor in a slot, driven by a
// simulated client that reads the status channel at once, with a spinning task whose progress shows in a shared
// board. Measured from the client's write: suspend until the task stands still, resume until it moves again, quit
// until the supervisor is gone; and, in jobs of short tasks, a task's end until the next one runs and the last
// task's end until the supervisor's exit. Every figure is measured beside the same supervisor built to sleep
// whole cycles, in the same run, the two builds' samples taken in turn so that a change in the machine's load
// falls on both alike.
//
// bench_control [--pairs N] [--slots DIR]   the benchmark: 100 suspends and 100 resumes per supervisor by default,
//                                          10 quits, jobs until 100 task ends and 10 job ends, in slots under the
//                                          temporary folder (or DIR: the checkpoint's flush to disk is part of a
//                                          task's end)
// bench_control --quick                   a short form: 6 suspends and resumes, 3 quits, one job of 4 tasks each,
//                                          and one guard line per figure against the whole-cycles build
// bench_control --spin BOARD I SECONDS     the task: spins, showing progress on BOARD, for SECONDS (0: for ever)
#include "runtime/channel.h"
#include "slot_setup.h"

#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int MAX_TASKS = 16;
int SHORT_TASKS = 10;
constexpr double SHORT_TASK_SECONDS = 0.2;
int QUITS = 10;
size_t TASK_ENDS = 100;
size_t JOB_ENDS = 10;
bool quick = false;
constexpr double STILL_SECONDS = 0.25;  // no progress for this long: the task stands still
constexpr double GIVE_UP_SECONDS = 10;  // a wish not met within this counts as failed

// What the task shows the benchmark, in a segment of its own.
struct BOARD {
    std::atomic<unsigned> progress;
    std::atomic<long long> started_us[MAX_TASKS];
    std::atomic<long long> ended_us[MAX_TASKS];
};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the board is shared between processes");

long long now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds(long long us) { return static_cast<double>(us) / 1e6; }

int spin_main(const char* board_name, int index, double run_seconds)
{
    void* base = nullptr;
    size_t size = 0;
    platform::OWNED_SEGMENT segment(platform::shm_attach(board_name, &base, &size));
    if (!segment.valid() || size < sizeof(BOARD) || index < 0 || index >= MAX_TASKS) return 3;
    BOARD& board = *static_cast<BOARD*>(base);
    const long long start = now_us();
    board.started_us[index].store(start);
    const long long end = run_seconds > 0 ? start + static_cast<long long>(run_seconds * 1e6) : 0;
    for (unsigned n = 0;; ++n) {
        board.progress.store(n, std::memory_order_relaxed);
        if ((n & 1023) == 0 && end != 0 && now_us() >= end) break;
    }
    board.ended_us[index].store(now_us());
    return 0;
}

// The simulated client of one supervisor run: reads every status report at once, beats its heart every second.
class CLIENT {
public:
    CLIENT(const std::string& supervisor, const std::string& job_xml, BOARD* board) : board_(board)
    {
        comm_ = "kalto_bench_" + std::to_string(platform::current_process_id()) + "_" + std::to_string(now_us());
        std::string error;
        if (!make_slot(slots_parent.empty() ? "" : slots_parent + "/" + comm_, {}, slot_, error)) fail(error);
        void* base = nullptr;
        std::string name = "shm_" + comm_;
        segment_.reset(create_client_segment(name, sizeof(CONTROL_SEGMENT), &base));
        if (!segment_.valid()) fail("cannot create the segment " + name);
        channels_ = static_cast<CONTROL_SEGMENT*>(base);
        if (!write_whole_file(slot_ + "/init_data.xml", init_data_text("", comm_, 0)) ||
            !write_whole_file(slot_ + "/job.xml", job_xml))
            fail("cannot write the slot's files");
        std::string line = "\"" + supervisor + "\"";
        platform::PROCESS_SPEC spec;
        spec.program = supervisor.c_str();
        spec.command_line = line.c_str();
        spec.working_dir = slot_.c_str();
        spec.idle_priority = false;
        platform::PROCESS_INFO info;
        spawned_us_ = now_us();
        if (platform::create_process(spec, info) != 0) fail("cannot start " + supervisor);
        process_ = std::move(info.handle);
        started_us_ = now_us();
    }
    ~CLIENT()
    {
        if (!gone_) {
            platform::terminate_process(process_.get(), 1);
            int code = 0;
            platform::wait_process_exit(process_.get(), 10, code);
        }
        std::error_code ec;
        fs::remove_all(slot_, ec);
    }

    // Another supervisor's client that is served at every look of this one, so that it keeps its client while
    // this one is measured.
    void serve_beside(CLIENT* other) { beside_ = other; }

    // One look at everything (and at the client beside); true while the supervisor runs.
    bool service()
    {
        if (beside_ != nullptr) beside_->look();
        return look();
    }
    void pause(double s)
    {
        const long long until = now_us() + static_cast<long long>(s * 1e6);
        while (now_us() < until && service()) platform::sleep_milliseconds(1);
    }
    // The client's own look: the status read, the heartbeat, the supervisor's end.
    bool look()
    {
        if (gone_) return false;
        char message[CHANNEL_SIZE];
        channel_receive(channels_->status, message);
        long long now = now_us();
        if (now >= next_heartbeat_us_) {
            channel_send(channels_->heartbeat, "<heartbeat/>");
            next_heartbeat_us_ = now + 1000000;
        }
        int code = 0;
        if (platform::process_exit_code(process_.get(), code) == platform::PROCESS_ENDED) {
            gone_ = true;
            exit_us_ = now_us();
            exit_code_ = code;
        }
        return !gone_;
    }
    // Sends a control message as soon as the channel is free; the moment of the write, or -1 when the supervisor
    // is gone or leaves the channel full (a supervisor that has ended never empties it).
    long long send(const char* message)
    {
        const long long start = now_us();
        while (!channel_send(channels_->control, message)) {
            if (!service() || seconds(now_us() - start) > GIVE_UP_SECONDS) return -1;
            platform::sleep_milliseconds(1);
        }
        return now_us();
    }
    // Waits for the task to stand still, and `extra` seconds more; seconds from `written` to its last move.
    double stopped_after(long long written, double extra)
    {
        if (written < 0) return NAN;
        unsigned last = board_->progress.load();
        long long last_move = now_us();
        for (;;) {
            if (!service()) return NAN;
            long long now = now_us();
            unsigned v = board_->progress.load();
            if (v != last) {
                last = v;
                last_move = now;
            }
            if (seconds(now - last_move) >= STILL_SECONDS + extra) return std::max(0.0, seconds(last_move - written));
            if (seconds(now - written) > GIVE_UP_SECONDS) return NAN;
            platform::sleep_milliseconds(1);
        }
    }
    // Seconds from `written` until the task moves again.
    double running_after(long long written)
    {
        if (written < 0) return NAN;
        unsigned first = board_->progress.load();
        for (;;) {
            if (!service()) return NAN;
            long long now = now_us();
            if (board_->progress.load() != first) return seconds(now - written);
            if (seconds(now - written) > GIVE_UP_SECONDS) return NAN;
            platform::sleep_milliseconds(1);
        }
    }
    // Waits for the supervisor's end; false when it outlives the limit.
    bool wait_exit(double limit)
    {
        const long long until = now_us() + static_cast<long long>(limit * 1e6);
        while (service()) {
            if (now_us() > until) return false;
            platform::sleep_milliseconds(1);
        }
        return true;
    }
    long long started_us() const { return started_us_; }
    long long spawned_us() const { return spawned_us_; }  // just before the supervisor was started
    long long exit_us() const { return exit_us_; }
    int exit_code() const { return exit_code_; }

    static std::string slots_parent;  // where the slots go; empty: the temporary folder

private:
    [[noreturn]] static void fail(const std::string& message)
    {
        std::fprintf(stderr, "bench_control: %s\n", message.c_str());
        std::exit(1);
    }

    BOARD* board_;
    CLIENT* beside_ = nullptr;
    std::string slot_;
    std::string comm_;
    platform::OWNED_SEGMENT segment_;
    CONTROL_SEGMENT* channels_ = nullptr;
    platform::OWNED_PROCESS process_;
    long long started_us_ = 0;
    long long spawned_us_ = 0;
    long long next_heartbeat_us_ = 0;
    long long exit_us_ = 0;
    int exit_code_ = 0;
    bool gone_ = false;
};

std::string CLIENT::slots_parent;

std::string task_element(const std::string& self, const std::string& board, int index, double run_seconds)
{
    char words[512];
    std::snprintf(words, sizeof words, "--spin %s %d %.3f", board.c_str(), index, run_seconds);
    return "<task>\n  <application>" + self + "</application>\n  <command_line>" + words + "</command_line>\n</task>\n";
}

struct FIGURES {
    std::vector<double> suspend, resume, quit, task_end, finish, job, start;
    int failed = 0;
};

// One build under test: its program, the board its tasks show their progress on, and what was measured.
struct BUILD {
    std::string supervisor;
    std::string board_name;
    BOARD* board = nullptr;
    FIGURES figures;
};

std::string spinning_job(const std::string& self, const BUILD& build)
{
    return "<job_desc>\n" + task_element(self, build.board_name, 0, 0) + "</job_desc>\n";
}

// Waits until the spinning task of a fresh supervisor has shown progress; false when it never did.
bool task_running(CLIENT& client, BOARD& board)
{
    const long long start = now_us();
    while (board.started_us[0].load() < client.started_us()) {
        if (!client.service() || seconds(now_us() - start) > GIVE_UP_SECONDS) return false;
        platform::sleep_milliseconds(1);
    }
    return true;
}

// Suspends and resumes the spinning tasks of both builds in turn, `pairs` times each, at random moments.
void measure_suspensions(const std::string& self, BUILD (&builds)[2], int pairs, std::mt19937& random)
{
    std::uniform_real_distribution<double> before(0.05, 0.6), after(0.0, 0.3);
    for (BUILD& b : builds) b.board->started_us[0] = 0;
    CLIENT first(builds[0].supervisor, spinning_job(self, builds[0]), builds[0].board);
    CLIENT second(builds[1].supervisor, spinning_job(self, builds[1]), builds[1].board);
    first.serve_beside(&second);
    second.serve_beside(&first);
    CLIENT* clients[2] = {&first, &second};
    bool running[2] = {task_running(first, *builds[0].board), task_running(second, *builds[1].board)};
    for (int i = 0; i < pairs; ++i) {
        // Each build goes first every other round, so neither always follows the other's resumption.
        for (int k = 0; k < 2; ++k) {
            int which = (i + k) % 2;
            CLIENT& client = *clients[which];
            FIGURES& f = builds[which].figures;
            if (!running[which]) {
                ++f.failed;
                continue;
            }
            client.pause(before(random));
            double s = client.stopped_after(client.send("<suspend/>"), after(random));
            double r = client.running_after(client.send("<resume/>"));
            if (std::isnan(s) || std::isnan(r)) {
                ++f.failed;
                // A supervisor that has ended gives no more samples.
                if (!client.service()) running[which] = false;
                continue;
            }
            f.suspend.push_back(s);
            f.resume.push_back(r);
        }
    }
}

// Quits a fresh supervisor of each build in turn, at a random moment of a cycle.
void measure_quits(const std::string& self, BUILD (&builds)[2], std::mt19937& random)
{
    std::uniform_real_distribution<double> before(0.2, 1.2);
    for (int i = 0; i < QUITS; ++i) {
        for (int k = 0; k < 2; ++k) {
            BUILD& b = builds[(i + k) % 2];
            b.board->started_us[0] = 0;
            CLIENT client(b.supervisor, spinning_job(self, b), b.board);
            if (!task_running(client, *b.board)) {
                ++b.figures.failed;
                continue;
            }
            client.pause(before(random));
            long long written = client.send("<quit/>");
            if (written >= 0 && client.wait_exit(GIVE_UP_SECONDS)) {
                b.figures.quit.push_back(seconds(client.exit_us() - written));
            } else {
                ++b.figures.failed;
            }
        }
    }
}

// The start as a project's task feels it: from the supervisor's start until its first task runs, beside the same
// task started directly, the two in turn. The direct starts go into the reference build's figures.
void measure_starts(const std::string& self, BUILD (&builds)[2], int count)
{
    BUILD& b = builds[0];
    for (int i = 0; i < count; ++i) {
        b.board->started_us[0] = 0;
        {
            CLIENT client(b.supervisor, "<job_desc>\n" + task_element(self, b.board_name, 0, 0.01) + "</job_desc>\n",
                          b.board);
            if (client.wait_exit(SHORT_TASKS * 3 + 10) && client.exit_code() == 0 && b.board->started_us[0] > 0)
                b.figures.start.push_back(seconds(b.board->started_us[0] - client.spawned_us()));
            else
                ++b.figures.failed;
        }
        b.board->started_us[0] = 0;
        std::string line = "\"" + self + "\" --spin " + b.board_name + " 0 0.01";
        platform::PROCESS_SPEC spec;
        spec.program = self.c_str();
        spec.command_line = line.c_str();
        spec.idle_priority = false;
        platform::PROCESS_INFO info;
        const long long spawned = now_us();
        int code = -1;
        if (platform::create_process(spec, info) == 0 &&
            platform::wait_process_exit(info.handle.get(), GIVE_UP_SECONDS, code) == platform::PROCESS_ENDED &&
            code == 0 && b.board->started_us[0] > 0)
            builds[1].figures.start.push_back(seconds(b.board->started_us[0] - spawned));
        else
            ++builds[1].figures.failed;
    }
}

// Runs jobs of short tasks, one of each build in turn, until both have the task ends and job ends wanted.
void measure_task_ends(const std::string& self, BUILD (&builds)[2])
{
    auto enough = [](const FIGURES& f) { return f.task_end.size() >= TASK_ENDS && f.finish.size() >= JOB_ENDS; };
    for (int round = 0; !(enough(builds[0].figures) && enough(builds[1].figures)); ++round) {
        for (int k = 0; k < 2; ++k) {
            BUILD& b = builds[(round + k) % 2];
            FIGURES& f = b.figures;
            if (enough(f)) continue;
            // A build that keeps failing would keep the other waiting for ever.
            if (f.failed > 2 * static_cast<int>(JOB_ENDS)) return;
            for (int i = 0; i < MAX_TASKS; ++i) b.board->started_us[i] = b.board->ended_us[i] = 0;
            std::string job = "<job_desc>\n";
            for (int i = 0; i < SHORT_TASKS; ++i) job += task_element(self, b.board_name, i, SHORT_TASK_SECONDS);
            CLIENT client(b.supervisor, job + "</job_desc>\n", b.board);
            if (client.wait_exit(SHORT_TASKS * 3 + 10) && client.exit_code() == 0) {
                for (int i = 0; i + 1 < SHORT_TASKS; ++i)
                    f.task_end.push_back(seconds(b.board->started_us[i + 1] - b.board->ended_us[i]));
                f.finish.push_back(seconds(client.exit_us() - b.board->ended_us[SHORT_TASKS - 1]));
                f.job.push_back(seconds(client.exit_us() - client.started_us()));
            } else {
                ++f.failed;
            }
        }
    }
}

struct SPREAD {
    double median = NAN, p99 = NAN, max = NAN;
};

SPREAD spread(std::vector<double> v)
{
    SPREAD s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    // Nearest rank; below 100 samples that is the largest.
    size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(v.size())));
    s.p99 = v[std::max<size_t>(rank, 1) - 1];
    s.max = v.back();
    return s;
}

// `goal`: the ratio to the whole-cycles build that the target makes, printed for the test run's guard.
void row(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs, const char* target,
         double goal = 0)
{
    SPREAD a = spread(ours), b = spread(theirs);
    // The short form's few samples make its p99 the largest one, which a single moment of a loaded machine
    // decides; its guard holds the median to the goal instead, against the reference's largest, which its whole
    // cycle makes steady where its median falls anywhere within the cycle.
    if (quick && goal > 0) {
        std::string figure = std::string(what) + "_p50";
        std::replace(figure.begin(), figure.end(), ' ', '_');
        std::printf("figure: %s anchor: whole_cycles_p99 ratio: %.4f goal: %g better: lower\n", figure.c_str(),
                    a.median / b.p99, goal);
    }
    std::printf("%-9s early wake (%3zu): p50 %6.1f  p99 %6.1f  max %6.1f ms | whole cycles (%3zu): p50 %6.1f  p99 %6.1f"
                "  max %6.1f ms | p99 x%.3f%s\n",
                what, ours.size(), a.median * 1e3, a.p99 * 1e3, a.max * 1e3, theirs.size(), b.median * 1e3, b.p99 * 1e3,
                b.max * 1e3, a.p99 / b.p99, target);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--spin") == 0)
        return spin_main(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    int pairs = 100;
    if (argc == 2 && std::strcmp(argv[1], "--quick") == 0) {
        quick = true;
        pairs = 6;
        QUITS = 3;
        SHORT_TASKS = 4;
        TASK_ENDS = SHORT_TASKS - 1;
        JOB_ENDS = 1;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pairs") == 0) {
            pairs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--slots") == 0) {
            CLIENT::slots_parent = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: bench_control [--pairs N] [--slots DIR]\n");
            return 2;
        }
    }

    char own[4096];
    if (platform::own_program_path(own, sizeof own) != 0) return 1;
    const fs::path bin = fs::path(own).parent_path();
    const std::string suffix = fs::path(own).extension().string();
    const std::string shipped = (bin / ("kalto_supervisor" + suffix)).generic_string();
    const std::string reference = (bin / ("whole_cycles_supervisor" + suffix)).generic_string();

    BUILD builds[2];
    builds[0].supervisor = shipped;
    builds[1].supervisor = reference;
    platform::OWNED_SEGMENT segments[2];
    for (int i = 0; i < 2; ++i) {
        builds[i].board_name =
            "kalto_bench_board_" + std::to_string(platform::current_process_id()) + "_" + std::to_string(i);
        void* base = nullptr;
        segments[i].reset(create_client_segment(builds[i].board_name, sizeof(BOARD), &base));
        if (!segments[i].valid()) {
            std::fprintf(stderr, "bench_control: cannot create the board %s\n", builds[i].board_name.c_str());
            return 1;
        }
        builds[i].board = static_cast<BOARD*>(base);
    }

    std::mt19937 random(15);
    std::printf("bench_control: %d suspends and %d resumes at random moments per supervisor, %d quits, jobs of %d "
                "tasks of %.1f s until %zu task ends and %zu job ends; the two builds in turn\n",
                pairs, pairs, QUITS, SHORT_TASKS, SHORT_TASK_SECONDS, TASK_ENDS, JOB_ENDS);
    measure_suspensions(own, builds, pairs, random);
    measure_quits(own, builds, random);
    measure_task_ends(own, builds);
    measure_starts(own, builds, quick ? 7 : 21);
    const FIGURES& ours = builds[0].figures;
    const FIGURES& theirs = builds[1].figures;
    // The guard's goals: each target over what the whole-cycles build takes, about a second for the first four
    // (its cycle; 0.8 s from a task's end) and 2.8 s from the last task's end to its exit.
    row("suspend", ours.suspend, theirs.suspend, " (target p99 <= 200 ms)", 0.2);
    row("resume", ours.resume, theirs.resume, " (target p99 <= 200 ms)", 0.2);
    row("quit", ours.quit, theirs.quit, " (target <= 200 ms)", 0.2);
    row("task end", ours.task_end, theirs.task_end, " (a task's end until the next task runs; target <= 100 ms)",
        0.125);
    row("finish", ours.finish, theirs.finish, " (the last task's end until the exit; target < 500 ms)", 0.18);
    row("job", ours.job, theirs.job, " (a whole job of short tasks)");
    {
        // Against the task started directly, which the reference build's column holds here.
        SPREAD a = spread(ours.start), b = spread(theirs.start);
        std::printf("start     supervisor to its first task (%3zu): p50 %6.2f ms | the task started directly (%3zu): "
                    "p50 %6.2f ms | x%.2f (target at most x5)\n",
                    ours.start.size(), a.median * 1e3, theirs.start.size(), b.median * 1e3, a.median / b.median);
        if (quick)
            std::printf("figure: start anchor: direct_exec ratio: %.4f goal: 5 better: lower\n", a.median / b.median);
    }
    if (ours.failed + theirs.failed > 0)
        std::printf("failed measurements: %d early wake, %d whole cycles\n", ours.failed, theirs.failed);
    return ours.failed + theirs.failed > 0 ? 1 : 0;
}
