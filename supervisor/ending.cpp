// The supervisor's one place to end and its one way to write a log line. Neither runs at crash time: a crash
// ends through the diagnostics, which write their report from buffers prepared at start-up.
#include "supervisor/ending.h"

#include "runtime/runtime.h"
#include "supervisor/task.h"
#include "support/process_control.h"
#include "support/time_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Most lines fit here; a longer one (a long command line) is formatted again into room of its own size.
constexpr int LINE_BUFFER_SIZE = 2048;

}  // namespace

void end_supervisor(ENDING how, int status)
{
    switch (how) {
    case ENDING::FINISH: kalto_finish(status);
    case ENDING::CLIENT_WISH:
        // Nothing is reported and no checkpoint written: a restart goes on from the last supervisor checkpoint.
        terminate_descendants();
        stop_daemons();
        release_zip_patterns();
        std::fflush(nullptr);
        std::exit(status);
    case ENDING::EXIT: break;
    }
    // No ending leaves a process of the job behind, also the orphans of a task whose keeper was killed.
    terminate_descendants();
    release_zip_patterns();
    std::exit(status);
}

void end_supervisor_later(int delay, const char* reason, int status, const char* format, ...)
{
    (void)kalto_exit_temporarily(delay, reason);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    end_supervisor(ENDING::EXIT, status);
}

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
