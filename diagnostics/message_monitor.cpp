// The message monitor: what the capture thread hands over goes into a list of the last 50 messages, kept in place
// (no allocation) so that a crash report can print it whatever state the heap is in.
#include "diagnostics/messages.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "diagnostics/state.h"
#include "diagnostics/thread_list.h"
#include "platform/clock.h"
#include "platform/debug_capture.h"
#include "platform/mutex.h"
#include "support/clock.h"
#include "support/text.h"

namespace {

struct MESSAGE {
    double time = 0;
    char time_text[32] = {};
    char text[4096] = {};
};

// A ring: `first` is the oldest of `count` entries.
struct MESSAGE_LIST {
    platform::MUTEX sync;
    MESSAGE entries[DIAG_MESSAGE_LIMIT];
    int first = 0;
    int count = 0;
};

MESSAGE_LIST messages;

void format_time(double t, char* out, size_t size)
{
    std::tm local{};
    if (!platform::local_time(static_cast<int64_t>(std::floor(t)), local) ||
        std::strftime(out, size, "%d-%b-%Y %H:%M:%S", &local) == 0) {
        strlcpy(out, "localtime() failed", size);
    }
}

void capture_started() { diagnostics_register_diagnostics_thread(); }

void capture_message(const char* text)
{
    double now = now_seconds();
    platform::MUTEX_HOLD hold(messages.sync);
    int slot;
    if (messages.count < DIAG_MESSAGE_LIMIT) {
        slot = (messages.first + messages.count) % DIAG_MESSAGE_LIMIT;
        ++messages.count;
    } else {
        slot = messages.first;
        messages.first = (messages.first + 1) % DIAG_MESSAGE_LIMIT;
    }
    MESSAGE& entry = messages.entries[slot];
    entry.time = now;
    format_time(now, entry.time_text, sizeof entry.time_text);
    strlcpy(entry.text, text, sizeof entry.text);
}

void empty_list()
{
    messages.first = 0;
    messages.count = 0;
}

}  // namespace

int diagnostics_init_message_monitor()
{
    int rc = messages.sync.create();
    if (rc != 0) {
        fprintf(stderr, "diagnostics_init_message_monitor(): Creating hMessageMonitorSync failed, GLE %d\n", rc);
        return platform::DEBUG_CAPTURE_NOT_SUPPORTED;
    }
    platform::MUTEX_HOLD hold(messages.sync);
    empty_list();
    if (!diagnostics_registry_switch("CaptureMessages")) return platform::DEBUG_CAPTURE_NOT_SUPPORTED;
    platform::DEBUG_CAPTURE_HOOKS hooks;
    hooks.started = capture_started;
    hooks.message = capture_message;
    return platform::start_debug_capture(hooks);
}

void diagnostics_stop_message_monitor()
{
    platform::stop_debug_capture();
    platform::MUTEX_HOLD hold(messages.sync);
    empty_list();
}

void diagnostics_visit_debug_messages(void (*visit)(const char* time_text, const char* text, void* context),
                                      void* context)
{
    if (visit == nullptr) return;
    platform::MUTEX_HOLD hold(messages.sync);
    for (int i = 0; i < messages.count; ++i) {
        const MESSAGE& entry = messages.entries[(messages.first + i) % DIAG_MESSAGE_LIMIT];
        visit(entry.time_text, entry.text, context);
    }
}
