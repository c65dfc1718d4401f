// capture_probe: the debug-message capture seen from a real process, in its working directory.
// Usage: capture_probe COUNT [FOREIGN]  starts the diagnostics (standard error appended to "stderr.txt"), notes in
//        "capture.txt" whether the debug-output objects exist, has a child process of its own send FOREIGN debug
//        messages, sends COUNT messages "message N" itself, waits until the last one has been captured (or 30 s)
//        and writes the captured list to its standard error as the crash report's message dump does.
//        capture_probe --send COUNT  only sends COUNT messages "foreign N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "diagnostics/message_monitor.h"
#include "diagnostics/report_writer.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "run_program.h"

namespace {

bool newest_is(const char* wanted)
{
    char newest[64];
    diagnostics_newest_message(newest, sizeof newest);
    return std::strcmp(newest, wanted) == 0;
}

int run_sender(int foreign)
{
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) return -1;
    return testing_support::run_program(self, {"--send", std::to_string(foreign)}, 120);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--send") == 0) {
        long count = std::strtol(argv[2], nullptr, 10);
        char text[64];
        for (long i = 1; i <= count; ++i) {
            snprintf(text, sizeof text, "foreign %ld\n", i);
            platform::send_debug_output(text);
        }
        return 0;
    }
    if (argc < 2) return 2;
    long count = std::strtol(argv[1], nullptr, 10);
    int foreign = argc > 2 ? std::atoi(argv[2]) : 0;

    diagnostics_start(DIAG_STDERR_APPEND, "stdout", "stderr");
    bool objects = platform::debug_capture_objects_exist();
    int sender = foreign > 0 ? run_sender(foreign) : 0;
    char text[64] = {};
    for (long i = 1; i <= count; ++i) {
        snprintf(text, sizeof text, "message %ld\n", i);
        platform::send_debug_output(text);
    }
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (objects && count > 0 && !newest_is(text) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    FILE* result = fopen("capture.txt", "w");
    if (result == nullptr) return 3;
    fprintf(result, "objects %d\nsender %d\ncount %d\n", objects ? 1 : 0, sender, diagnostics_message_count());
    fclose(result);
    {
        static char buffer[4096];
        REPORT_WRITER out(buffer, sizeof buffer);
        diagnostics_write_messages(out);
    }
    diagnostics_stop();
    return 0;
}
