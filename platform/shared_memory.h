// Named shared-memory segments: the client's control segment is attached by name, and the client simulator
// creates one. Two namespaces are tried in a fixed order; see shm_attach.
#pragma once
#include <cstddef>

#include "platform/owner.h"

namespace platform {

// A mapped segment: the mapping (and, for its creator, the name) stays until shm_close. Opaque.
struct SHARED_MEMORY;

// Opens the segment called `name` and maps all of it for reading and writing. The primary namespace is tried
// first, the fallback one second: on Windows the mapping "Global\<name>", then the bare name; on POSIX the
// shared-memory object "/<name>", then the file <name> in the current directory. Null when neither opens or the
// view cannot be mapped; otherwise *base receives the view's address and
// *size its length in bytes.
[[nodiscard]] SHARED_MEMORY* shm_attach(const char* name, void** base, size_t* size);

// The two namespaces of shm_attach, in the order it tries them.
enum class SHM_NAMESPACE {
    PRIMARY,
    FALLBACK,
};
// Creates (or reuses) the segment called `name` of `size` bytes, zero-filled when new, in the namespace `space`,
// and maps it as shm_attach does. Null on failure.
[[nodiscard]] SHARED_MEMORY* shm_create(const char* name, size_t size, SHM_NAMESPACE space, void** base);

// What shm_check finds.
enum SHM_STATE {
    SHM_INTACT,      // the segment has the size it was mapped with
    SHM_CUT_NOW,     // found cut short by this call
    SHM_CUT_BEFORE,  // found cut short by an earlier call
};

// Whether the segment still has the size it was mapped with. On POSIX the object's owner can cut it short
// (ftruncate) at any time, and an access beyond its new end would then raise SIGBUS. A segment found cut has its
// view replaced in place by private zero-filled memory of the same size, so that every later access through the
// view is harmless (and reaches nobody). One fstat: cheap enough before each use of the view. Callers check just
// before they touch the view; only a cut in the moment between the two still faults. A Windows mapping cannot
// shrink: always SHM_INTACT. Safe to call from several threads.
[[nodiscard]] SHM_STATE shm_check(SHARED_MEMORY* segment);

// Cuts the segment to `size` bytes (for the client simulator, which plays a misbehaving client); its own view is
// replaced as shm_check does. False where a segment cannot shrink (Windows) or the cut fails.
[[nodiscard]] bool shm_truncate(SHARED_MEMORY* segment, size_t size);

// Unmaps the view and closes the mapping; a segment made by shm_create also loses its name (POSIX: the
// shared-memory object, or the fallback file in the folder where it was made) so that it goes away with its last
// user. Null is accepted.
void shm_close(SHARED_MEMORY* segment);

// A segment owned (platform/owner.h): closed with shm_close when its owner goes.
struct SEGMENT_TRAITS {
    using VALUE = SHARED_MEMORY*;
    static SHARED_MEMORY* invalid() { return nullptr; }
    static bool valid(SHARED_MEMORY* segment) { return segment != nullptr; }
    static void close(SHARED_MEMORY* segment) { shm_close(segment); }
};
using OWNED_SEGMENT = OWNER<SEGMENT_TRAITS>;

}  // namespace platform
