// POSIX backend of the runtime's thread helpers.
#include "platform/thread.h"

#include "posix.h"
#include "platform/posix/alt_stack.h"

#include <atomic>
#include <climits>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>

namespace platform {

namespace {

// Lives on the starter's stack until the new thread has published its id.
struct START_PACKET {
    THREAD_MAIN fn;
    void* arg;
    std::atomic<long> tid{0};
};

void* thread_trampoline(void* p)
{
    START_PACKET* packet = static_cast<START_PACKET*>(p);
    THREAD_MAIN fn = packet->fn;
    void* arg = packet->arg;
    // A crash of this thread, a stack overflow too, is reported from a stack of its own.
    posix::THREAD_ALT_STACK alt_stack;
    packet->tid.store(static_cast<long>(syscall(SYS_gettid)), std::memory_order_release);  // packet gone after this
    fn(arg);
    return nullptr;
}

}  // namespace

int thread_start(THREAD_MAIN fn, void* arg, unsigned long* id)
{
    START_PACKET packet;
    packet.fn = fn;
    packet.arg = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, thread_trampoline, &packet);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return rc;
    }
    long tid;
    while ((tid = packet.tid.load(std::memory_order_acquire)) == 0) sched_yield();
    if (id) *id = static_cast<unsigned long>(tid);
    return 0;
}

size_t thread_smallest_stack() { return static_cast<size_t>(PTHREAD_STACK_MIN); }

int thread_run_with_stack(THREAD_MAIN fn, void* arg, size_t stack_bytes)
{
    struct PACKET {
        THREAD_MAIN fn;
        void* arg;
    } packet{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const size_t smallest = thread_smallest_stack();
    int rc = pthread_attr_setstacksize(&attr, stack_bytes < smallest ? smallest : stack_bytes);
    pthread_t t;
    if (rc == 0) {
        rc = pthread_create(
            &t, &attr,
            [](void* p) -> void* {
                PACKET* k = static_cast<PACKET*>(p);
                k->fn(k->arg);
                return nullptr;
            },
            &packet);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return rc;
    }
    pthread_join(t, nullptr);
    return 0;
}

void sleep_milliseconds(int64_t ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // A signal cuts the sleep short; the rest is slept, as Windows does.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void terminate_self(int status) { _exit(status & 0xff); }

void end_own_thread() { ::pthread_exit(nullptr); }

bool wait_threads_started(int) { return true; }

}  // namespace platform
