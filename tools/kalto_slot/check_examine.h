// What the job checker finds in a slot (kalto_slot --check), found by the supervisor's own code: the record of the
// examination, which the rendering (check_render.h) shows.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "check.h"

#include "client_data/init_data.h"
#include "supervisor/job.h"
#include "supervisor/task.h"
#include "support/xml.h"
#include "zip/kalto_zip.h"

// One task or daemon as its launch would start it.
struct PROGRAM_FINDING {
    const TASK* task = nullptr;
    std::string path;     // the program file; empty when its name does not fit
    std::string command;  // the process command line
    std::string state;    // "ok", "no <application>", "missing", "not executable", "name too long", "from an
                          // input archive", "interpreter fails"
    SCRIPT_LINE script;   // what its "#!" line names, when it has one
    std::string script_problem;  // why that interpreter cannot start; empty: it can
    bool runs = true;     // a restart would start it (tasks completed earlier are skipped)
};

// Everything the examination found, in the order the run would meet it.
struct CHECK_RESULT {
    JOB_RECORD job;          // what the reading gave
    APP_INIT_DATA init_data;  // the client's data the checker was given, or the slot's
    int load_result = 0;
    // Whether the whole job file was read and nothing in it refuses the job: only then do its archives count.
    bool job_read() const { return load_result == 0 && job.refusal == JOB_REFUSAL::NONE; }
    std::string file;  // the job file as the findings name it
    XML_FINDINGS findings;
    std::int32_t tasks_completed = 0;
    std::vector<PROGRAM_FINDING> daemons;
    std::vector<PROGRAM_FINDING> tasks;
    FILE_NAME_LIST selected;  // what the output patterns select now
    bool initial_list_present = false;
    std::set<std::string> archive_entries;  // names the input archives in the slot would unpack
    std::set<std::string> refused_archives;  // input archives the unpacking would refuse
    std::string stop;                       // the supervisor's message where it would stop; empty: it runs the job
    XML_FINDING stop_finding;               // the error it would stop at
};

// Reads the job in the current directory (or `job_file`, when not empty) and judges what the run would do with it,
// with the init data file `init_data` (empty: the slot's); starts and writes nothing. `r` may hold the thread count
// the client would pass.
void examine(const CHECK_OPTIONS& options, const std::string& job_file, const std::string& init_data, CHECK_RESULT& r);
// The checker's exit status for what it found: CHECK_ERRORS, CHECK_WARNINGS or CHECK_CLEAN.
int exit_status(const CHECK_RESULT& r);
