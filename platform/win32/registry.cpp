// Windows backend of the registry: one key opened per call, closed before returning.
#include "platform/registry.h"

#include "platform/win32/win32.h"

namespace platform {

namespace {

// Reads, writes and deletes single registry values, handing back the Windows error code as the
// result, 0 for success. The three operations share no state and differ in the access they ask for
// and in whether a missing key is created. A root other than REGISTRY_LOCAL_MACHINE selects the
// current user's hive.
HKEY root_key(REGISTRY_ROOT root) { return root == REGISTRY_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

bool registry_available() { return true; }

// On entry size is the buffer's capacity in bytes, on success the length of the data.
int read_registry_value(REGISTRY_ROOT root, const char* key, const char* name, uint32_t& type, void* buffer,
                        uint32_t& size)
{
    if (key == nullptr || name == nullptr || buffer == nullptr) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    LONG rc = RegOpenKeyExA(root_key(root), key, 0, KEY_READ, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    DWORD value_type = 0;
    // Worked on as a copy, so a failure leaves the caller's size alone: a 10-byte value read into
    // 4 bytes returns ERROR_MORE_DATA and size stays 4.
    DWORD value_size = size;
    rc = RegQueryValueExA(opened, name, nullptr, &value_type, static_cast<BYTE*>(buffer), &value_size);
    RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    type = value_type;
    size = value_size;
    return 0;
}

int write_registry_value(REGISTRY_ROOT root, const char* key, const char* name, uint32_t type, const void* data,
                         uint32_t size)
{
    if (key == nullptr || name == nullptr || data == nullptr) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    // Opens the key or creates it with its missing parents; it stays even if setting the value
    // then fails.
    LONG rc = RegCreateKeyExA(root_key(root), key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    rc = RegSetValueExA(opened, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(opened);
    return static_cast<int>(rc);
}

int delete_registry_value(REGISTRY_ROOT root, const char* key, const char* name)
{
    if (key == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    // Opened, not created: a missing key is returned as an error, as is a missing value below.
    LONG rc = RegOpenKeyExA(root_key(root), key, 0, KEY_SET_VALUE, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    rc = RegDeleteValueA(opened, name);
    RegCloseKey(opened);
    return static_cast<int>(rc);
}

}  // namespace platform
