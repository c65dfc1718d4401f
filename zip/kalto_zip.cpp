// The facade: builds the kit's argument vector, clears the way for a new archive or checks that the one to
// extract exists, and returns the kit's status unchanged.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/log.h"
#include "zip/kit.h"

namespace {

// Builds the kit's argument vector for `mode` and runs its creating or extracting command entry on it.
int run_command_entry(int mode, const std::string& archive_path, const FILE_NAME_LIST* list, int threads,
                      const ZIP_ENTRY_CHECK* check, const ZIP_WATCH* watch)
{
    const char* kit = mode == ZIP_MODE_CREATE ? "zip" : "unzip";
    ZIP_ARGUMENTS args;
    const int rc = zip_build_arguments(mode, archive_path, list, args);
    if (rc == E_BUFFER_OVERFLOW) {
        log_line("%s error: a name is longer than %d characters (archive %s)\n", kit,
                     static_cast<int>(ZIP_ARG_SIZE) - 1, archive_path.c_str());
        return rc;
    }
    if (rc != 0) {
        log_line("%s error: more than one destination directory given (archive %s)\n", kit,
                     archive_path.c_str());
        return rc;
    }
    if (mode == ZIP_MODE_CREATE) {
        // The archive is always built new, so no entry of an earlier one can survive; a failed delete shows up
        // when the kit cannot create the file.
        (void)platform::delete_file(archive_path.c_str());
        return zip_command_main_watched(args.count, args.vector.data(), threads, watch);
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(archive_path), ec)) return 2;
    return unzip_command_run(args.count, args.vector.data(), check);
}

// run_command_entry with every exception turned into the kit's status and its line.
int run_command_entry_caught(int mode, const std::string& archive_path, const FILE_NAME_LIST* list, int threads,
                              const ZIP_ENTRY_CHECK* check, const ZIP_WATCH* watch = nullptr)
{
    const bool create = mode == ZIP_MODE_CREATE;
    // Names from an archive or a directory can hold bytes that the platform's path conversion refuses with an
    // exception; none may leave the facade.
    try {
        return run_command_entry(mode, archive_path, list, threads < 1 ? 1 : threads, check, watch);
    } catch (const std::bad_alloc&) {
        log_line("%s error: out of memory\n", create ? "zip" : "unzip");
        return create ? ZIP_STATUS_NO_MEMORY : UNZIP_STATUS_NO_MEMORY;
    } catch (const std::exception& e) {
        log_line("%s error: %s (archive %s)\n", create ? "zip" : "unzip", e.what(), archive_path.c_str());
        return create ? ZIP_STATUS_OPEN_FILE : UNZIP_STATUS_BAD_ARCHIVE;
    }
}

}  // namespace

int kalto_zip(int mode, std::string archive_path, const FILE_NAME_LIST* list, int threads)
{
    return run_command_entry_caught(mode, archive_path, list, threads, nullptr);
}

int kalto_unzip_checked(std::string archive_path, const FILE_NAME_LIST* list, const ZIP_ENTRY_CHECK& check)
{
    return run_command_entry_caught(ZIP_MODE_EXTRACT, archive_path, list, 1, &check);
}

int kalto_unzip_list(const std::string& archive_path, ZIP_ENTRY_LIST& entries, std::string& reason)
{
    entries.clear();
    reason.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(archive_path, ec)) return 2;
    try {
        return unzip_list(archive_path.c_str(), entries, reason);
    } catch (const std::exception& e) {
        reason = std::string("unzip error: ") + e.what() + " (archive " + archive_path + ")";
        return UNZIP_STATUS_BAD_ARCHIVE;
    }
}

int kalto_zip_watched(std::string archive_path, const FILE_NAME_LIST* list, int threads, const ZIP_WATCH& watch)
{
    return run_command_entry_caught(ZIP_MODE_CREATE, archive_path, list, threads, nullptr, &watch);
}
