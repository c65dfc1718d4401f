// The client's wishes as the runtime's flags show them, turned once per poll cycle into actions on the running
// task; the ending ones end the whole program.
#include "supervisor/flow.h"

#include "runtime/runtime.h"
#include "supervisor/ending.h"
#include "supervisor/task.h"

bool client_wants_end()
{
    RUNTIME_STATUS status{};
    kalto_read_status(status);
    return status.client_lost || status.quit_requested || status.abort_requested;
}

void poll_client_messages(TASK& task)
{
    RUNTIME_STATUS status{};
    kalto_read_status(status);
    if (status.client_lost || status.quit_requested || status.abort_requested) end_supervisor(ENDING::CLIENT_WISH, 0);
    if (status.is_suspended && !task.suspended) {
        task.suspend();
    } else if (!status.is_suspended && task.suspended) {
        task.resume();
    }
}
