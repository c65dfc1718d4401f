// The command line of kalto_slot.
#pragma once
#include <string>
#include <vector>

// How the simulated client shows that it lives.
enum class CLIENT_WATCH {
    HEARTBEAT,   // "<heartbeat/>" every second; client_pid 0
    CLIENT_PID,  // no heartbeats; client_pid names a stand-in process that "vanish" ends
    NONE,        // neither: the application finds the client gone after 30 seconds
};

// One scripted event: at `at` seconds after the start, send "<name/>" on the control channel, or, for "vanish",
// stop all client activity.
struct SLOT_EVENT {
    double at = 0;
    std::string name;
    bool done = false;
};

struct SLOT_OPTIONS {
    std::string slot_dir;             // empty: a fresh folder under the temporary folder
    std::vector<std::string> copies;  // files or folders copied into the slot first
    std::string init_template;        // init_data.xml to start from; empty: a minimal one
    bool write_init_data = true;
    std::string comm_name;  // the segment is "shm_" + this; empty: made unique
    CLIENT_WATCH watch = CLIENT_WATCH::HEARTBEAT;
    std::string status_log;  // JSON lines of every status message; empty: none
    std::vector<SLOT_EVENT> events;
    std::vector<std::string> events_after;  // files of the slot: the events' seconds count from when all exist
    int progress = -1;                      // 1 on, 0 off, -1 when standard output is a terminal
    double timeout = 0;                     // seconds until the program is ended; 0: never
    double kill_at_fraction = -1;           // the program is killed as soon as a report of this fraction comes
    std::vector<std::string> program;       // the program and its arguments
    bool help = false;
    bool version = false;
    bool check = false;            // check the slot's job.xml instead of running a program
    std::string check_slot = ".";  // the slot --check looks at
    std::string nthreads;          // --nthreads for --check
    bool json = false;             // --check prints JSON
    bool stand_in = false;         // internal: be the stand-in client process
};

// Parses argv into `out`. False with a message in `error` when the command line is wrong.
bool parse_slot_options(int argc, char** argv, SLOT_OPTIONS& out, std::string& error);

// The --help text.
const char* slot_usage();
