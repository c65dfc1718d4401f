// POSIX has no registry: nothing is found and nothing can be written.
#include "platform/registry.h"

#include <cerrno>

namespace platform {

bool registry_available() { return false; }

int read_registry_value(REGISTRY_ROOT, const char*, const char*, uint32_t&, void*, uint32_t&) { return ENOENT; }

int write_registry_value(REGISTRY_ROOT, const char*, const char*, uint32_t, const void*, uint32_t) { return ENOSYS; }

int delete_registry_value(REGISTRY_ROOT, const char*, const char*) { return ENOSYS; }

}  // namespace platform
