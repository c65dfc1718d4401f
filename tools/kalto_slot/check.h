// kalto_slot --check: what the supervisor would make of a slot's job.xml, found by the supervisor's own code and
// shown without running anything.
#pragma once
#include <string>

struct CHECK_OPTIONS {
    std::string slot_dir = ".";  // the slot that holds job.xml
    std::string init_data;       // init data to take $PROJECT_DIR from; empty: the slot's init_data.xml, if any
    std::string nthreads;        // the value of "--nthreads" the client would pass; empty: none
    bool json = false;           // one JSON document instead of the table
};

// Reads the job, prints the findings on standard output and returns the exit status: 0 when the supervisor would
// accept the job, 1 when it would stop on it, 2 when the slot cannot be entered. Standard error is taken over for
// the job's reading and is not given back.
int check_job(const CHECK_OPTIONS& options);
