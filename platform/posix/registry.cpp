// POSIX has no registry: every value reads as absent, so the install directory stays empty and the switches 0.
#include "platform/registry.h"

namespace platform {

bool read_registry_value(REGISTRY_ROOT, const char*, const char*, uint32_t&, void*, uint32_t&)
{
    return false;
}

}  // namespace platform
