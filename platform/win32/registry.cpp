// Windows backend of the registry reads. Not written yet: every value reads as absent until it is.
#include "platform/registry.h"

namespace platform {

bool read_registry_value(REGISTRY_ROOT, const char*, const char*, uint32_t&, void*, uint32_t&)
{
    return false;
}

}  // namespace platform
