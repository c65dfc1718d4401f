// How the supervisor ends: one helper, so that every ending keeps its exit status (support/exit_status.h names
// them) and ends what is left of the job's processes.
#pragma once

#include "support/text.h"

// The ways the supervisor ends. Each is one that the runtime or the C library offers; the helper only picks it.
enum class ENDING {
    FINISH,       // the runtime's finish: the client gets a last report, and status 0 leaves the finish marker
    EXIT,         // the ordinary exit: nothing reported, no marker; what is left of the job's processes ended first
    CLIENT_WISH,  // the client's quit or abort, or its loss: every descendant and the daemons ended first, then EXIT
};

// Ends the supervisor with `status` the way `how` says. Every ending of the supervisor comes through here.
[[noreturn]] void end_supervisor(ENDING how, int status);

// Ends the supervisor for the time being through the runtime's temporary exit: the client starts the job again
// after `delay` seconds (`reason` goes into the marker) and the status is 0. Only when the runtime cannot write
// its marker, which leaves the job unable to wait, the line of `format` is written (without the prefix) and the
// supervisor ends with EXIT and `status`.
[[noreturn]] void end_supervisor_later(int delay, const char* reason, int status, const char* format, ...)
    PRINTF_FORMAT(4, 5);
