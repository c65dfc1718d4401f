/* Runs a 64-bit ARM program under qemu-user as a child subreaper. qemu-user (before 9.0) refuses the guest's
 * PR_SET_CHILD_SUBREAPER with EINVAL, but the flag belongs to the host process the guest runs in and survives an
 * exec, so this native launcher sets it and then execs the emulator: a supervisor started this way keeps the
 * orphans of its tasks, as it does natively.
 *   subreaper-exec PROGRAM [ARG...]      sets the flag and execs PROGRAM (the emulator of the test programs)
 *   as binfmt_misc's interpreter ("P"):  the kernel passes FILE ARGV0 ARG..., which run as
 *                                        qemu-aarch64-static -0 ARGV0 FILE ARG... */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef AT_FLAGS_PRESERVE_ARGV0
#define AT_FLAGS_PRESERVE_ARGV0 1
#endif

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: subreaper-exec PROGRAM [ARG...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0)
        fprintf(stderr, "subreaper-exec: the child subreaper flag is not available: %s\n", strerror(errno));
    if ((getauxval(AT_FLAGS) & AT_FLAGS_PRESERVE_ARGV0) != 0 && argc >= 3) {
        /* Started by the kernel for an ARM program: argv[1] is its file, argv[2] the argv[0] its caller gave. */
        char** words = calloc((size_t)argc + 3, sizeof *words);
        if (words == NULL) return 127;
        int n = 0;
        words[n++] = "qemu-aarch64-static";
        words[n++] = "-0";
        words[n++] = argv[2];
        words[n++] = argv[1];
        for (int i = 3; i < argc; ++i) words[n++] = argv[i];
        words[n] = NULL;
        execvp(words[0], words);
        fprintf(stderr, "subreaper-exec: cannot run qemu-aarch64-static: %s\n", strerror(errno));
        return 127;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "subreaper-exec: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
