// The diagnostics' registry values. Only Windows has a registry; elsewhere every value reads as absent.
#include "diagnostics/diagnostics.h"
#include "platform/registry.h"

namespace {
const char* const diagnostics_key = "SOFTWARE\\Ostrel\\KALTO Diagnostics";
}

int diagnostics_registry_value(const char* name, uint32_t* type, uint32_t* size, void* buffer)
{
    if (name == nullptr || type == nullptr || size == nullptr || buffer == nullptr) return 0;
    return platform::read_registry_value(platform::REGISTRY_CURRENT_USER, diagnostics_key, name, *type, buffer, *size)
               ? 1
               : 0;
}
