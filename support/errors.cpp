// The system's message for a platform error number, for the log lines that report one.
#include "support/errors.h"

#include <cstdio>

#include "platform/error_text.h"
#include "support/text.h"

char* system_error_text(int number, char* buf, size_t len)
{
    if (!buf || len == 0) return buf;
    char text[2048];
    if (!platform::error_text(number, text, sizeof text)) {
        strlcpy(buf, "(unknown error)", len);
        return buf;
    }
    std::snprintf(buf, len, "%s (0x%x)", text, static_cast<unsigned>(number));
    return buf;
}
