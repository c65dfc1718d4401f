// Parsing kalto_slot's command line.
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The event names parse_event() accepts, compared exactly and with case. The list in slot_usage()
// is separate text, so a name added here needs adding there as well.
const char* const EVENT_NAMES[] = {"suspend",           "resume", "quit",    "abort", "reread_app_info",
                                   "network_available", "vanish", "truncate"};

bool parse_seconds(const std::string& text, double& out)
{
    // strtod() reads nothing from an empty text and leaves `end` at its terminator, so without
    // this test "" would pass the check below as 0 seconds.
    if (text.empty()) return false;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    // The number must fill the whole text: "5s" stops at the 's' and is refused. strtod() also
    // accepts "inf" and "nan" and turns 1e999 into infinity, which isfinite() keeps out.
    if (*end != '\0' || !std::isfinite(v) || v < 0) return false;
    // `out` is written only on success, so a refused text leaves the caller's default as it was.
    out = v;
    return true;
}

bool parse_event(const std::string& text, SLOT_EVENT& out, std::string& error)
{
    // The split is at the first colon: "12.5:quit" gives the time 12.5 and the name "quit". A
    // second colon would stay in the name and fail the lookup below.
    size_t colon = text.find(':');
    // The missing colon has to be tested first, since substr() up to npos would hand the whole
    // text to parse_seconds(): a plain "5" would then pass as a time without a name.
    if (colon == std::string::npos || !parse_seconds(text.substr(0, colon), out.at)) {
        error = "--event wants SECONDS:NAME, not '" + text + "'";
        return false;
    }
    // `out` may be partly filled when the name turns out to be unknown; the caller drops the event
    // on false.
    out.name = text.substr(colon + 1);
    for (const char* name : EVENT_NAMES)
        if (out.name == name) return true;
    error = "unknown event '" + out.name + "' (see --help)";
    return false;
}

}  // namespace

bool parse_slot_options(int argc, char** argv, SLOT_OPTIONS& out, std::string& error)
{
    // Starts after the program name in argv[0]. The option loop, value() and the loop that
    // collects the program's words all move this one index on.
    int i = 1;
    // Takes the word after the option as its value and leaves `i` on it, so the loop's own ++i
    // then moves past it. The word is taken as it is, even with a leading dash: "--slot --json"
    // names a folder "--json".
    auto value = [&](const char* option, std::string& into) {
        if (i + 1 >= argc) {
            error = std::string(option) + " needs a value";
            return false;
        }
        into = argv[++i];
        return true;
    };
    // The checker runs nothing, so its words may come in any order: a word that is no option names the slot.
    bool checking = false;
    // This has to be known before the main loop, because "job --check" has its plain word first.
    // The scan ends at "--", so a program's own --check does not count when "--" stands before the
    // program.
    for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; ++k)
        checking = checking || std::strcmp(argv[k], "--check") == 0;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        // Steps over the "--" itself, so that the collecting loop below starts with the word after
        // it, even if that word begins with a dash.
        if (a == "--") {
            ++i;
            break;
        }
        // When checking, a plain word is set aside in `program` and option parsing goes on; how
        // many there may be is decided after the loop.
        if (checking && (a.empty() || a[0] != '-')) {
            out.program.push_back(a);
            continue;
        }
        // Otherwise the first plain word is the program, and what follows belongs to it: in "app
        // --timeout 5" the time-out is the application's argument, not ours.
        if (a.empty() || a[0] != '-') break;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--check") {
            out.check = true;
        } else if (a == "--json") {
            out.json = true;
        } else if (a == "--nthreads") {
            if (!value("--nthreads", out.nthreads)) return false;
        } else if (a == "--stand-in") {
            out.stand_in = true;
        } else if (a == "--slot") {
            if (!value("--slot", out.slot_dir)) return false;
        } else if (a == "--copy") {
            // Repeatable options read into `v` and append. Options whose value goes straight into
            // a string of `out` overwrite it, so the last one given wins.
            if (!value("--copy", v)) return false;
            out.copies.push_back(v);
        } else if (a == "--init-data") {
            if (!value("--init-data", out.init_template)) return false;
        } else if (a == "--no-init-data") {
            out.write_init_data = false;
        } else if (a == "--comm-name") {
            if (!value("--comm-name", out.comm_name)) return false;
        } else if (a == "--client-pid") {
            // This and --no-heartbeat set the same field, so the later of the two decides.
            out.watch = CLIENT_WATCH::CLIENT_PID;
        } else if (a == "--no-heartbeat") {
            out.watch = CLIENT_WATCH::NONE;
        } else if (a == "--status-log") {
            if (!value("--status-log", out.status_log)) return false;
        } else if (a == "--event") {
            if (!value("--event", v)) return false;
            // Events are kept in command-line order, not sorted by time.
            SLOT_EVENT e;
            if (!parse_event(v, e, error)) return false;
            out.events.push_back(e);
        } else if (a == "--events-after") {
            if (!value("--events-after", v)) return false;
            out.events_after.push_back(v);
        } else if (a == "--progress") {
            // Either progress option replaces the -1 that leaves the choice to main(), which then
            // asks whether standard output is a terminal. Given both, the later one holds.
            out.progress = 1;
        } else if (a == "--no-progress") {
            out.progress = 0;
        } else if (a == "--kill-at-fraction") {
            if (!value("--kill-at-fraction", v)) return false;
            // The rules for seconds serve here too: a finite number, zero or more. There is no
            // upper limit, so 1.5 is accepted, and the default of -1 cannot be written on the
            // command line.
            if (!parse_seconds(v, out.kill_at_fraction)) {
                error = "--kill-at-fraction wants a fraction, not '" + v + "'";
                return false;
            }
        } else if (a == "--timeout") {
            if (!value("--timeout", v)) return false;
            // An explicit 0 is accepted and equals the default, no time-out.
            if (!parse_seconds(v, out.timeout)) {
                error = "--timeout wants seconds, not '" + v + "'";
                return false;
            }
        } else {
            error = "unknown option '" + a + "' (see --help)";
            return false;
        }
    }
    // Reached after "--", after the first plain word, or with nothing left. When checking, words
    // after "--" join those already set aside, so the count below covers both.
    for (; i < argc; ++i) out.program.push_back(argv[i]);
    if (out.check) {
        // The slot is optional: the current directory without it.
        if (out.program.size() > 1) {
            error = "--check takes one slot directory or job file, not '" + out.program[0] + "' and '" +
                out.program[1] + "'";
            return false;
        }
        // Moves the single word to where main() reads the slot from. Without one, check_slot keeps
        // its default "."; `program` is emptied because a check runs nothing.
        if (!out.program.empty()) out.check_slot = out.program[0];
        out.program.clear();
    }
    // Only a real run needs a program. This comes after the --check block, which has emptied
    // `program`, so the exception for `check` is needed even when a slot was named.
    if (!out.help && !out.version && !out.check && !out.stand_in && out.program.empty()) {
        error = "no program to run (see --help)";
        return false;
    }
    return true;
}

const char* slot_usage()
{
    // The pieces join into one string, so each carries its own line end. The defaults and event
    // names in it are typed by hand: a change to SLOT_OPTIONS or the parser must be repeated here.
    return "usage: kalto_slot [options] [--] PROGRAM [ARGUMENTS...]\n"
           "       kalto_slot [options] JOB_FOLDER   (the folder copied into the slot, run by the kalto_supervisor\n"
           "                                          beside kalto_slot)\n"
           "       kalto_slot --check [--json] [--nthreads N] [--init-data FILE] [SLOT|JOB_FILE]\n"
           "\n"
           "Runs PROGRAM as the volunteer-computing client runs a job's application: in a slot directory with\n"
           "\"init_data.xml\" and a shared-memory segment, sending heartbeats and control messages and reading the\n"
           "status reports. Ends with the program's exit status.\n"
           "\n"
           "  --slot DIR         the slot directory, created when missing (default: a fresh folder under the\n"
           "                     temporary folder, kept afterwards)\n"
           "  --copy PATH        copy a file, or the contents of a folder, into the slot first (repeatable)\n"
           "  --init-data FILE   start \"init_data.xml\" from FILE; comm_obj_name and client_pid are filled in\n"
           "  --no-init-data     write no \"init_data.xml\" (the program runs in standalone mode)\n"
           "  --comm-name NAME   name the segment \"shm_NAME\" (default: unique per run)\n"
           "  --client-pid       send no heartbeats; client_pid names a stand-in process that 'vanish' ends\n"
           "  --no-heartbeat     send no heartbeats at all (client_pid 0)\n"
           "  --status-log FILE  append every status message, every event and the program's end, each as one JSON\n"
           "                     line with its time in seconds since the start\n"
           "  --event SEC:NAME   at SEC seconds after the start: suspend, resume, quit, abort, reread_app_info,\n"
           "                     network_available (sent on the control channel), or vanish (all client\n"
           "                     activity stops, as when the client crashes), or truncate (the segment is cut to\n"
           "                     0 bytes and no longer touched, as by a client gone wrong; POSIX only); repeatable\n"
           "  --events-after FILE  count the events' seconds from when FILE (in the slot) exists instead of from\n"
           "                     the start; repeatable: from when all of them exist\n"
           "  --progress         show the live progress line (default: when standard output is a terminal)\n"
           "  --no-progress      never show it\n"
           "  --kill-at-fraction F  kill the program the moment a status report of fraction F or more is\n"
           "                     read (a hard crash just after it), reading the channel without a pause\n"
           "  --timeout SEC      end the program after SEC seconds (default: wait for ever)\n"
           "  --check [SLOT|JOB_FILE]  run nothing: read the job file (SLOT's job.xml; default: the current\n"
           "                     folder's) with the supervisor's own code, list what would go wrong, each\n"
           "                     FILE:LINE:COLUMN: error|warning: ..., then each task as it would start and what\n"
           "                     the output patterns select now; the options may come in any order. Exit status\n"
           "                     0 nothing found, 1 errors (the job cannot run as written), 3 warnings only (it\n"
           "                     runs, but not as written), 2 a wrong command line or a missing slot or file\n"
           "  --nthreads N       with --check: the client's --nthreads, for $NTHREADS\n"
           "  --init-data FILE   with --check: take $PROJECT_DIR from FILE (default: the slot's init_data.xml)\n"
           "  --json             with --check: one JSON document instead, for every outcome\n"
           "  --version          the version of kalto_slot and, asked with its own --version, of the\n"
           "                     kalto_supervisor beside it\n"
           "  --help             this text\n"
           "  --stand-in         (used by --client-pid) be the stand-in client: wait until ended\n"
           "\n"
           "At the end kalto_slot prints the program's exit status, with what it means where the number hides it\n"
           "(\"killed by SIGSEGV (11)\", \"0xC0000005, access violation\"), a line when the finish marker is missing,\n"
           "and the marker files left in the slot (kalto_finish_called, kalto_temporary_exit). kalto_lockfile is no\n"
           "marker: it stays in the slot after every ending, by design, and is not listed.\n";
}
