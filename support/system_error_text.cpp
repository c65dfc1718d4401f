// The system's message for a platform error number, for the log lines that report one.
#include "support/system_error_text.h"

#include <cstdio>
#include <cstring>

#include "platform/error_text.h"
#include "support/text.h"

void fill_text_inserts(char* text, size_t len, const char* insert)
{
    if (!text || len == 0) return;
    const bool filled = insert != nullptr && *insert != '\0';
    char out[2048];
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < sizeof out) out[n++] = c;
    };
    for (const char* p = text; *p;) {
        if (p[0] == '%' && p[1] == '%') {
            put('%');
            p += 2;
            continue;
        }
        if (p[0] != '%' || p[1] < '1' || p[1] > '9') {
            put(*p++);
            continue;
        }
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
        // A printf-like format between exclamation marks says how the insert was meant to be shown.
        if (*p == '!') {
            const char* close = std::strchr(p + 1, '!');
            if (close) p = close + 1;
        }
        if (filled) {
            for (const char* i = insert; *i; ++i) put(*i);
        } else if (n > 0 && out[n - 1] == ' ') {
            --n;
        }
    }
    out[n] = '\0';
    // A text that began with its insert would begin with a blank once the insert is left out.
    const char* start = out;
    while (!filled && *start == ' ') ++start;
    text_copy(text, start, len);
}

char* system_error_text(int number, char* buf, size_t len, const char* insert)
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
    fill_text_inserts(text, sizeof text, insert);
    std::snprintf(buf, len, "%s (0x%x)", text, static_cast<unsigned>(number));
    return buf;
}
