// diag_probe: starts the diagnostics the way its command line says, in its working directory, and writes what it
// saw into "probe.txt", so the tests can look at a process whose standard streams were really redirected.
// Usage: diag_probe FLAGS OUT_BASE ERR_BASE [LINES]  (FLAGS in hexadecimal; LINES of 100 bytes go to stderr)
#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.h"

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    int flags = static_cast<int>(std::strtol(argv[1], nullptr, 16));
    long lines = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 0;

    int first = diagnostics_start(flags, argv[2], argv[3]);
    int second = diagnostics_start(flags, argv[2], argv[3]);
    int running = diagnostics_running();
    fprintf(stderr, "probe: error line\n");
    printf("probe: output line\n");
    for (long i = 0; i < lines; ++i) fprintf(stderr, "%099ld\n", i);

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
