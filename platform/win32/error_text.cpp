// The system's text for a Windows error number.
#include "platform/error_text.h"

#include <cstring>

#include "platform/win32/win32.h"

namespace platform {

bool error_text(int number, char* buf, size_t len)
{
    wchar_t wide[1024];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(number), 0, wide, sizeof wide / sizeof wide[0], nullptr);
    if (n == 0) return false;
    if (len == 0) return true;
    // Into the narrow code page that the rest of the program's text uses; a message too long for buf is cut,
    // so it is converted into a buffer of its own first.
    char narrow[4096];
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(n), narrow, sizeof narrow - 1, nullptr, nullptr);
    if (bytes <= 0) return false;
    narrow[bytes] = '\0';
    size_t keep = static_cast<size_t>(bytes) < len - 1 ? static_cast<size_t>(bytes) : len - 1;
    std::memcpy(buf, narrow, keep);
    buf[keep] = '\0';
    return true;
}

bool messages_name_own_calls() { return true; }

}  // namespace platform
