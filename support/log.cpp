// The one way a line reaches the log. Not for crash time: a crash report is written by the diagnostics from buffers
// prepared at start-up.
#include "support/log.h"

#include "support/time_helpers.h"

#include <cstdio>
#include <vector>

namespace {

// Most lines fit here; a longer one (a long command line) is formatted again into room of its own size.
constexpr int LINE_BUFFER_SIZE = 2048;

}  // namespace

void log_line(const char* format, ...)
{
    char prefix[256];
    log_line_prefix(prefix, sizeof prefix);
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char text[LINE_BUFFER_SIZE];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The prefix and the text in one call, as one line: the tasks may write to the same file meanwhile.
    if (length >= 0 && length < LINE_BUFFER_SIZE) {
        std::fprintf(stderr, "%s %s", prefix, text);
    } else if (length >= 0) {
        std::vector<char> long_text(static_cast<size_t>(length) + 1);
        std::vsnprintf(long_text.data(), long_text.size(), format, again);
        std::fprintf(stderr, "%s %s", prefix, long_text.data());
    }
    va_end(again);
}

void log_bare_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_bare_vline(format, args);
    va_end(args);
}

void log_bare_vline(const char* format, va_list args) { std::vfprintf(stderr, format, args); }
