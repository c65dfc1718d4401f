// Test helper: runs kalto_zip from the command line, so that tools outside the process (Info-ZIP, Python) can be
// set against it. "zip_helper create ARCHIVE [FILE...]", "zip_helper create-threads N ARCHIVE [FILE...]" or
// "zip_helper extract ARCHIVE [DIR]"; the exit status is kalto_zip's result.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zip/kalto_zip.h"

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "create-threads") == 0) {
        FILE_NAME_LIST list(argv + 4, argv + argc);
        return kalto_zip(ZIP_MODE_CREATE, argv[3], &list, std::atoi(argv[2]));
    }
    if (argc < 3 || (std::strcmp(argv[1], "create") != 0 && std::strcmp(argv[1], "extract") != 0)) {
        std::fprintf(stderr, "usage: zip_helper create ARCHIVE [FILE...] | extract ARCHIVE [DIR]\n");
        return 100;
    }
    FILE_NAME_LIST list(argv + 3, argv + argc);
    const int mode = std::strcmp(argv[1], "create") == 0 ? ZIP_MODE_CREATE : ZIP_MODE_EXTRACT;
    return kalto_zip(mode, argv[2], &list);
}
