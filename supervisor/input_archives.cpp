// Input archives: each one judged before anything of it is written (names the slot keeps for itself, names the
// file system would take for another, the sizes against the job's bound and the free space), then unpacked.
#include "supervisor/archives.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "client_data/init_data_parse.h"
#include "platform/files.h"
#include "platform/unicode_paths.h"
#include "supervisor/archives_shared.h"
#include "supervisor/job.h"
#include "support/durable_file.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/logical_names.h"
#include "support/slot_files.h"

namespace {

// Bytes in one of the gigabytes of the client's disk preferences.
constexpr double GIGABYTE = 1e9;

bool has_control_character(const std::string& name)
{
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// A physical name that stays inside the working directory, so that an entry could land on it.
bool inside_slot(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    return path.find("..") == std::string::npos;
}

// The folded names that no entry may take, nor any of the directories on its way.
std::unordered_set<std::string> refused_names(const JOB_RECORD& job)
{
    std::unordered_set<std::string> names;
    for (const char* name : SLOT_OWN_FILES) names.insert(name_key(name, true));
    // The job's own archives under their logical names, and under their physical names when these lie in the slot.
    std::vector<std::string> archives = job.unzip_list;
    if (!job.zip_file_name.empty()) archives.push_back(job.zip_file_name);
    for (const std::string& archive : archives) {
        names.insert(name_key(archive, true));
        std::string physical;
        resolve_logical_name(archive.c_str(), physical);
        if (inside_slot(physical)) names.insert(name_key(physical, true));
    }
    names.erase("");
    return names;
}

// The names of unpacked_file_list, as written; none when there is no list.
std::vector<std::string> read_unpacked_file_list()
{
    std::vector<std::string> names;
    for (std::string& line : read_list_lines(UNPACKED_FILE_LIST)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A list of an earlier version holds the code page's bytes; today's names are UTF-8.
        if (!line.empty()) names.push_back(platform::name_from_list(line));
    }
    return names;
}

// Adds the names of the archive's files to unpacked_file_list, through its temporary name, so that the list
// never lacks a name that an archive may have written. 0 or the error of the step that failed.
int record_unpacked_names(const ZIP_ENTRY_LIST& entries)
{
    std::vector<std::string> names = read_unpacked_file_list();
    std::unordered_set<std::string> known(names.begin(), names.end());
    for (const ZIP_ENTRY& entry : entries)
        if (!entry.is_directory && known.insert(entry.name).second) names.push_back(entry.name);
    const DURABLE_RESULT result = write_durable_file(UNPACKED_FILE_LIST, UNPACKED_FILE_LIST_TEMP, list_text(names));
    switch (result.failed) {
    case DURABLE_STEP::NONE:
    case DURABLE_STEP::FLUSH_FOLDER: return 0;  // in place, and what the next look reads
    case DURABLE_STEP::OPEN: return E_FOPEN_FAILED;
    case DURABLE_STEP::RENAME: return result.error;
    default: return E_WRITE_FAILED;
    }
}

// The refusal of an entry: the archive, the entry and why.
std::string entry_refusal(const std::string& archive, const std::string& entry, const std::string& why)
{
    return archive + ": entry \"" + printable(entry) + "\" " + why + "; nothing unpacked";
}

// The folded names that each directory of the slot lists, read once per judgement of an archive.
using DIRECTORY_NAMES = std::unordered_map<std::string, std::unordered_set<std::string>>;

const std::unordered_set<std::string>& listed_names(const std::string& directory, DIRECTORY_NAMES& listings)
{
    auto [at, fresh] = listings.emplace(directory, std::unordered_set<std::string>());
    if (fresh) {
        if (DIR_CURSOR* cursor = dir_open(directory.c_str())) {
            char name[NAME_BUFFER_SIZE];
            while (dir_next(name, cursor, sizeof name) == 0) at->second.insert(name_key(name, true));
            dir_free(cursor);
        }
    }
    return at->second;
}

// Whether the entry reaches a file or directory that exists by a name its directory does not list. Windows gives a
// file a second, short name ("WRAPPE~1.TXT" for wrapper_checkpoint.txt) that no comparison of names can foresee;
// through it an entry could replace any file above, and a task's file would escape the list of unpacked names.
bool reaches_by_other_name(const std::string& name, DIRECTORY_NAMES& listings)
{
    std::string here;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        const std::string path = here.empty() ? part : here + "/" + part;
        // Nothing below a name that does not exist yet can exist either.
        if (!path_exists(path.c_str())) return false;
        if (!listed_names(here.empty() ? "." : here, listings).count(name_key(part, true))) return true;
        here = path;
    }
    return false;
}

// The refusal of the first entry that may not be written; empty when every name is acceptable.
std::string names_refusal(const JOB_RECORD& job, const std::string& archive, const ZIP_ENTRY_LIST& entries)
{
    const std::unordered_set<std::string> refused = refused_names(job);
    std::unordered_map<std::string, std::string> seen;
    DIRECTORY_NAMES listings;
    for (const ZIP_ENTRY& entry : entries) {
        if (has_control_character(entry.name)) return entry_refusal(archive, entry.name, "holds a control character");
        const std::string key = name_key(entry.name, true);
        // The entry itself and every directory on its way: a directory named like a marker file is a marker too.
        for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
            if (refused.count(key.substr(0, end)))
                return entry_refusal(archive, entry.name, "would replace a file of the supervisor, the client or the job");
            if (end == std::string::npos) break;
        }
        if (reaches_by_other_name(entry.name, listings))
            return entry_refusal(archive, entry.name, "names an existing file by another of its names");
        auto [at, fresh] = seen.emplace(key, entry.name);
        if (!fresh)
            return entry_refusal(archive, entry.name,
                                 "appears twice in the archive (also as \"" + printable(at->second) + "\")");
    }
    return "";
}

// The entry at which the declared sizes, counted from `start`, first exceed `limit`; null when they all fit. `total`
// is then the sum up to that entry (or of all).
const ZIP_ENTRY* first_over(const ZIP_ENTRY_LIST& entries, std::uint64_t start, double limit, std::uint64_t& total)
{
    total = start;
    for (const ZIP_ENTRY& entry : entries) {
        total = add_bytes(total, entry.size);
        if (static_cast<double>(total) > limit) return &entry;
    }
    return nullptr;
}

std::string size_refusal(const std::string& archive, const ZIP_ENTRY& entry, std::uint64_t total,
                         const std::string& limit)
{
    return entry_refusal(archive, entry.name,
                         "of " + std::to_string(entry.size) + " bytes brings the unpacked size to " +
                             std::to_string(total) + " bytes, " + limit);
}

}  // namespace

ARCHIVE_JUDGEMENT judge_input_archive(const JOB_RECORD& job, const std::string& archive, const ZIP_ENTRY_LIST& entries,
                                      const UNPACK_LIMITS& limits, std::uint64_t unpacked_so_far, FREE_SPACE space)
{
    ARCHIVE_JUDGEMENT judgement;
    judgement.refusal = names_refusal(job, archive, entries);
    if (!judgement.refusal.empty()) {
        judgement.status = UNZIP_STATUS_BAD_ARCHIVE;
        return judgement;
    }
    std::uint64_t total = 0;
    // Over the job's own bound no later start can do better: the job fails for good.
    if (limits.disk_bound > 0) {
        if (const ZIP_ENTRY* over = first_over(entries, unpacked_so_far, limits.disk_bound, total)) {
            judgement.status = UNZIP_STATUS_BAD_ARCHIVE;
            judgement.refusal = size_refusal(archive, *over, total,
                                             "over the job's disk bound of " + bytes_text(limits.disk_bound) +
                                                 " bytes");
            return judgement;
        }
    }
    // Short of free space the job may go on later, when the client or the user has made room.
    std::uint64_t free_bytes = 0;
    if (space == FREE_SPACE::JUDGED && platform::free_disk_space(".", free_bytes) == 0) {
        const double room = static_cast<double>(free_bytes) - limits.min_free;
        if (const ZIP_ENTRY* over = first_over(entries, 0, room, total)) {
            judgement.status = UNZIP_STATUS_DISK_FULL;
            judgement.refusal = size_refusal(archive, *over, total,
                                             "more than the " + bytes_text(room < 0 ? 0 : room) + " bytes free (" +
                                                 bytes_text(static_cast<double>(free_bytes)) +
                                                 " on the disk less the client's minimum of " +
                                                 bytes_text(limits.min_free) + ")");
            return judgement;
        }
    }
    judgement.unpacked_after = unpacked_so_far;
    for (const ZIP_ENTRY& entry : entries) judgement.unpacked_after = add_bytes(judgement.unpacked_after, entry.size);
    return judgement;
}

int check_input_archive(const JOB_RECORD& job, const std::string& archive, const ZIP_ENTRY_LIST& entries,
                        const UNPACK_LIMITS& limits, std::uint64_t& unpacked_so_far)
{
    const ARCHIVE_JUDGEMENT judgement =
        judge_input_archive(job, archive, entries, limits, unpacked_so_far, FREE_SPACE::JUDGED);
    if (judgement.status != 0) {
        log_line("%s\n", judgement.refusal.c_str());
        return judgement.status;
    }
    const int rc = record_unpacked_names(entries);
    if (rc != 0) {
        log_line("%s: cannot record the unpacked names in %s: %d; nothing unpacked\n", archive.c_str(),
                 UNPACKED_FILE_LIST, rc);
        return UNZIP_STATUS_WRITE;
    }
    unpacked_so_far = judgement.unpacked_after;
    return 0;
}

UNPACK_LIMITS unpack_limits(const APP_INIT_DATA& data)
{
    UNPACK_LIMITS limits;
    if (data.rsc_disk_bound > 0) limits.disk_bound = data.rsc_disk_bound;
    const double min_free_gb = data.global_preferences.disk_min_free_gb;
    if (min_free_gb > 0) limits.min_free = min_free_gb * GIGABYTE;
    return limits;
}

UNPACK_LIMITS read_unpack_limits()
{
    if (!path_exists(INIT_DATA_FILE)) return UNPACK_LIMITS();
    // Read into the runtime's own record, which its start then takes: the file is read once, and each of its
    // messages is printed once.
    if (load_init_data_ahead() != 0) return UNPACK_LIMITS();
    return unpack_limits(runtime_init_data());
}

int resolve_job_file_name(const char* logical, std::string& physical)
{
    if (!logical) return E_NULL_POINTER;
    // The slot's file system may take names without regard to case and without trailing dots and blanks.
    const bool names_fold = platform::file_capabilities().names_fold;
    const std::string key = name_key(logical, names_fold);
    for (const std::string& name : read_unpacked_file_list()) {
        if (name_key(name, names_fold) == key) {
            physical = logical;
            return 0;
        }
    }
    return resolve_logical_name(logical, physical);
}

ARCHIVE_STEP unzip_inputs() { return unzip_inputs(running_job()); }

ARCHIVE_STEP unzip_inputs(const JOB_RECORD& job)
{
    UNPACK_LIMITS limits;
    bool limits_read = false;
    std::uint64_t unpacked = 0;
    for (const std::string& name : job.unzip_list) {
        // An archive unpacked and deleted by an earlier run is simply gone.
        if (!path_exists(name.c_str())) continue;
        // Only a job with something to unpack reads the client's data this early.
        if (!limits_read) {
            limits = read_unpack_limits();
            limits_read = true;
        }
        std::string path;
        resolve_job_file_name(name.c_str(), path);
        std::size_t entry_count = 0;
        std::uint64_t entry_bytes = 0;
        const int status = kalto_unzip_checked(path, nullptr, [&](const ZIP_ENTRY_LIST& entries) {
            entry_count = entries.size();
            entry_bytes = 0;
            for (const ZIP_ENTRY& entry : entries) entry_bytes = add_bytes(entry_bytes, entry.size);
            return check_input_archive(job, name, entries, limits, unpacked);
        });
        if (status == UNZIP_STATUS_DISK_FULL) {
            log_line("%s: no room on the disk to unpack it; the job will start again later\n", name.c_str());
            return ARCHIVE_STEP::RETRY_LATER;
        }
        if (status != 0) {
            log_bare_line("kalto_unzip() error: %d\n", status);
            return ARCHIVE_STEP::FAILED;
        }
        log_line("wrapper: unpacked %s: %llu %s, %llu bytes\n", name.c_str(),
                 static_cast<unsigned long long>(entry_count), entry_count == 1 ? "entry" : "entries",
                 static_cast<unsigned long long>(entry_bytes));
        const int rc = kalto_delete_file(name.c_str());
        if (rc != 0) log_bare_line("kalto_delete_file() error: %d\n", rc);
    }
    return ARCHIVE_STEP::DONE;
}
