// POSIX half of the crash tests' breakage: C library locks held for good by threads of their own.
#include "platform/crash_testing.h"

#include "platform/posix/posix.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>

namespace platform {

namespace {

std::atomic<int> stderr_held{0};
std::atomic<long> stats_tid{0};

void* lock_stderr_main(void*)
{
    flockfile(stderr);
    stderr_held.store(1);
    for (;;) pause();
    return nullptr;
}

void* malloc_stats_main(void*)
{
    stats_tid.store(syscall(SYS_gettid));
    malloc_stats();  // blocks, holding the main arena's lock, on the stream lock held above
    return nullptr;
}

bool start_detached(void* (*fn)(void*))
{
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, nullptr) != 0) return false;
    pthread_detach(t);
    return true;
}

// The state letter of one of the own threads in /proc, read with raw calls: the allocator may be locked already.
char task_state(long tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char line[512] = {};
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    line[n > 0 ? n : 0] = '\0';
    const char* close = strrchr(line, ')');
    return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

}  // namespace

void hold_stderr_lock_forever()
{
    if (stderr_held.load()) return;
    if (!start_detached(lock_stderr_main)) return;
    while (!stderr_held.load()) sched_yield();
}

bool hold_allocator_lock_forever()
{
    hold_stderr_lock_forever();
    if (!start_detached(malloc_stats_main)) return false;
    while (stats_tid.load() == 0) sched_yield();
    // Asleep means blocked on the stream's lock, inside malloc_stats, with the arena's lock taken before it.
    for (int i = 0; i < 20000 && task_state(stats_tid.load()) != 'S'; ++i) usleep(500);
    return task_state(stats_tid.load()) == 'S';
}

bool crash_other_process(unsigned long pid) { return kill(static_cast<pid_t>(pid), SIGSEGV) == 0; }

}  // namespace platform
