// The debug-message list and its capture. The list is fixed storage, so the report reads it without allocating.
#include "diagnostics/message_monitor.h"

#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "diagnostics/thread_list.h"
#include "platform/clock.h"
#include "platform/crash.h"
#include "platform/debug_output.h"
#include "platform/mutex.h"
#include "support/text.h"
#include "support/time_helpers.h"

namespace {

// Keeps the latest debug messages in a fixed ring that one mutex guards. Init empties the ring and
// may start a capture, which is given diagnostics_add_message as its callback; that function can
// also be called directly, capture or not. Readers walk from first_message for message_count
// entries, wrapping at the array's end. Stop ends the capture before it empties the ring.
struct MESSAGE {
    double time;  // seconds since 1970
    char text[DIAG_MESSAGE_SIZE];
};

// Guards messages, first_message and message_count; capturing is used outside it, by init and
// stop.
platform::MUTEX message_monitor_sync;
MESSAGE messages[DIAG_MAX_MESSAGES];
int first_message = 0;  // the oldest, a ring of DIAG_MAX_MESSAGES
int message_count = 0;
bool capturing = false;

void on_capture_thread_start() { diagnostics_register_diagnostics_thread(); }

// Indexed from 0, while the writer's (month + 11) % 12 turns month 1 into 0 and month 12 into 11.
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int diagnostics_init_message_monitor()
{
    // Left uncreated, the mutex is made at its first lock instead.
    (void)message_monitor_sync.create();
    {
        // The inner block releases the lock before the capture starts, since the capture's
        // callback takes the same lock.
        platform::MUTEX_HOLD hold(message_monitor_sync);
        first_message = 0;
        message_count = 0;
    }
    uint32_t capture = 0;
    uint32_t type = 0;
    uint32_t size = sizeof capture;
    if (!diagnostics_registry_value("CaptureMessages", &type, &size, &capture)) capture = 0;
    if (capture == 0 || platform::debugger_attached()) return platform::DEBUG_CAPTURE_NOT_SUPPORTED;
    int rc = platform::debug_capture_start(on_capture_thread_start, diagnostics_add_message);
    // Remembered so that stop calls debug_capture_stop only after a successful start.
    capturing = rc == 0;
    return rc;
}

void diagnostics_stop_message_monitor()
{
    // Called before the lock is taken, so a callback waiting to add a message is not blocked by
    // this thread during the stop.
    if (capturing) platform::debug_capture_stop();
    capturing = false;
    platform::MUTEX_HOLD hold(message_monitor_sync);
    first_message = 0;
    message_count = 0;
}

void diagnostics_add_message(const char* text)
{
    platform::MUTEX_HOLD hold(message_monitor_sync);
    if (message_count == DIAG_MAX_MESSAGES) {
        first_message = (first_message + 1) % DIAG_MAX_MESSAGES;
        --message_count;
    }
    MESSAGE& m = messages[(first_message + message_count) % DIAG_MAX_MESSAGES];
    m.time = now_seconds();
    text_copy(m.text, text != nullptr ? text : "", sizeof m.text);
    ++message_count;
}

int diagnostics_message_count()
{
    platform::MUTEX_HOLD hold(message_monitor_sync);
    return message_count;
}

void diagnostics_newest_message(char* out, size_t len)
{
    platform::MUTEX_HOLD hold(message_monitor_sync);
    const char* text = message_count > 0 ? messages[(first_message + message_count - 1) % DIAG_MAX_MESSAGES].text : "";
    text_copy(out, text, len);
}

void diagnostics_write_messages(REPORT_WRITER& out)
{
    // Held for the whole dump, so that an arriving message cannot overwrite an entry while it is
    // printed.
    platform::MUTEX_HOLD hold(message_monitor_sync);
    for (int i = 0; i < message_count; ++i) {
        const MESSAGE& m = messages[(first_message + i) % DIAG_MAX_MESSAGES];
        platform::CRASH_TIME t;
        platform::crash_local_time_of(m.time, t);
        // The time as "%d-%b-%Y %H:%M:%S", formatted here because the C library's own may allocate.
        out.printf("[%02d-%s-%04d %02d:%02d:%02d] %s", t.day, month_names[(t.month + 11) % 12], t.year, t.hour,
                   t.minute, t.second, m.text);
    }
}
