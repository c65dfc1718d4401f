// The client's wishes as the runtime's flags show them, turned once per poll cycle into actions on the running
// task; the ending ones end the whole program.
#include "supervisor/run.h"

#include "runtime/runtime.h"
#include "supervisor/ending.h"
#include "supervisor/task.h"
#include "support/exit_status.h"
#include "support/log.h"

#include "platform/process.h"
#include "platform/wake.h"

#include <atomic>

namespace {

// A hangup means the terminal or the session the client was started from has gone, and the client with it in all
// likelihood: the job ends as at the client's loss, the progress file kept.
std::atomic<int> hung_up{0};
platform::WAKE_SIGNAL* hangup_wake = nullptr;

void note_hangup()
{
    hung_up.store(1, std::memory_order_release);
    if (hangup_wake != nullptr) hangup_wake->raise();
}

}  // namespace

void watch_for_hangup()
{
    // Taken here, not in the handler: the first call may construct what it returns.
    hangup_wake = &kalto_status_wake();
    platform::handle_hangup(note_hangup);
}

bool client_wants_end()
{
    RUNTIME_STATUS status{};
    kalto_read_status(status);
    return status.client_lost || status.quit_requested || status.abort_requested ||
        hung_up.load(std::memory_order_acquire) != 0;
}

void poll_client_messages(TASK& task)
{
    RUNTIME_STATUS status{};
    kalto_read_status(status);
    if (hung_up.load(std::memory_order_acquire) != 0) {
        log_line("wrapper: SIGHUP: the client's terminal or session is gone; ending the job\n");
        end_supervisor(ENDING::CLIENT_WISH, EXIT_STATUS_DONE);
    }
    // Each wish is told as it is acted on: after a failure the project learns from stderr.txt what the client asked.
    if (status.client_lost || status.quit_requested || status.abort_requested) {
        if (status.client_lost) {
            log_line("wrapper: the client is gone; ending the job\n");
        } else if (status.quit_requested) {
            log_line("wrapper: quitting at the client's request\n");
        } else {
            log_line("wrapper: aborting at the client's request\n");
        }
        // The end comes here, wherever the flow meets the wish (also inside the wait of a poll cycle): a quit, an
        // abort or a lost client ends the job at once, and no caller has anything left to do first.
        end_supervisor(ENDING::CLIENT_WISH, EXIT_STATUS_DONE);
    }
    if (status.is_suspended && !task.suspended) {
        log_line("wrapper: suspending at the client's request\n");
        task.suspend();
    } else if (!status.is_suspended && task.suspended) {
        log_line("wrapper: resuming at the client's request\n");
        task.resume();
    }
}

void meet_new_client_wishes(TASK& task, unsigned& seen)
{
    // The count before the flags, so that a change between the two is met now or at the next look, never lost.
    unsigned now = kalto_status_changes();
    if (now == seen && hung_up.load(std::memory_order_acquire) == 0) return;
    seen = now;
    poll_client_messages(task);
}
