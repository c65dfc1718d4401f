// Named shared-memory segments: the client's control segment is attached by name, and the client simulator
// creates one. Two namespaces are tried in a fixed order; see shm_attach.
#pragma once
#include <cstddef>

namespace platform {

// A mapped segment: the mapping (and, for its creator, the name) stays until shm_close. Opaque.
struct SHARED_MEMORY;

// Opens the segment called `name` and maps all of it for reading and writing. The primary namespace is tried
// first, the fallback one second: on Windows the mapping "Global\<name>", then the bare name; on POSIX the
// shared-memory object "/<name>", then the file <name> in the current directory. Null when neither opens or the
// view cannot be mapped (the reason is in last_error_number()); otherwise *base receives the view's address and
// *size its length in bytes.
SHARED_MEMORY* shm_attach(const char* name, void** base, size_t* size);

// Creates (or reuses) the segment called `name` of `size` bytes, zero-filled when new, in the primary namespace
// or, with `fallback` set, in the fallback one, and maps it as shm_attach does. Null on failure (reason in
// last_error_number()).
SHARED_MEMORY* shm_create(const char* name, size_t size, bool fallback, void** base);

// Unmaps the view and closes the mapping; a segment made by shm_create also loses its name (POSIX) so that it
// goes away with its last user. Null is accepted.
void shm_close(SHARED_MEMORY* segment);

}  // namespace platform
