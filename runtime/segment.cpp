// Attaching the client's segment. The application never detaches: the mapping goes with the process.
#include "platform/shared_memory.h"
#include "runtime/channel.h"
#include "runtime/runtime_state.h"

#include "support/clock.h"

#include <cstdio>

void* segment_attach(const char* name, CONTROL_SEGMENT** base)
{
    void* view = nullptr;
    size_t size = 0;
    platform::SHARED_MEMORY* segment = platform::shm_attach(name, &view, &size);
    if (!segment) return nullptr;
    // A segment shorter than the layout would let a channel access run past the mapping.
    if (size < sizeof(CONTROL_SEGMENT)) {
        platform::shm_close(segment);
        return nullptr;
    }
    if (base) *base = static_cast<CONTROL_SEGMENT*>(view);
    return segment;
}

int attach_client_segment()
{
    RUNTIME_STATE& s = runtime_state();
    s.segment = nullptr;
    s.segment_handle = nullptr;
    char name[256];
    // A cut name could open some other program's segment, so a name that does not fit is no segment at all.
    int n = snprintf(name, sizeof name, "shm_%s", s.facts.comm_obj_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return -1;
    CONTROL_SEGMENT* base = nullptr;
    void* handle = segment_attach(name, &base);
    if (!handle) return -1;
    s.segment = base;
    s.segment_handle = handle;
    return 0;
}

bool client_segment_usable()
{
    RUNTIME_STATE& s = runtime_state();
    if (!s.segment) return false;
    // Memory that no platform mapping backs (the tests' own) cannot be cut.
    if (!s.segment_handle) return true;
    switch (platform::shm_check(static_cast<platform::SHARED_MEMORY*>(s.segment_handle))) {
    case platform::SHM_INTACT:
        return true;
    case platform::SHM_CUT_NOW: {
        char prefix[256];
        fprintf(stderr, "%s shared memory segment cut short by the client; no longer used\n",
                log_line_prefix(prefix, sizeof prefix));
        return false;
    }
    case platform::SHM_CUT_BEFORE:
        break;
    }
    return false;
}
