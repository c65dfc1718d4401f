// The kit's extracting entry over libzip. Input archives come from outside, so every entry is judged before any
// is written, and each file's data is checked against its stored length and CRC before it takes its name.
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/unicode_paths.h"
#include "platform/utf8.h"
#include "support/log.h"
#include "zip/kit.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_CHUNK = 256 * 1024;
// The file an entry is written to, beside its target, before it takes the target's name: short, so that a name of
// any length the system allows can still be unpacked (a suffix pushed the longest past the limit).
constexpr const char* PART_NAME = ".kalto_part";

// A failed write or create that the file system's lack of room explains: room may come back, so the caller may
// try again later instead of giving the job up.
bool out_of_room(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC;
}

bool out_of_room(const std::error_code& ec)
{
    return ec == std::errc::no_space_on_device || (ec.category() == std::generic_category() && out_of_room(ec.value()));
}

int write_failure(int error) { return out_of_room(error) ? UNZIP_STATUS_DISK_FULL : UNZIP_STATUS_WRITE; }
int write_failure(const std::error_code& ec) { return out_of_room(ec) ? UNZIP_STATUS_DISK_FULL : UNZIP_STATUS_WRITE; }

struct UNZIP_OPTIONS {
    bool overwrite = false;         // without it an existing file is kept
    std::string destination = ".";  // directory to extract into
};

int parse_options(int argc, char** argv, UNZIP_OPTIONS& options, const char*& archive_path)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        for (const char* c = argv[i] + 1; *c; ++c) {
            if (*c == 'o')
                options.overwrite = true;
            else if (*c != 'q') {
                log_line("unzip error: unknown option %s\n", argv[i]);
                return UNZIP_STATUS_BAD_ARGS;
            }
        }
    }
    if (i >= argc || argv[i][0] == '\0') {
        log_line("unzip error: no archive named\n");
        return UNZIP_STATUS_BAD_ARGS;
    }
    archive_path = argv[i++];
    if (i < argc && std::strncmp(argv[i], "-d", 2) == 0) {
        const char* dir = argv[i][2] ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : "");
        if (!*dir) {
            log_line("unzip error: -d names no directory\n");
            return UNZIP_STATUS_BAD_ARGS;
        }
        options.destination = dir;
        ++i;
    }
    if (i < argc) {
        // Extracting chosen members is not offered: a stray argument is a mistake, not a filter to guess at.
        log_line("unzip error: unexpected argument \"%s\"\n", argv[i]);
        return UNZIP_STATUS_BAD_ARGS;
    }
    return ZIP_STATUS_OK;
}

bool is_symbolic_link_entry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) < 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

// An entry's name as the file system takes it, made once; every check, directory and file of the entry uses this
// path and no other reading of the name. Where names are Unicode (Windows) it is the name as UTF-8: as stored when
// the entry's flag says so, otherwise read in the archive's code page (IBM 437), as libzip's strict reading gives it;
// elsewhere the stored bytes. Null, or the reason the name cannot be taken.
const char* native_name(zip_t* archive, zip_uint64_t index, const char* stored, fs::path& out)
{
    if (!platform::names_are_unicode()) {
        out = fs::path(stored);
        return nullptr;
    }
    const char* text = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!text || !platform::utf8_valid(text)) return "entry name is not valid UTF-8";
    out = fs::u8path(text);
    return nullptr;
}

// The kit's line for what refuses an archive before anything is written: on the standard error, or, for a caller
// that judges without extracting, into `reason` (without the line feed).
void refuse(std::string* reason, const std::string& line)
{
    if (reason)
        *reason = line;
    else
        log_line("%s\n", line.c_str());
}

// Every entry before the first is written, so that a hostile archive leaves nothing behind at all.
// Their stats are kept for the writing: each reading of one converts its time, and glibc looks at the time zone's
// file each time.
int check_entries(zip_t* archive, zip_int64_t count, ZIP_ENTRY_LIST& entries, std::vector<fs::path>& names,
                  std::vector<zip_stat_t>& stats, std::string* reason = nullptr)
{
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) < 0 || !(st.valid & ZIP_STAT_NAME)) {
            refuse(reason, "unzip error: entry " + std::to_string(i) + " cannot be read: " + zip_strerror(archive));
            return UNZIP_STATUS_BAD_ARCHIVE;
        }
        const char* problem = entry_name_problem(st.name);
        if (!problem && is_symbolic_link_entry(archive, index)) problem = "symbolic link entry";
        fs::path native;
        if (!problem) problem = native_name(archive, index, st.name, native);
        if (problem) {
            refuse(reason, std::string("unzip error: ") + st.name + ": " + problem + "; nothing extracted");
            return UNZIP_STATUS_BAD_ARCHIVE;
        }
        if (((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) ||
            ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))) {
            refuse(reason, std::string("unzip error: ") + st.name +
                               ": unsupported compression or encryption; nothing extracted");
            return UNZIP_STATUS_UNSUPPORTED;
        }
        const std::string name = st.name;
        const bool is_directory = name.back() == '/' || name.back() == '\\';
        entries.push_back({name, is_directory, (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
        names.push_back(std::move(native));
        stats.push_back(st);
    }
    return ZIP_STATUS_OK;
}

// What one extraction has put on the disk: the directories it created and the files it created, in order, so that
// an extraction that fails part of the way takes them away again. A file it replaced keeps the entry's checked bytes.
// Beside them the directories it has found to be plain directories or made itself: nothing else writes below the
// destination while it extracts, so each needs looking at once, not once for every file it holds.
struct WRITTEN_PATHS {
    std::vector<fs::path> paths;
    std::unordered_set<fs::path::string_type> known_directories;
    void push_back(const fs::path& path) { paths.push_back(path); }
};

// Creates the directories on the way to `relative` below the destination; a symbolic link already on that way
// could lead outside, so it stops the extraction instead of being followed.
int make_parents(const fs::path& destination, const fs::path& relative, const char* entry, WRITTEN_PATHS& written)
{
    fs::path here = destination;
    std::error_code ec;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        here /= part;
        if (written.known_directories.count(here.native())) continue;
        const fs::file_status status = fs::symlink_status(here, ec);
        if (fs::is_symlink(status)) {
            log_line("unzip error: %s: its path passes through a symbolic link\n", entry);
            return UNZIP_STATUS_BAD_ARCHIVE;
        }
        if (fs::is_directory(status)) {
            written.known_directories.insert(here.native());
            continue;
        }
        if (fs::create_directory(here, ec)) {
            written.push_back(here);
            written.known_directories.insert(here.native());
        } else if (ec) {
            log_line("unzip error: %s: cannot create directory %s: %s\n", entry, here.u8string().c_str(),
                         ec.message().c_str());
            return write_failure(ec);
        }
    }
    return ZIP_STATUS_OK;
}

// A name beside `target` that nothing holds, for the entry's data until it is whole.
fs::path part_name(const fs::path& target)
{
    const fs::path folder = target.parent_path();
    std::error_code ec;
    // An archive may hold a file of the temporary name too; it is never taken for one.
    for (int n = 0;; ++n) {
        fs::path part = folder / (n == 0 ? std::string(PART_NAME) : PART_NAME + std::to_string(n));
        if (part != target && !fs::exists(fs::symlink_status(part, ec))) return part;
    }
}

// Decompresses one entry into `out`, which stays open. A ZIP_STATUS_OK only when the data ended exactly at the
// stored length with the stored CRC.
int copy_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, FILE* out, std::vector<char>& chunk)
{
    zip_file_t* in = zip_fopen_index(archive, index, 0);
    if (!in) {
        log_line("unzip error: %s: %s\n", st.name, zip_strerror(archive));
        return UNZIP_STATUS_BAD_ARCHIVE;
    }
    int status = ZIP_STATUS_OK;
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(in, chunk.data(), chunk.size());
        if (got < 0) {
            log_line("unzip error: %s: %s\n", st.name, zip_file_strerror(in));
            status = UNZIP_STATUS_BAD_ARCHIVE;
            break;
        }
        if (got == 0) break;
        total += static_cast<zip_uint64_t>(got);
        // A stream longer than its stored length is a lie too; stop before writing past it.
        if (total > st.size) {
            log_line("unzip error: %s: data longer than its stored length of %llu bytes\n", st.name,
                         static_cast<unsigned long long>(st.size));
            status = UNZIP_STATUS_BAD_ARCHIVE;
            break;
        }
        errno = 0;
        if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got)) {
            const int error = errno;
            log_line("unzip error: %s: write failed after %llu of %llu bytes: %s\n", st.name,
                         static_cast<unsigned long long>(total - static_cast<zip_uint64_t>(got)),
                         static_cast<unsigned long long>(st.size), std::strerror(error));
            status = write_failure(error);
            break;
        }
    }
    if (status == ZIP_STATUS_OK && total != st.size) {
        log_line("unzip error: %s: data ends after %llu of its stored %llu bytes\n", st.name,
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(st.size));
        status = UNZIP_STATUS_BAD_ARCHIVE;
    }
    zip_fclose(in);
    return status;
}

// Closes what copy_entry wrote; a failure to write its last bytes fails the entry.
int close_entry(FILE* out, const zip_stat_t& st, int status)
{
    errno = 0;
    if (std::fclose(out) != 0 && status == ZIP_STATUS_OK) {
        const int error = errno;
        log_line("unzip error: %s: write failed at the end of %llu bytes: %s\n", st.name,
                     static_cast<unsigned long long>(st.size), std::strerror(error));
        status = write_failure(error);
    }
    return status;
}

// The entry's data under a temporary name beside the target, renamed over it once whole: the way for a target
// that exists already, and wherever files without a name cannot be made.
int write_through_part(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const fs::path& target,
                       std::vector<char>& chunk)
{
    const fs::path part = part_name(target);
    errno = 0;
    FILE* out = platform::fopen_path(part, "wb");
    if (!out) {
        const int error = errno;
        log_line("unzip error: %s: cannot create %s: %s\n", st.name, part.u8string().c_str(),
                     std::strerror(error));
        return write_failure(error);
    }
    int status = close_entry(out, st, copy_entry(archive, index, st, out, chunk));
    std::error_code ec;
    if (status == ZIP_STATUS_OK) {
        // rename replaces a link at the target itself, never the file it points to.
        fs::rename(part, target, ec);
        if (ec) {
            log_line("unzip error: %s: cannot replace %s: %s\n", st.name, target.u8string().c_str(),
                         ec.message().c_str());
            status = write_failure(ec);
        }
    }
    if (status != ZIP_STATUS_OK) fs::remove(part, ec);
    return status;
}

// A new file's data in a file without a name, named the target only once whole and checked: one entry in the
// folder, where a temporary name costs a second one and a rename. Null `out` when no such file can be made.
int write_unnamed(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const fs::path& target, FILE* out,
                  std::vector<char>& chunk)
{
    int status = copy_entry(archive, index, st, out, chunk);
    bool named = false;
    if (status == ZIP_STATUS_OK) {
        const int error = platform::name_unnamed_file(out, target);
        if (error != 0) {
            log_line("unzip error: %s: cannot create %s: %s\n", st.name, target.u8string().c_str(),
                         std::strerror(error));
            status = write_failure(error);
        }
        named = error == 0;
    }
    status = close_entry(out, st, status);
    if (status != ZIP_STATUS_OK && named) {
        std::error_code ec;
        fs::remove(target, ec);
    }
    return status;
}

// A new file's data written under its own name, made for this entry alone (nothing stood there, a link neither):
// one entry in the folder and no second name to give it. What fails goes again, so that no cut file stays.
// `timed` says whether the stored modification time was given through the open file already.
int write_new(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const fs::path& target, FILE* out,
              std::vector<char>& chunk, bool& timed)
{
    int status = copy_entry(archive, index, st, out, chunk);
    timed = status == ZIP_STATUS_OK && (st.valid & ZIP_STAT_MTIME) &&
        platform::set_modification_time(out, static_cast<std::int64_t>(st.mtime)) == 0;
    status = close_entry(out, st, status);
    if (status != ZIP_STATUS_OK) {
        std::error_code ec;
        fs::remove(target, ec);
    }
    return status;
}

// Gives the file the modification time stored with its entry, as archivers do; a task that compares times
// sees its inputs as they were packed.
void keep_modification_time(const zip_stat_t& st, const fs::path& path)
{
    if (!(st.valid & ZIP_STAT_MTIME)) return;
    using namespace std::chrono;
    const auto stored = system_clock::from_time_t(st.mtime);
    const auto when =
        fs::file_time_type::clock::now() + duration_cast<fs::file_time_type::duration>(stored - system_clock::now());
    std::error_code ec;
    fs::last_write_time(path, when, ec);
}

// Keeps the execute bits that a Unix archiver stored, so programs shipped in an input archive still run.
void keep_execute_bits(zip_t* archive, zip_uint64_t index, const fs::path& path)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) < 0 || opsys != ZIP_OPSYS_UNIX) return;
    const auto execute = static_cast<fs::perms>((attributes >> 16) & 0111);
    if (execute != fs::perms::none) {
        std::error_code ec;
        fs::permissions(path, execute, fs::perm_options::add, ec);
    }
}

int extract_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const fs::path& relative,
                  const UNZIP_OPTIONS& options, std::vector<char>& chunk, WRITTEN_PATHS& written)
{
    const std::string name = st.name;
    const bool is_directory = name.back() == '/' || name.back() == '\\';
    const fs::path destination = fs::u8path(options.destination);
    int status = make_parents(destination, is_directory ? relative : relative.parent_path(), st.name, written);
    if (status != ZIP_STATUS_OK || is_directory) return status;

    const fs::path target = destination / relative;
    std::error_code ec;
    // One look at what stands there: a link itself is replaced, never followed.
    const fs::file_status standing = fs::symlink_status(target, ec);
    if (fs::is_directory(standing)) {
        log_line("unzip error: %s: a directory of that name exists\n", st.name);
        return UNZIP_STATUS_WRITE;
    }
    const bool existed = fs::exists(standing);
    if (!options.overwrite && existed) return ZIP_STATUS_OK;

    int error = 0;
    FILE* fresh = existed ? nullptr : platform::create_new_file(target, error);
    if (!fresh && error == EEXIST) {
        // Something took the name since the look: it is not this archive's to replace.
        log_line("unzip error: %s: cannot create %s: %s\n", st.name, target.u8string().c_str(), std::strerror(error));
        return write_failure(error);
    }
    FILE* unnamed = existed || fresh ? nullptr : platform::open_unnamed_file(target.parent_path());
    bool timed = false;
    status = fresh     ? write_new(archive, index, st, target, fresh, chunk, timed)
        : unnamed      ? write_unnamed(archive, index, st, target, unnamed, chunk)
                       : write_through_part(archive, index, st, target, chunk);
    if (status != ZIP_STATUS_OK) return status;
    if (!existed) written.push_back(target);
    if (!timed) keep_modification_time(st, target);
    keep_execute_bits(archive, index, target);
    return ZIP_STATUS_OK;
}

}  // namespace

int unzip_command_main(int argc, char** argv) { return unzip_command_run(argc, argv, nullptr); }

int unzip_list(const char* archive_path, ZIP_ENTRY_LIST& entries, std::string& reason)
{
    entries.clear();
    reason.clear();
    int error = 0;
    zip_t* archive = zip_open(archive_path, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        reason = std::string("unzip error: cannot open ") + archive_path + ": " + zip_error_strerror(&why);
        zip_error_fini(&why);
        return error == ZIP_ER_MEMORY ? UNZIP_STATUS_NO_MEMORY : UNZIP_STATUS_NOT_ARCHIVE;
    }
    std::vector<fs::path> names;
    std::vector<zip_stat_t> stats;
    const int status = check_entries(archive, zip_get_num_entries(archive, 0), entries, names, stats, &reason);
    zip_discard(archive);
    if (status != ZIP_STATUS_OK) entries.clear();  // a refused archive hands nothing on
    return status;
}

int unzip_command_run(int argc, char** argv, const ZIP_ENTRY_CHECK* check)
{
    UNZIP_OPTIONS options;
    const char* archive_path = nullptr;
    int status = parse_options(argc, argv, options, archive_path);
    if (status != ZIP_STATUS_OK) return status;

    int error = 0;
    zip_t* archive = zip_open(archive_path, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        log_line("unzip error: cannot open %s: %s\n", archive_path, zip_error_strerror(&reason));
        zip_error_fini(&reason);
        return error == ZIP_ER_MEMORY ? UNZIP_STATUS_NO_MEMORY : UNZIP_STATUS_NOT_ARCHIVE;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    ZIP_ENTRY_LIST entries;
    std::vector<fs::path> names;
    std::vector<zip_stat_t> stats;
    status = check_entries(archive, count, entries, names, stats);
    if (status == ZIP_STATUS_OK && check && *check) status = (*check)(entries);
    if (status == ZIP_STATUS_OK) {
        std::error_code ec;
        if (!fs::is_directory(fs::u8path(options.destination), ec) &&
            !fs::create_directories(fs::u8path(options.destination), ec)) {
            log_line("unzip error: cannot create directory %s: %s\n", options.destination.c_str(),
                         ec.message().c_str());
            status = write_failure(ec);
        }
    }
    std::vector<char> chunk(COPY_CHUNK);
    WRITTEN_PATHS written;
    for (zip_int64_t i = 0; status == ZIP_STATUS_OK && i < count; ++i)
        status = extract_entry(archive, static_cast<zip_uint64_t>(i), stats[static_cast<std::size_t>(i)],
                               names[static_cast<std::size_t>(i)], options, chunk, written);
    if (status != ZIP_STATUS_OK) {
        // The archive is refused whole, also for what is found only on the way (a link on an entry's path, a name
        // the system will not take, a lack of room): what this extraction made goes again, newest first.
        std::error_code ec;
        for (auto at = written.paths.rbegin(); at != written.paths.rend(); ++at) fs::remove(*at, ec);
    }
    zip_discard(archive);
    return status;
}
