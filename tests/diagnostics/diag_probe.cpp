// diag_probe: starts the diagnostics the way its command line says, in its working directory, and writes what it
// saw into "probe.txt", so the tests can look at a process whose standard streams were really redirected.
// Usage: diag_probe FLAGS OUT_BASE ERR_BASE [LINES [TASK]]  (FLAGS in hexadecimal; LINES of 100 bytes go to stderr;
// TASK, a kalto_task program, is run with "stderr.txt" as its error stream between two lines of the probe's own)
//        diag_probe --two-writers N   (diagnostics started as the runtime does; N lines through the C stream while
//                                      a child of its own writes N lines into "stderr.txt" at the same time)
//        diag_probe --lines N TAG     (N lines tagged TAG to the standard error, nothing else)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/process.h"
#include "run_program.h"

namespace {

// Starts `program` with `words` as a launch starts a task without an error file of its own: its standard error
// appended to "stderr.txt". 0, or 3 when the file cannot be opened, 4 when the program cannot be started.
int start_on_stderr_file(const char* program, const std::vector<std::string>& words, platform::PROCESS_INFO& info)
{
    platform::OWNED_STREAM err;
    if (platform::open_stream_file("stderr.txt", platform::STREAM_APPEND, err) != 0) return 3;
    platform::PROCESS_SPEC spec = testing_support::test_program_spec();
    spec.std_err = err.get();
    int rc = testing_support::start_program(program, words, info, spec);
    err.reset();
    return rc == 0 ? 0 : 4;
}

// One line of a writer: its tag, its number and a filler, 100 bytes with the line end.
void write_tagged_lines(const char* tag, long count)
{
    for (long i = 0; i < count; ++i)
        fprintf(stderr, "%s %06ld %s\n", tag, i, std::string(90 - strlen(tag), 'x').c_str());
}

// The supervisor's case: its C stream and a task without an error file of its own append to one file at once.
int two_writers(const char* self, long count)
{
    diagnostics_start_app(0x227);
    platform::PROCESS_INFO info;
    int rc = start_on_stderr_file(self, {"--lines", std::to_string(count), "task"}, info);
    if (rc != 0) return rc;
    write_tagged_lines("probe", count);
    // A writer that has not ended in time fails the case instead of passing for one that wrote everything.
    return testing_support::finish_program(info, 120);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--two-writers")
        return two_writers(argv[0], std::strtol(argv[2], nullptr, 10));
    if (argc == 4 && std::string(argv[1]) == "--lines") {
        // A task that writes its lines whole: some C libraries buffer a standard error that is a file, and would
        // then hand over blocks that end in the middle of a line.
        setvbuf(stderr, nullptr, _IONBF, 0);
        write_tagged_lines(argv[3], std::strtol(argv[2], nullptr, 10));
        return 0;
    }
    if (argc < 4) return 2;
    int flags = static_cast<int>(std::strtol(argv[1], nullptr, 16));
    long lines = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 0;

    int first = diagnostics_start(flags, argv[2], argv[3]);
    int second = diagnostics_start(flags, argv[2], argv[3]);
    int running = diagnostics_running();
    fprintf(stderr, "probe: error line\n");
    printf("probe: output line\n");
    for (long i = 0; i < lines; ++i) fprintf(stderr, "%099ld\n", i);
    if (argc > 5) {
        fprintf(stderr, "probe: before task\n");
        platform::PROCESS_INFO task;
        if (start_on_stderr_file(argv[5], {"--stderr", "task line"}, task) == 0)
            testing_support::finish_program(task, 60);
        fprintf(stderr, "probe: after task\n");
    }

    FILE* result = fopen("probe.txt", "w");
    if (result == nullptr) return 3;
    fprintf(result, "start %d\nagain %d\nrunning %d\nflags %x\n", first, second, running, diagnostics_flag_set(~0));
    fprintf(result, "data_dir [%s]\nsymstore [%s]\nuse_proxy %d\nproxy [%s]\ninstall_dir [%s]\n",
            diagnostics_data_dir(), diagnostics_symstore(), diagnostics_use_proxy(), diagnostics_proxy(),
            diagnostics_install_dir());
    diagnostics_stop();
    int after_stop = diagnostics_running();
    int restart = diagnostics_start(0, "o", "e");
    fprintf(result, "after_stop %d\nrestart %d\n", after_stop, restart);
    fclose(result);
    // Output still buffered in the redirected standard output must reach its file.
    fflush(stdout);
    return 0;
}
