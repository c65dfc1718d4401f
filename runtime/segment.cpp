// Attaching the client's segment. The application never detaches: the mapping goes with the process.
#include "platform/shared_memory.h"
#include "runtime/channel.h"
#include "runtime/runtime_state.h"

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
