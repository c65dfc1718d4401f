// kalto_slot --check: what the supervisor would make of a slot's job.xml, found by the supervisor's own code and
// shown without running anything.
#pragma once
#include <string>

struct CHECK_OPTIONS {
    std::string target;      // the slot that holds job.xml, or a job file; empty: the current directory
    std::string init_data;   // init data to take $PROJECT_DIR from; empty: the slot's init_data.xml, if any
    std::string nthreads;    // the value of "--nthreads" the client would pass; empty: none
    bool json = false;       // one JSON document instead of the findings and the table
    std::string shown_file;  // how the findings name the job file; empty: as the target gives it
};

// The checker's exit statuses.
constexpr int CHECK_CLEAN = 0;     // nothing found: the job runs as written
constexpr int CHECK_ERRORS = 1;    // at least one error: the job cannot run as written
constexpr int CHECK_USAGE = 2;     // the command line is wrong, or the slot or a named file does not exist
constexpr int CHECK_WARNINGS = 3;  // warnings only: the job runs, but not as written

// Reads the job into `out` (the findings, compiler style, then what would run; or one JSON document) and returns
// the exit status. It works in the slot directory and leaves the process there; nothing in the slot changes.
int check_job_text(const CHECK_OPTIONS& options, std::string& out);
// The same, printed on standard output.
int check_job(const CHECK_OPTIONS& options);
// A usage error as the checker reports it: one line, or with `json` one JSON document.
std::string check_usage_error(const std::string& message, bool json);
