// Windows backend of the registry: one key opened per call, closed before returning. Keys, names and string values
// cross as UTF-8 through the wide calls.
#include "platform/registry.h"

#include <cstring>
#include <string>

#include "platform/win32/wide.h"

namespace platform {

namespace {

HKEY root_key(REGISTRY_ROOT root) { return root == REGISTRY_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// REG_MULTI_SZ is not counted, so a value of that type passes through both read and write as raw
// bytes, without conversion between UTF-8 and UTF-16.
bool is_string(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A string value as the registry holds it, from the UTF-8 of `data`: its terminator kept when it has one.
bool wide_value(const void* data, uint32_t size, std::wstring& out)
{
    const char* text = static_cast<const char*>(data);
    // The size test comes first because an empty value has no last byte to look at.
    const bool terminated = size > 0 && text[size - 1] == '\0';
    // The terminator is left out of the conversion and put back afterwards: the 3 bytes "on\0"
    // become 2 converted units plus one L'\0'.
    if (!win32::widen(text, terminated ? size - 1 : size, out)) return false;
    if (terminated) out += L'\0';
    return true;
}

}  // namespace

bool registry_available() { return true; }

// On entry `size` is the room in `buffer` in bytes, on success the bytes of the value. The type is
// asked for first, because it decides whether the data goes through the local wide buffer or
// straight to the caller. On failure `type` and `size` keep what the caller put there.
int read_registry_value(REGISTRY_ROOT root, const char* key, const char* name, uint32_t& type, void* buffer,
                        uint32_t& size)
{
    if (key == nullptr || name == nullptr || buffer == nullptr) return ERROR_INVALID_PARAMETER;
    // Fixed rooms and no allocation: a crash report reads its switches here.
    wchar_t wide_key[256];
    wchar_t wide_name[256];
    if (!win32::widen_into(key, std::strlen(key), wide_key, 256) ||
        !win32::widen_into(name, std::strlen(name), wide_name, 256))
        return static_cast<int>(win32::last_error());
    HKEY opened = nullptr;
    LONG rc = RegOpenKeyExW(root_key(root), wide_key, 0, KEY_READ, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    DWORD value_type = 0;
    DWORD value_size = 0;
    rc = RegQueryValueExW(opened, wide_name, nullptr, &value_type, nullptr, &value_size);
    wchar_t text[2048];
    if (rc == ERROR_SUCCESS && is_string(value_type)) {
        // The limit for a string is this local room, 2048 units or 4096 bytes; a longer one fails
        // with ERROR_MORE_DATA however large the caller's buffer is.
        value_size = sizeof text;
        rc = RegQueryValueExW(opened, wide_name, nullptr, &value_type, reinterpret_cast<BYTE*>(text), &value_size);
    } else if (rc == ERROR_SUCCESS) {
        value_size = size;
        rc = RegQueryValueExW(opened, wide_name, nullptr, &value_type, static_cast<BYTE*>(buffer), &value_size);
    }
    // Closed before the result is looked at, so a failed query does not leak the key.
    RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    if (is_string(value_type)) {
        // The caller's room is for the UTF-8, in bytes; a terminator read stays one.
        size_t units = value_size / sizeof(wchar_t);
        const bool terminated = units > 0 && text[units - 1] == L'\0';
        if (terminated) --units;
        char* out = static_cast<char*>(buffer);
        if (!win32::narrow_into(text, units, out, size)) return ERROR_MORE_DATA;
        // "on" stored with its terminator arrives as 6 bytes, 3 units; 2 are narrowed and the size
        // reported is 2 + 1 = 3.
        value_size = static_cast<DWORD>(std::strlen(out) + (terminated ? 1 : 0));
    }
    type = value_type;
    size = value_size;
    return 0;
}

int write_registry_value(REGISTRY_ROOT root, const char* key, const char* name, uint32_t type, const void* data,
                         uint32_t size)
{
    if (key == nullptr || name == nullptr || data == nullptr) return ERROR_INVALID_PARAMETER;
    win32::WIDE wide_key(key);
    win32::WIDE wide_name(name);
    std::wstring text;
    // All text is converted before the key is touched, so input that is not UTF-8 cannot leave a
    // newly created, empty key behind.
    if (!wide_key.ok() || !wide_name.ok() || (is_string(type) && !wide_value(data, size, text)))
        return ERROR_NO_UNICODE_TRANSLATION;
    HKEY opened = nullptr;
    // Creates the key when it does not exist, whereas reading and deleting fail on a missing one.
    LONG rc = RegCreateKeyExW(root_key(root), wide_key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    if (is_string(type)) {
        data = text.data();
        // The registry counts bytes, not units: "on" with its terminator is 3 units, 6 bytes.
        size = static_cast<uint32_t>(text.size() * sizeof(wchar_t));
    }
    rc = RegSetValueExW(opened, wide_name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(opened);
    return static_cast<int>(rc);
}

int delete_registry_value(REGISTRY_ROOT root, const char* key, const char* name)
{
    if (key == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
    win32::WIDE wide_key(key);
    win32::WIDE wide_name(name);
    if (!wide_key.ok() || !wide_name.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    HKEY opened = nullptr;
    LONG rc = RegOpenKeyExW(root_key(root), wide_key.c_str(), 0, KEY_SET_VALUE, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    // A value that does not exist is reported as ERROR_FILE_NOT_FOUND, not as success.
    rc = RegDeleteValueW(opened, wide_name.c_str());
    RegCloseKey(opened);
    return static_cast<int>(rc);
}

}  // namespace platform
