// POSIX backend of the crash report's system calls: the events, the raw write, the local time and the end of the
// process, and the crash-safe helpers the other parts share. The signal handlers are in crash_filter.cpp, the facts
// of the process and its threads in crash_facts.cpp, the modules, stacks and symbols in crash_symbols.cpp. Nothing
// on the crash path allocates or takes a lock of the C library.
#include "platform/crash.h"
#include "platform/clock.h"

#include "platform/posix/crash_internal.h"
#include "platform/posix/posix.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>

namespace platform {

namespace posix {

long clock_ticks = 100;
long utc_offset_seconds = 0;

pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void futex_wait_until(std::atomic<int>* word, int value, long long deadline)
{
    if (deadline < 0) {
        futex(word, FUTEX_WAIT_PRIVATE, value, nullptr);
        return;
    }
    long long left = deadline - monotonic_milliseconds();
    if (left <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(left / 1000);
    ts.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    futex(word, FUTEX_WAIT_PRIVATE, value, &ts);
}

size_t text_length(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

void copy_text(char* out, size_t len, const char* in, size_t n)
{
    if (len == 0) return;
    if (n >= len) n = len - 1;
    memcpy(out, in, n);
    out[n] = '\0';
}

}  // namespace posix

using posix::futex;
using posix::futex_wait_until;

namespace {

// Civil date of a day count since 1970-01-01 (the proleptic Gregorian calendar).
void civil_from_days(long long z, int& year, int& month, int& day)
{
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

}  // namespace

void crash_write(const char* text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void crash_local_time_of(double seconds, CRASH_TIME& out)
{
    long long t = static_cast<long long>(seconds) + posix::utc_offset_seconds;
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long rest = t - days * 86400;
    civil_from_days(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest % 3600 / 60);
    out.second = static_cast<int>(rest % 60);
}

void crash_local_time_now(CRASH_TIME& out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    crash_local_time_of(static_cast<double>(ts.tv_sec), out);
}

void crash_end_process(const CRASH_FACTS& facts, CRASH_END how, int status)
{
    if (how == CRASH_END::WITH_STATUS) _exit(status & 0xff);
    int sig = facts.signal_number;
    if (sig > 0) {
        // The signal's default action ends the whole process, so the parent sees the death by that signal.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(sig, &default_action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::syscall(SYS_tgkill, ::getpid(), posix::own_tid(), sig);
        // A signal whose default is to go on (none of ours) must still end the process.
    }
    _exit(128 + (sig > 0 ? sig : SIGABRT));
}

namespace {
// Signalled events bump it, so that one futex word serves any number of events and waits on two of them.
std::atomic<int> event_generation{0};
}  // namespace

int CRASH_EVENT::create() { return 0; }

void CRASH_EVENT::signal()
{
    state_.store(1);
    event_generation.fetch_add(1);
    futex(&event_generation, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool CRASH_EVENT::wait(int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? -1 : monotonic_milliseconds() + timeout_ms;
    for (;;) {
        int generation = event_generation.load();
        if (state_.exchange(0) == 1) return true;
        if (deadline >= 0 && monotonic_milliseconds() >= deadline) return false;
        futex_wait_until(&event_generation, generation, deadline);
    }
}

void CRASH_EVENT::close() { state_.store(0); }

CRASH_WAIT crash_wait_either(CRASH_EVENT& first, CRASH_EVENT& second, int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? -1 : monotonic_milliseconds() + timeout_ms;
    for (;;) {
        int generation = event_generation.load();
        if (first.state_.exchange(0) == 1) return CRASH_WAIT_FIRST;
        if (second.state_.exchange(0) == 1) return CRASH_WAIT_SECOND;
        if (deadline >= 0 && monotonic_milliseconds() >= deadline) return CRASH_WAIT_TIMEOUT;
        futex_wait_until(&event_generation, generation, deadline);
    }
}

}  // namespace platform
