// The supervisor's one place to end. It does not run at crash time: a crash ends through the diagnostics, which
// write their report from buffers prepared at start-up.
#include "supervisor/ending.h"

#include "runtime/runtime.h"
#include "supervisor/confinement.h"
#include "supervisor/job.h"
#include "supervisor/task.h"
#include "support/log.h"
#include "support/process_control.h"
#include "support/time_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void end_supervisor(ENDING how, int status)
{
    switch (how) {
    case ENDING::FINISH:
        // The job is over: its tasks' temporary files go (a temporary exit keeps them for the next start).
        remove_private_temp();
        kalto_finish(status);
    case ENDING::CLIENT_WISH:
        // Nothing is reported and no checkpoint written: a restart goes on from the last supervisor checkpoint.
        mark_daemons_ending();
        terminate_descendants();
        stop_daemons();
        std::fflush(nullptr);
        std::exit(status);
    case ENDING::EXIT: break;
    }
    // No ending leaves a process of the job behind, also the orphans of a task whose keeper was killed.
    terminate_descendants();
    std::exit(status);
}

void end_supervisor_later(int delay, const char* reason, int status, const char* format, ...)
{
    (void)kalto_exit_temporarily(delay, reason);
    va_list args;
    va_start(args, format);
    log_bare_vline(format, args);
    va_end(args);
    end_supervisor(ENDING::EXIT, status);
}
