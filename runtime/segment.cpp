// Attaching the client's segment. The application never detaches: the mapping goes with the process.
#include "platform/shared_memory.h"
#include "runtime/channel.h"
#include "runtime/runtime_state.h"

#include "support/time_helpers.h"
#include "support/log.h"

#include <cstdio>
#include <utility>

platform::OWNED_SEGMENT segment_attach(const char* name, CONTROL_SEGMENT** base)
{
    void* view = nullptr;
    size_t size = 0;
    platform::OWNED_SEGMENT segment(platform::shm_attach(name, &view, &size));
    // A segment shorter than the layout would let a channel access run past the mapping.
    if (!segment.valid() || size < sizeof(CONTROL_SEGMENT)) return platform::OWNED_SEGMENT();
    if (base) *base = static_cast<CONTROL_SEGMENT*>(view);
    return segment;
}

int attach_client_segment()
{
    RUNTIME_STATE& s = runtime_state();
    s.segment = nullptr;
    // An earlier segment stays mapped: a timer thread of an earlier start may still touch it, and an unmapped
    // view would fault where a forgotten one harms nobody.
    (void)s.segment_handle.release();
    char name[256];
    // A cut name could open some other program's segment, so a name that does not fit is no segment at all.
    int n = snprintf(name, sizeof name, "shm_%s", s.facts.comm_obj_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return -1;
    CONTROL_SEGMENT* base = nullptr;
    platform::OWNED_SEGMENT segment = segment_attach(name, &base);
    if (!segment.valid()) return -1;
    s.segment = base;
    s.segment_handle = std::move(segment);
    return 0;
}

bool client_segment_usable()
{
    RUNTIME_STATE& s = runtime_state();
    if (!s.segment) return false;
    // Memory that no platform mapping backs (the tests' own) cannot be cut.
    if (!s.segment_handle.valid()) return true;
    switch (platform::shm_check(s.segment_handle.get())) {
    case platform::SHM_INTACT: return true;
    case platform::SHM_CUT_NOW: {
        log_line("shared memory segment cut short by the client; no longer used\n");
        return false;
    }
    case platform::SHM_CUT_BEFORE: break;
    }
    return false;
}
