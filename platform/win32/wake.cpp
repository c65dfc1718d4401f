// The wake-up on Windows: a count of the raises beside an auto-reset event, so that one wait covers the event and a
// process handle together.
#include "platform/wake.h"

#include "platform/win32/win32.h"

#include <chrono>
#include <cmath>

namespace platform {

namespace {

HANDLE event_of(void* event) { return static_cast<HANDLE>(event); }

// Milliseconds of the performance counter: the tick count moves in steps of up to 16 ms, and a deadline taken
// from it could pass that much before its time.
double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Milliseconds until `deadline` (of now_ms), rounded up so that no wait ends before it.
DWORD milliseconds_until(double deadline)
{
    double left = deadline - now_ms();
    if (left <= 0) return 0;
    return static_cast<DWORD>(std::ceil(left));
}

}  // namespace

WAKE_SIGNAL::WAKE_SIGNAL() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

WAKE_SIGNAL::~WAKE_SIGNAL()
{
    if (event_ != nullptr) CloseHandle(event_of(event_));
}

void WAKE_SIGNAL::raise()
{
    count_.fetch_add(1, std::memory_order_acq_rel);
    if (event_ != nullptr) SetEvent(event_of(event_));
}

bool WAKE_SIGNAL::wait(unsigned seen, double seconds)
{
    const double deadline = now_ms() + (seconds > 0 ? seconds * 1000.0 : 0);
    for (;;) {
        if (raised() != seen) return true;
        DWORD ms = milliseconds_until(deadline);
        if (ms == 0) return false;
        // Without its event (creation failed) the wake is looked at ten times a second.
        if (event_ == nullptr) {
            Sleep(ms < 100 ? ms : 100);
            continue;
        }
        // The event may still be set by a raise the count already showed; the loop then looks again.
        WaitForSingleObject(event_of(event_), ms);
    }
}

PROCESS_STATE wait_process_exit_or_wake(PROCESS_HANDLE process, WAKE_SIGNAL& wake, unsigned seen,
                                        double timeout_seconds, int& code)
{
    const double deadline = now_ms() + (timeout_seconds > 0 ? timeout_seconds * 1000.0 : 0);
    // Every look at the handle is a call to the Wine server, which wakes this thread: the wait itself tells whether
    // the process has ended, and its code is read only then.
    for (;;) {
        if (wake.event_ == nullptr) {
            PROCESS_STATE state = process_exit_code(process, code);
            if (state != PROCESS_RUNNING) {
                if (state == PROCESS_UNKNOWN)
                    wake.wait(seen, static_cast<double>(milliseconds_until(deadline)) / 1000.0);
                return state;
            }
            DWORD ms = milliseconds_until(deadline);
            if (wake.raised() != seen || ms == 0) return state;
            wake.wait(seen, static_cast<double>(ms) / 1000.0);
            continue;
        }
        // A raise already seen still takes one look at the process, whose end goes first.
        const bool raised = wake.raised() != seen;
        const DWORD ms = raised ? 0 : milliseconds_until(deadline);
        HANDLE both[2] = {reinterpret_cast<HANDLE>(process), event_of(wake.event_)};
        const DWORD result = WaitForMultipleObjects(2, both, FALSE, ms);
        if (result == WAIT_OBJECT_0) {
            DWORD exit_code = 0;
            if (!GetExitCodeProcess(both[0], &exit_code)) return PROCESS_UNKNOWN;
            code = static_cast<int>(exit_code);
            return PROCESS_ENDED;
        }
        if (result == WAIT_TIMEOUT) {
            // A wait may end a little before its time; the rest is waited for.
            if (raised || milliseconds_until(deadline) == 0) return PROCESS_RUNNING;
            continue;
        }
        // The event may still be set by a raise the count already showed; the loop then looks again.
        if (result == WAIT_OBJECT_0 + 1) continue;
        // The wait failed: a handle that names no process is waited for as one that never ends.
        PROCESS_STATE state = process_exit_code(process, code);
        if (state == PROCESS_UNKNOWN) wake.wait(seen, static_cast<double>(milliseconds_until(deadline)) / 1000.0);
        if (state != PROCESS_RUNNING) return state;
        // A living process whose wait fails all the same: the wake alone, ten times a second.
        DWORD left = milliseconds_until(deadline);
        if (left == 0) return state;
        wake.wait(seen, static_cast<double>(left < 100 ? left : 100) / 1000.0);
    }
}

}  // namespace platform
