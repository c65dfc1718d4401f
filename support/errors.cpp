// The system's message for a platform error number, for the log lines that report one.
#include "support/errors.h"

#include <cstdio>
#include <cstring>

#include "platform/error_text.h"
#include "support/text.h"

char* system_error_text(int number, char* buf, size_t len)
{
    if (!buf || len == 0) return buf;
    char text[2048];
    if (!platform::error_text(number, text, sizeof text)) {
        text_copy(buf, "(unknown error)", len);
        return buf;
    }
    // Windows ends its texts with a line break (some with a blank before it), which would split the log line
    // that quotes the text.
    size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    text[end] = '\0';
    std::snprintf(buf, len, "%s (0x%x)", text, static_cast<unsigned>(number));
    return buf;
}
