// Test helper: holds a lock file from a second process for a while, so the tests can see what another process's
// lock does to ours. Usage: kalto_lock_holder PATH SECONDS READY_FILE
#include <cstdio>
#include <cstdlib>

#include "support/file_helpers.h"
#include "support/time_helpers.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kalto_lock_holder PATH SECONDS READY_FILE\n");
        return 2;
    }
    LOCKED_FILE lock;
    int e = lock.lock(argv[1]);
    if (e != 0) {
        std::fprintf(stderr, "kalto_lock_holder: lock failed: %d\n", e);
        return 1;
    }
    // The ready file tells the test that the lock is held from now on.
    FILE* ready = std::fopen(argv[3], "w");
    if (ready) std::fclose(ready);
    sleep_seconds(std::atof(argv[2]));
    // Ends holding the lock: the process's end releases it, as a crashed holder's would.
    std::exit(0);
}
