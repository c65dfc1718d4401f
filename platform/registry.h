// The Windows registry values that the diagnostics read. POSIX has no registry: every value reads as absent.
#pragma once
#include <cstdint>

namespace platform {

enum REGISTRY_ROOT {
    REGISTRY_LOCAL_MACHINE,  // HKEY_LOCAL_MACHINE
    REGISTRY_CURRENT_USER,   // HKEY_CURRENT_USER, or HKEY_LOCAL_MACHINE on Windows 95/98/Me, which have no such root
};

// Reads the value `name` of `key` under `root` into buffer: true with `type` (REG_DWORD, REG_SZ, ...) and `size`
// (in: the buffer's size; out: the bytes read) set; false when the key or the value cannot be read, or on POSIX.
bool read_registry_value(REGISTRY_ROOT root, const char* key, const char* name, uint32_t& type, void* buffer,
                         uint32_t& size);

}  // namespace platform
