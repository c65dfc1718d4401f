// The Windows registry, where the client's installer and the user's diagnostics switches leave their values.
// Other systems have no registry: every value reads as absent there.
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace platform {

enum REGISTRY_ROOT {
    REGISTRY_LOCAL_MACHINE,  // the machine's settings (the installer's)
    REGISTRY_CURRENT_USER,   // the settings of the user the process runs as
};

// Value types, with the numbers the registry itself uses.
enum : uint32_t {
    REGISTRY_STRING = 1,
    REGISTRY_DWORD = 4,
};

// True where the system has a registry (Windows).
bool registry_available();

// Reads value `name` of `key` under `root` into `buffer`: `size` gives the buffer's room and receives the bytes
// read, `type` the value's type. 0, or the platform's error number (the key or the value missing, a buffer too
// small; always an error where there is no registry).
[[nodiscard]] SYSTEM_ERROR read_registry_value(REGISTRY_ROOT root, const char* key, const char* name, uint32_t& type,
                                               void* buffer, uint32_t& size);

// Writes value `name` of `key` (created when missing), and removes it again; for the tests, which set the values a
// user or an installer would. 0, or the platform's error number.
[[nodiscard]] SYSTEM_ERROR write_registry_value(REGISTRY_ROOT root, const char* key, const char* name, uint32_t type,
                                                const void* data, uint32_t size);
[[nodiscard]] SYSTEM_ERROR delete_registry_value(REGISTRY_ROOT root, const char* key, const char* name);

}  // namespace platform
