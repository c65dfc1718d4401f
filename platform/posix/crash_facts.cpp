// The facts of the process and its threads for a crash report on POSIX, read from the Linux /proc files with raw
// system calls (opendir and stdio allocate): the I/O and memory counters, and each thread's state, times and
// priority in the terms the report gives them on Windows.
#include "platform/crash.h"

#include "platform/posix/crash_internal.h"
#include "platform/posix/posix.h"
#include "platform/posix/proc_stat.h"

#include <cstring>
#include <sys/syscall.h>

namespace platform {

using posix::copy_text;
using posix::text_length;

namespace {

// Reads a whole (small) file with raw calls into buf, terminated. Its length, or -1.
long read_small_file(const char* path, char* buf, size_t len)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t used = 0;
    while (used + 1 < len) {
        ssize_t n = ::read(fd, buf + used, len - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    buf[used] = '\0';
    return static_cast<long>(used);
}

uint64_t parse_unsigned(const char*& p)
{
    uint64_t v = 0;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    return v;
}

int64_t parse_signed(const char*& p)
{
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (negative) ++p;
    int64_t v = static_cast<int64_t>(parse_unsigned(p));
    return negative ? -v : v;
}

// The number after "key" at the start of a line of text (as in "VmRSS:\t  1234 kB"); 0 when missing.
uint64_t value_after(const char* text, const char* key)
{
    size_t n = text_length(key);
    for (const char* line = text; *line != '\0';) {
        if (strncmp(line, key, n) == 0) {
            const char* p = line + n;
            return parse_unsigned(p);
        }
        const char* next = strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
    return 0;
}

void format_decimal(char* out, unsigned long v)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

// The tids of /proc/self/task (opendir allocates).
int list_task_ids(uint32_t* out, int max)
{
    int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    alignas(8) static char entries[8192];
    int count = 0;
    posix::for_each_numbered_entry(fd, entries, sizeof entries, [&](const char* name) {
        if (count < max) out[count++] = static_cast<uint32_t>(parse_unsigned(name));
    });
    ::close(fd);
    return count;
}

// The fields of a stat line after the command's closing parenthesis, which may itself hold blanks and ')'.
const char* after_command(const char* stat)
{
    const char* close = nullptr;
    for (const char* p = stat; *p != '\0'; ++p)
        if (*p == ')') close = p;
    return close != nullptr ? close + 1 : stat;
}

// Field `n` (1-based, as proc(5) numbers them) of a stat line; the text from there.
const char* stat_field(const char* stat, int n)
{
    const char* p = after_command(stat);  // field 3 follows
    int field = 3;
    while (*p == ' ') ++p;
    while (field < n && *p != '\0') {
        while (*p != ' ' && *p != '\0') ++p;
        while (*p == ' ') ++p;
        ++field;
    }
    return p;
}

int priority_of_nice(int64_t nice, uint64_t policy)
{
    if (policy == 5) return -15;  // SCHED_IDLE, as a lowered thread runs
    if (nice >= 19) return -15;
    if (nice > 5) return -2;
    if (nice > 0) return -1;
    if (nice == 0) return 0;
    if (nice >= -5) return 1;
    if (nice > -20) return 2;
    return 15;
}

void describe_task(uint32_t tid, CRASH_THREAD_FACTS& out)
{
    out = CRASH_THREAD_FACTS();
    out.thread_id = tid;
    char path[64] = "/proc/self/task/";
    format_decimal(path + text_length(path), tid);
    size_t at = text_length(path);
    copy_text(path + at, sizeof path - at, "/stat", 5);
    char stat[1024];
    if (read_small_file(path, stat, sizeof stat) <= 0) return;
    const char* p = stat_field(stat, 3);
    char state = *p;
    // Linux's states in the Windows terms the report names: running, waiting (for what, as near as it goes),
    // ended.
    switch (state) {
    case 'R': out.state = 2; break;
    case 'S':
    case 'I': out.state = 5, out.wait_reason = 6; break;  // UserRequest
    case 'D': out.state = 5, out.wait_reason = 0; break;  // Executive
    case 'T':
    case 't': out.state = 5, out.wait_reason = 5; break;  // Suspended
    case 'Z':
    case 'X': out.state = 4; break;
    default: out.state = 7; break;  // Unknown
    }
    p = stat_field(stat, 14);
    uint64_t utime = parse_unsigned(p);
    uint64_t stime = parse_unsigned(p);
    p = stat_field(stat, 18);
    int64_t priority = parse_signed(p);
    int64_t nice = parse_signed(p);
    p = stat_field(stat, 41);
    uint64_t policy = parse_unsigned(p);
    out.user_time = static_cast<double>(utime) / static_cast<double>(posix::clock_ticks);
    out.kernel_time = static_cast<double>(stime) / static_cast<double>(posix::clock_ticks);
    out.base_priority = static_cast<int>(priority);
    out.priority = priority_of_nice(nice, policy);
}

}  // namespace

void crash_process_stats(CRASH_PROCESS_STATS& out)
{
    out = CRASH_PROCESS_STATS();
    static char text[8192];
    if (read_small_file("/proc/self/io", text, sizeof text) > 0) {
        out.read_bytes = value_after(text, "rchar:");
        out.write_bytes = value_after(text, "wchar:");
        out.read_operations = value_after(text, "syscr:");
        out.write_operations = value_after(text, "syscw:");
    }
    if (read_small_file("/proc/self/status", text, sizeof text) > 0) {
        out.virtual_size = value_after(text, "VmSize:") * 1024;
        out.peak_virtual_size = value_after(text, "VmPeak:") * 1024;
        out.working_set = value_after(text, "VmRSS:") * 1024;
        out.peak_working_set = value_after(text, "VmHWM:") * 1024;
        out.pagefile_usage = value_after(text, "VmSwap:") * 1024;
        out.peak_pagefile_usage = out.pagefile_usage;
    }
    if (read_small_file("/proc/self/stat", text, sizeof text) > 0) {
        const char* p = stat_field(text, 10);
        uint64_t minor = parse_unsigned(p);
        p = stat_field(text, 12);
        uint64_t major = parse_unsigned(p);
        out.page_faults = minor + major;
    }
}

int crash_list_threads(CRASH_THREAD_FACTS* out, int max)
{
    static uint32_t ids[1024];
    int n = list_task_ids(ids, max < 1024 ? max : 1024);
    for (int i = 0; i < n; ++i) describe_task(ids[i], out[i]);
    return n;
}

bool crash_foreground_window_prepare() { return true; }

void crash_foreground_window(CRASH_WINDOW& out) { out = CRASH_WINDOW(); }

}  // namespace platform
