// The registry values the diagnostics read: the client's install directory, left by its installer, and the user's
// switches for what a crash report holds.
#include <cstdint>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/diagnostics_state.h"
#include "platform/registry.h"

namespace {

const char* const setup_key = "SOFTWARE\\Ostrel\\KALTO Setup";
const char* const diagnostics_key = "SOFTWARE\\Ostrel\\KALTO Diagnostics";

}  // namespace

int diagnostics_registry_value(const char* name, uint32_t* type, uint32_t* size, void* buffer)
{
    if (name == nullptr || type == nullptr || size == nullptr || buffer == nullptr) return 0;
    return platform::read_registry_value(platform::REGISTRY_CURRENT_USER, diagnostics_key, name, *type, buffer,
                                         *size) == 0
        ? 1
        : 0;
}

void read_install_dir(DIAGNOSTICS_STATE& state)
{
    char text[DIAG_PATH_SIZE];
    uint32_t type = 0;
    uint32_t size = sizeof text;
    state.install_dir[0] = '\0';
    if (platform::read_registry_value(platform::REGISTRY_LOCAL_MACHINE, setup_key, "INSTALLDIR", type, text, size) != 0)
        return;
    if (type != platform::REGISTRY_STRING) return;
    // A value that fills its room without a terminating NUL is cut at the last byte.
    size_t length = size < sizeof text ? size : sizeof text - 1;
    text[length] = '\0';
    memcpy(state.install_dir, text, length + 1);
}
