// The kit's creating entry over libzip: a new archive of the listed files, each deflated on its own by zlib.
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/utf8.h"
#include "support/log.h"
#include "zip/deflate_source.h"
#include "zip/kit.h"

namespace fs = std::filesystem;

namespace {

// More threads than this gain nothing on any host the job runs on and only hold memory.
constexpr int MAX_DEFLATE_THREADS = 64;

struct ZIP_OPTIONS {
    bool junk_paths = false;               // store each file under its name alone
    int level = 6;                         // 0 stores, 1 to 9 deflate
    DEFLATE_PIPELINE* pipeline = nullptr;  // deflates on worker threads; null: on the way into the archive
    PACK_WATCH* watch = nullptr;           // the caller's watch over the reading; null: none
};

// What separates directories in a path of this system: "/" and the system's own (a backslash on Windows); a POSIX
// file name may hold a backslash of its own.
const char PATH_SEPARATORS[] = {'/', static_cast<char>(fs::path::preferred_separator), '\0'};

// The name a file is stored under: without -j the path as given, less any leading separators, which would make
// the entry absolute.
std::string stored_name(const std::string& path, bool junk_paths)
{
    if (junk_paths) {
        const std::size_t cut = path.find_last_of(PATH_SEPARATORS);
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }
    const std::size_t start = path.find_first_not_of(PATH_SEPARATORS);
    return start == std::string::npos ? std::string() : path.substr(start);
}

// libzip leaves no file behind for an archive without entries, yet "no output files" must still give an archive
// that every reader opens; an archive of no entries is its end-of-central-directory record alone.
int write_empty_archive(const char* path)
{
    static const unsigned char end_record[22] = {'P', 'K', 5, 6};
    FILE* out = platform::fopen_plain(path, "wb");
    if (!out) {
        log_line("zip error: Could not create output file (%s)\n", path);
        return ZIP_STATUS_CREATE;
    }
    const bool written = std::fwrite(end_record, 1, sizeof end_record, out) == sizeof end_record;
    if (std::fclose(out) != 0 || !written) {
        log_line("zip error: Output file write failure (%s)\n", path);
        (void)platform::delete_file(path);
        return ZIP_STATUS_WRITE;
    }
    return ZIP_STATUS_OK;
}

// How a name is stored: UTF-8 beyond ASCII with the flag that tells every reader so; ASCII as it is, without the
// flag, byte for byte as before; other bytes (a POSIX name in some other encoding) as they are.
zip_flags_t name_encoding(const std::string& name)
{
    if (platform::ascii_only(name.data(), name.size())) return ZIP_FL_ENC_GUESS;
    return platform::utf8_valid(name.data(), name.size()) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
}

// Adds one listed file (or directory, as an entry of its own without contents). A ZIP_STATUS_*.
int add_file(zip_t* archive, const char* path, const ZIP_OPTIONS& options)
{
    const std::string name = stored_name(path, options.junk_paths);
    std::error_code ec;
    if (!name.empty() && fs::is_directory(fs::u8path(path), ec)) {
        if (zip_dir_add(archive, name.c_str(), name_encoding(name)) < 0) {
            log_line("zip error: cannot add directory %s: %s\n", path, zip_strerror(archive));
            return ZIP_STATUS_BAD_ARGS;
        }
        return ZIP_STATUS_OK;
    }
    // libzip opens the file only when the archive is written; a file that cannot be read is named now. Nothing
    // but a plain file is read: a FIFO would hold the packing for ever, a device fill the archive without end,
    // and a link pack what lies elsewhere.
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    FILE* probe = platform::open_regular_file(path, platform::READ_AS::BINARY, platform::LINKS::REFUSE, kind, error);
    if (!probe || name.empty()) {
        if (probe) std::fclose(probe);
        log_line("zip error: Could not open for reading: %s\n", path);
        return ZIP_STATUS_OPEN_FILE;
    }
    std::fclose(probe);

    zip_source_t* source = options.level == 0 ? zip_source_file(archive, path, 0, -1)
        : options.pipeline                    ? pipeline_file_source(archive, options.pipeline, path)
                                              : deflate_file_source(archive, path, options.level, options.watch);
    if (!source) {
        log_line("zip error: Could not open for reading: %s: %s\n", path, zip_strerror(archive));
        return ZIP_STATUS_OPEN_FILE;
    }
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, name_encoding(name));
    if (index < 0) {
        const bool repeated = zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_EXISTS;
        zip_source_free(source);
        if (repeated)
            log_line("zip error: Invalid command arguments (cannot repeat names in zip file: %s)\n",
                         name.c_str());
        else
            log_line("zip error: cannot add %s: %s\n", path, zip_strerror(archive));
        return repeated ? ZIP_STATUS_BAD_ARGS : ZIP_STATUS_NO_MEMORY;
    }
    if (options.level == 0 &&
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) {
        log_line("zip error: cannot set compression for %s: %s\n", path, zip_strerror(archive));
        return ZIP_STATUS_BAD_ARGS;
    }
    return ZIP_STATUS_OK;
}

// Adds the files and writes the archive; on failure nothing is left under its name. A ZIP_STATUS_*.
int write_entries(zip_t* archive, const char* archive_path, const std::vector<const char*>& files,
                  const ZIP_OPTIONS& options)
{
    for (const char* file : files) {
        const int status =
            options.watch && !options.watch->allow(0) ? options.watch->status() : add_file(archive, file, options);
        if (status != ZIP_STATUS_OK) {
            zip_discard(archive);
            return status;
        }
    }
    // The compression happens here, file by file; on failure libzip removes its temporary file, so no partial
    // archive is left under the name.
    if (zip_close(archive) < 0) {
        // A packing the watch ended is no failure to write: the caller asked for it, or the files outgrew its bound.
        const int watched = options.watch ? options.watch->status() : 0;
        if (watched == 0)
            log_line("zip error: Output file write failure (%s): %s\n", archive_path,
                         zip_strerror(archive));
        zip_discard(archive);
        return watched != 0 ? watched : ZIP_STATUS_WRITE;
    }
    return ZIP_STATUS_OK;
}

}  // namespace

int zip_command_main(int argc, char** argv) { return zip_command_main_watched(argc, argv, 1, nullptr); }

int zip_command_main_watched(int argc, char** argv, int threads, const ZIP_WATCH* caller_watch)
{
    PACK_WATCH watch(caller_watch);
    ZIP_OPTIONS options;
    options.watch = &watch;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        for (const char* c = argv[i] + 1; *c; ++c) {
            if (*c == 'j')
                options.junk_paths = true;
            else if (*c >= '0' && *c <= '9')
                options.level = *c - '0';
            else if (*c != 'q') {
                log_line("zip error: Invalid command arguments (unknown option %s)\n", argv[i]);
                return ZIP_STATUS_BAD_ARGS;
            }
        }
    }
    if (i >= argc || argv[i][0] == '\0') {
        log_line("zip error: Invalid command arguments (no archive named)\n");
        return ZIP_STATUS_BAD_ARGS;
    }
    const char* archive_path = argv[i++];
    // An archive is never packed into itself: a listing taken while an old one lay there names it too, and it
    // has been deleted by now.
    const fs::path archive_itself = fs::u8path(archive_path).lexically_normal();
    std::vector<const char*> files;
    for (; i < argc; ++i) {
        if (fs::u8path(argv[i]).lexically_normal() != archive_itself) files.push_back(argv[i]);
    }
    if (files.empty()) return write_empty_archive(archive_path);

    int error = 0;
    zip_t* archive = zip_open(archive_path, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        log_line("zip error: Could not create output file (%s): %s\n", archive_path,
                     zip_error_strerror(&reason));
        zip_error_fini(&reason);
        return ZIP_STATUS_CREATE;
    }
    // One thread deflates on the way into the archive, as libzip copies each file; more deflate the next files
    // ahead of libzip, which still writes every entry itself, in the listed order.
    if (threads > MAX_DEFLATE_THREADS) threads = MAX_DEFLATE_THREADS;
    if (static_cast<std::size_t>(threads) > files.size()) threads = static_cast<int>(files.size());
    if (threads > 1 && options.level > 0) {
        options.pipeline = deflate_pipeline_start(threads, options.level, options.watch);
        if (!options.pipeline) {
            zip_discard(archive);
            log_line("zip error: Out of memory (cannot start %d deflating threads)\n", threads);
            return ZIP_STATUS_NO_MEMORY;
        }
    }
    const int status = write_entries(archive, archive_path, files, options);
    deflate_pipeline_stop(options.pipeline);
    return status;
}
