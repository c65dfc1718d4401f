// kalto_runtime_app: an application of the runtime with scriptable behaviour, which stands in for the supervisor
// under kalto_slot: it starts the runtime with chosen options, works for some seconds reporting its progress,
// acts on the status flags as the supervisor does, and ends through the runtime's exits.
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "runtime/runtime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads the options into APP_OPTIONS, starts a child if asked, starts the runtime and then works
// in steps of one second until it ends through kalto_finish or kalto_exit_temporarily. Each pass
// of the loop reads the status first, then works, then reports, so a suspended pass neither works
// nor counts. With act_on_control off, act_on_flags and the loop answer quit, abort, a lost client
// and suspension; with it on, the loop leaves the flags alone. A wrong command line gives status
// 2, a failed start 1.
const char* const USAGE =
    "usage: kalto_runtime_app [options]\n"
    "  --on NAMES             turn these runtime options on (comma-separated field names of RUNTIME_OPTIONS)\n"
    "  --off NAMES            turn these off (the default set is the supervisor's: slot_owner, watch_client,\n"
    "                         read_control)\n"
    "  --seconds N            work for N seconds (default 3), one status report a second\n"
    "  --burn                 use the CPU while working instead of sleeping\n"
    "  --report CPU,CKPT,FD   report these figures instead of the own CPU time and progress\n"
    "  --critical FROM,LEN    hold a critical section from second FROM for LEN seconds, ended by a checkpoint\n"
    "  --settle MS            wait MS milliseconds after the work, before the ending (so that the client has\n"
    "                         taken the last report when kalto_finish makes its own)\n"
    "  --finish CODE          end through kalto_finish(CODE) (default 0)\n"
    "  --exit-temporarily D   end through kalto_exit_temporarily(D, reason)\n"
    "  --reason TEXT          the reason for --exit-temporarily (default: none)\n"
    "  --child PIDFILE        start kalto_task (beside this program) sleeping 120 s, and write its process id\n"
    "                         to PIDFILE, before the runtime starts\n"
    "  --help                 this text\n"
    "With act_on_control off it acts on the flags itself: quit, abort or a lost client end it with status 0.\n";

// The parsed command line, holding the defaults for options that are not given. The two pointers
// refer into argv, which lasts as long as the process, so nothing here is copied or freed.
struct APP_OPTIONS {
    RUNTIME_OPTIONS runtime{};
    int seconds = 3;
    bool burn = false;
    bool fixed_report = false;
    // CPU time, CPU time at the checkpoint and fraction done, in the order in which
    // kalto_send_status takes them.
    double report[3] = {0, 0, 0};
    // -1 means no critical section: step counts up from 0 and cannot equal it.
    int critical_from = -1;
    int critical_len = 0;
    int finish = 0;
    int settle_ms = 0;
    // Set by --exit-temporarily. It wins over finish, whatever the order of the two options.
    bool temporary = false;
    int delay = 0;
    const char* reason = nullptr;
    const char* child_pid_file = nullptr;
};

// Finds a field by its name through a table of member pointers, so set_options needs no branch per
// option. The result points into o; null means that the table has no such name. The match is
// exact, and a new field can be set from the command line once it has a row here.
int* option_field(RUNTIME_OPTIONS& o, const std::string& name)
{
    struct NAMED {
        const char* name;
        int RUNTIME_OPTIONS::*field;
    };
    static const NAMED fields[] = {
        {"keep_worker_priority", &RUNTIME_OPTIONS::keep_worker_priority},
        {"slot_owner", &RUNTIME_OPTIONS::slot_owner},
        {"watch_client", &RUNTIME_OPTIONS::watch_client},
        {"relay_trickle_up", &RUNTIME_OPTIONS::relay_trickle_up},
        {"relay_trickle_down", &RUNTIME_OPTIONS::relay_trickle_down},
        {"read_control", &RUNTIME_OPTIONS::read_control},
        {"auto_status", &RUNTIME_OPTIONS::auto_status},
        {"act_on_control", &RUNTIME_OPTIONS::act_on_control},
        {"suspend_all_threads", &RUNTIME_OPTIONS::suspend_all_threads},
        {"kill_descendants", &RUNTIME_OPTIONS::kill_descendants},
    };
    for (const NAMED& f : fields)
        if (name == f.name) return &(o.*f.field);
    return nullptr;
}

// Sets every field in a comma-separated list to value, from left to right. The first unknown name
// ends it with false while the names before it are already set; parse then rejects the whole
// command line.
bool set_options(RUNTIME_OPTIONS& o, const char* list, int value)
{
    std::string all = list;
    size_t from = 0;
    // The bound includes the end of the text, so an empty list or a trailing comma yields an empty
    // name, which is refused as unknown. For "slot_owner,read_control" the comma is at 10, the
    // next search starts at 11, and the last name leaves through the break.
    while (from <= all.size()) {
        size_t comma = all.find(',', from);
        std::string name = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        int* field = option_field(o, name);
        if (!field) {
            fprintf(stderr, "kalto_runtime_app: unknown option name '%s'\n", name.c_str());
            return false;
        }
        *field = value;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

// Applies the options from left to right over the three defaults, so a later one overrides an
// earlier one: "--off slot_owner --on slot_owner" leaves it on. False means the message is already
// printed or the value was malformed, and main then shows the usage.
bool parse(int argc, char** argv, APP_OPTIONS& o)
{
    o.runtime.slot_owner = 1;
    o.runtime.watch_client = 1;
    o.runtime.read_control = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The next word is the value whatever it looks like: "--reason --burn" sets the reason to
        // "--burn" and does not turn burning on.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help") {
            fputs(USAGE, stdout);
            exit(0);
        } else if (a == "--burn") {
            o.burn = true;
            // Has to leave before the value check and the ++i below, which would swallow the
            // option that follows.
            continue;
        }
        if (!v) {
            fprintf(stderr, "kalto_runtime_app: %s needs a value\n", a.c_str());
            return false;
        }
        ++i;
        if (a == "--on" || a == "--off") {
            if (!set_options(o.runtime, v, a == "--on" ? 1 : 0)) return false;
        } else if (a == "--seconds") {
            o.seconds = atoi(v);
        } else if (a == "--report") {
            // sscanf returns how many figures it converted, so "1,2" gives 2 and is refused.
            o.fixed_report = sscanf(v, "%lf,%lf,%lf", &o.report[0], &o.report[1], &o.report[2]) == 3;
            if (!o.fixed_report) return false;
        } else if (a == "--critical") {
            if (sscanf(v, "%d,%d", &o.critical_from, &o.critical_len) != 2) return false;
        } else if (a == "--settle") {
            o.settle_ms = atoi(v);
        } else if (a == "--finish") {
            o.finish = atoi(v);
        } else if (a == "--exit-temporarily") {
            o.temporary = true;
            o.delay = atoi(v);
        } else if (a == "--child") {
            o.child_pid_file = v;
        } else if (a == "--reason") {
            o.reason = v;
        } else {
            fprintf(stderr, "kalto_runtime_app: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// One second of work: sleeping, or spinning on the CPU.
void work_one_second(bool burn)
{
    if (!burn) {
        platform::sleep_milliseconds(1000);
        return;
    }
    long long end = platform::monotonic_milliseconds() + 1000;
    // volatile keeps the compiler from removing a loop whose result nobody reads.
    volatile double x = 1;
    while (platform::monotonic_milliseconds() < end)
        for (int i = 0; i < 10000; ++i) x = std::sqrt(x + i);
}

// What the supervisor does with the flags when the runtime leaves them to it.
void act_on_flags(const RUNTIME_STATUS& st, bool& was_suspended)
{
    if (st.quit_requested || st.abort_requested || st.client_lost) {
        fprintf(stderr, "kalto_runtime_app: %s, exiting\n",
                st.quit_requested        ? "quit requested"
                    : st.abort_requested ? "abort requested"
                                         : "client lost");
        fflush(stderr);
        // Ends the process on the spot: the remaining seconds, --settle and the chosen ending are
        // all skipped.
        exit(0);
    }
    // was_suspended remembers the last state seen, so a line is printed on a change and not at
    // every poll: the states 0, 1, 1, 0 give one "suspended" and one "resumed".
    if (st.is_suspended != (was_suspended ? 1 : 0)) {
        fprintf(stderr, "kalto_runtime_app: %s\n", st.is_suspended ? "suspended" : "resumed");
        was_suspended = st.is_suspended != 0;
    }
}

// Starts kalto_task from this program's folder as a long sleeper and records its id; a descendant for
// kill_descendants to find. False when it cannot be started.
bool start_child(const char* pid_file)
{
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) return false;
    std::string path = self;
    // Searching from the end leaves a folder of the same name higher up in the path alone.
    // Whatever follows the name, such as .exe, is kept by the replacement.
    size_t name = path.rfind("kalto_runtime_app");
    if (name == std::string::npos) return false;
    path.replace(name, strlen("kalto_runtime_app"), "kalto_task");
    // The quotes keep a path with spaces together as one word of the command line.
    std::string line = "\"" + path + "\" --sleep 120";
    platform::PROCESS_SPEC spec;
    spec.program = path.c_str();
    spec.command_line = line.c_str();
    spec.idle_priority = false;
    // Started as an application starts its own, so that only the runtime's kill_descendants ends it.
    spec.contained = false;
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) return false;
    FILE* f = fopen(pid_file, "w");
    if (!f) return false;
    fprintf(f, "%u\n", static_cast<unsigned>(info.id));
    fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    APP_OPTIONS o;
    if (!parse(argc, argv, o)) {
        fputs(USAGE, stderr);
        return 2;
    }
    // Comes before kalto_runtime_start, so the child already exists when the runtime comes up, and
    // a failure can still end in a plain return.
    if (o.child_pid_file && !start_child(o.child_pid_file)) {
        fprintf(stderr, "kalto_runtime_app: cannot start the child\n");
        return 1;
    }
    int rc = kalto_runtime_start(o.runtime);
    if (rc != 0) {
        fprintf(stderr, "kalto_runtime_app: kalto_runtime_start failed: %d\n", rc);
        return 1;
    }
    fprintf(stderr, "kalto_runtime_app: started\n");
    bool was_suspended = false;
    double checkpoint_cpu = 0;
    int step = 0;
    // step counts seconds worked, not seconds passed: a suspended pass leaves through continue
    // without raising it.
    while (step < o.seconds) {
        RUNTIME_STATUS st;
        kalto_read_status(st);
        // Like the supervisor, which holds a critical section only within one cycle, it polls outside of one.
        bool in_critical = o.critical_from >= 0 && step >= o.critical_from && step < o.critical_from + o.critical_len;
        if (!o.runtime.act_on_control && !in_critical) act_on_flags(st, was_suspended);
        if (st.is_suspended && !o.runtime.act_on_control) {
            platform::sleep_milliseconds(100);  // the work waits while the client wants it suspended
            continue;
        }
        // With "--critical 2,3" the section is entered before the work of step 2 and covers steps
        // 2, 3 and 4. Suspended passes have already left above, so it is entered once.
        if (step == o.critical_from) kalto_enter_critical();
        work_one_second(o.burn);
        ++step;
        // step has just been raised, so for "--critical 2,3" this holds when it reaches 5, after
        // the third second of the section. The CPU time noted here goes into all later reports.
        if (o.critical_from >= 0 && step == o.critical_from + o.critical_len) {
            checkpoint_cpu = own_cpu_time();
            kalto_checkpoint_done();
        }
        // With auto_status on the loop sends nothing, and --report has no effect. Otherwise the
        // fraction is taken after the step: of 3 seconds, the first report says 1/3 and the last
        // 1.
        if (!o.runtime.auto_status) {
            if (o.fixed_report)
                kalto_send_status(o.report[0], o.report[1], o.report[2]);
            else
                kalto_send_status(own_cpu_time(), checkpoint_cpu, static_cast<double>(step) / o.seconds);
        }
    }
    fprintf(stderr, "kalto_runtime_app: work done\n");
    platform::sleep_milliseconds(o.settle_ms);
    if (o.temporary) {
        // The lines after this call are reached just when the exit did not happen, so any return
        // is treated as a failure.
        int e = kalto_exit_temporarily(o.delay, o.reason);
        fprintf(stderr, "kalto_runtime_app: kalto_exit_temporarily failed: %d\n", e);
        return 1;
    }
    kalto_finish(o.finish);
}
