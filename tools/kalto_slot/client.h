// The simulated client's side of a running application: heartbeats, scripted events and the status channel.
#pragma once
#include "options.h"
#include "report.h"
#include "runtime/channel.h"

#include "platform/process.h"
#include "platform/shared_memory.h"

// What the client loop needs besides the options.
struct CLIENT_RUN {
    CONTROL_SEGMENT* segment = nullptr;
    platform::OWNED_SEGMENT shm;  // the segment's mapping, for the "truncate" event
    bool segment_cut = false;     // after "truncate": the segment is no longer touched
    platform::OWNED_PROCESS program;
    platform::OWNED_PROCESS stand_in;  // the client's stand-in, or none
    STATUS_LOG* log = nullptr;
    PROGRESS_LINE* progress = nullptr;
};

// Acts as the client until the program ends (or the time-out ends it). How the program ended (the slot is the
// current folder); *timed_out tells whether kalto_slot had to end it.
PROGRAM_END run_client(SLOT_OPTIONS& options, CLIENT_RUN& run, bool* timed_out);
