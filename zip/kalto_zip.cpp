// The facade: builds the kit's argument vector, clears the way for a new archive or checks that the one to
// extract exists, and returns the kit's status unchanged.
#include <cstdio>
#include <system_error>
#include <filesystem>

#include "support/errors.h"
#include "zip/kit.h"

int kalto_zip(int mode, std::string archive_path, const FILE_NAME_LIST* list)
{
    ZIP_ARGUMENTS args;
    const int rc = zip_build_arguments(mode, archive_path, list, args);
    if (rc != 0) {
        const char* kit = mode == ZIP_MODE_CREATE ? "zip" : "unzip";
        if (rc == E_BUFFER_OVERFLOW)
            std::fprintf(stderr, "%s error: a name is longer than %d characters (archive %s)\n", kit,
                         static_cast<int>(ZIP_ARG_SIZE) - 1, archive_path.c_str());
        else
            std::fprintf(stderr, "%s error: more than one destination directory given (archive %s)\n", kit,
                         archive_path.c_str());
        return rc;
    }
    std::error_code ec;
    if (mode == ZIP_MODE_CREATE) {
        // The archive is always built new, so no entry of an earlier one can survive; a failed delete shows up
        // when the kit cannot create the file.
        std::remove(archive_path.c_str());
        return zip_command_main(args.count, args.vector.data());
    }
    if (!std::filesystem::is_regular_file(archive_path, ec))
        return 2;
    return unzip_command_main(args.count, args.vector.data());
}
