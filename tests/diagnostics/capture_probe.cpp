// capture_probe: the debug-message capture seen from a real process, in its working directory.
// Usage: capture_probe COUNT [FOREIGN]  starts the diagnostics (standard error appended to "stderr.txt"), notes in
//        "capture.txt" whether the debug-output objects exist, has a child process of its own send FOREIGN debug
//        messages, sends COUNT messages "message N" itself, waits until the last has been captured (or 30 s) and
//        writes the captured list below that line.
//        capture_probe --send COUNT  only sends COUNT messages "foreign N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "diagnostics/messages.h"
#include "platform/debug_capture.h"
#include "platform/process.h"

namespace {

struct LAST_TEXT {
    char text[64];
};

void remember_last(const char*, const char* text, void* context)
{
    snprintf(static_cast<LAST_TEXT*>(context)->text, sizeof(LAST_TEXT::text), "%s", text);
}

void write_entry(const char* time_text, const char* text, void* context)
{
    fprintf(static_cast<FILE*>(context), "[%s] %s", time_text, text);
}

bool last_captured_is(const char* wanted)
{
    LAST_TEXT last = {};
    diagnostics_visit_debug_messages(remember_last, &last);
    return std::strcmp(last.text, wanted) == 0;
}

int run_sender(int foreign)
{
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) return -1;
    std::string command = std::string("\"") + self + "\" --send " + std::to_string(foreign);
    platform::PROCESS_SPEC spec;
    spec.program = self;
    spec.command_line = command.c_str();
    spec.idle_priority = false;
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) return -1;
    int code = -1;
    platform::wait_process_exit(info.handle, 120, code);
    platform::close_process(info.handle);
    platform::close_thread(info.main_thread);
    return code;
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
    while (objects && count > 0 && !last_captured_is(text) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    FILE* result = fopen("capture.txt", "w");
    if (result == nullptr) return 3;
    fprintf(result, "objects %d\nsender %d\n", objects ? 1 : 0, sender);
    diagnostics_visit_debug_messages(write_entry, result);
    fclose(result);
    diagnostics_stop();
    return 0;
}
