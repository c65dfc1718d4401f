// The job's input and output archives around the facade: what is unpacked when, what the working directory held
// at the first start, and which new files leave the slot packed.
#include "supervisor/archives.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "client_data/init_data.h"
#include "client_data/init_data_parse.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/unicode_paths.h"
#include "regex/regex.h"
#include "runtime/runtime.h"
#include "supervisor/confinement.h"
#include "supervisor/ending.h"
#include "supervisor/job.h"
#include "supervisor/run.h"  // the client's wish to end, which stops a packing
#include "supervisor/task.h"
#include "support/durable_file.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/slot_files.h"
#include "support/logical_names.h"
#include "support/text.h"

bool standard_error_file_found = true;

namespace {

// Room for one directory entry name or one line of the initial list.
constexpr std::size_t NAME_BUFFER_SIZE = 256;
// The most of a list file of the slot that is read: room for far more names than a slot holds, each as long as a
// name can be.
constexpr std::size_t LIST_FILE_BYTES = 64u << 20;

// Bytes in one of the gigabytes of the client's disk preferences.
constexpr double GIGABYTE = 1e9;

// The files of the supervisor, of the runtime and of the client in the working directory, which no input archive
// may replace: progress, work files, the record of the run's processes, the client's data, the slot's lock,
// markers and the standard error.
const char* const SLOT_OWN_FILES[] = {
    SUPERVISOR_CHECKPOINT_FILE,
    SUPERVISOR_CHECKPOINT_TEMP,
    INITIAL_FILE_LIST,
    INITIAL_FILE_LIST_TEMP,
    UNPACKED_FILE_LIST,
    UNPACKED_FILE_LIST_TEMP,
    OUTPUT_ARCHIVE_TEMP,
    RUN_PROCESSES_FILE,
    INIT_DATA_FILE,
    JOB_FILE,
    LOCKFILE,
    FINISH_MARKER,
    TEMPORARY_EXIT_MARKER,
    PRIVATE_TEMP_FOLDER,
    STANDARD_ERROR_FILE,
};

// A name as a file system compares it: "\\" and "/" alike, without empty and "." components; folded, also
// without case (ASCII), without trailing dots and blanks of each component and without a ":stream" suffix, as
// Windows takes them. An archive is judged with folded names on every target, so it is refused alike everywhere.
std::string name_key(const std::string& name, bool fold)
{
    std::string key;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        start = end + 1;
        if (fold) {
            const std::size_t stream = part.find(':');
            if (stream != std::string::npos) part.erase(stream);
            while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
            for (char& c : part)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (part.empty() || part == ".") continue;
        if (!key.empty()) key += '/';
        key += part;
    }
    return key;
}

// A name as a message shows it: control characters and bytes that could end the line written as escapes.
std::string printable(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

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

// The lines of a list file of the slot, each without its line end; a last line without one counts too. None when
// the file is missing, no plain file or unreadable. At most LIST_FILE_BYTES are read.
std::vector<std::string> read_list_lines(const char* path)
{
    std::vector<std::string> lines;
    std::string text;
    if (read_regular_file(path, platform::LINKS::REFUSE, LIST_FILE_BYTES, text) != 0) return lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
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

// A list file's text: each name and a line end.
std::string list_text(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    return text;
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

std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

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

std::string bytes_text(double bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", bytes);
    return text;
}

// Every entry of the working directory but "." and "..", hidden ones too, in the platform's order.
std::vector<std::string> list_working_directory()
{
    std::vector<std::string> names;
    DIR_CURSOR* cursor = dir_open(".");
    if (!cursor) return names;
    char name[NAME_BUFFER_SIZE];
    while (dir_next(name, cursor, sizeof name) == 0) names.emplace_back(name);
    dir_free(cursor);
    return names;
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

ARCHIVE_STEP write_initial_file_list()
{
    // Listed before the temporary file exists, so neither of the list's own names is in it.
    std::vector<std::string> names = list_working_directory();
    if (!standard_error_file_found) {
        for (auto at = names.begin(); at != names.end(); ++at) {
            if (*at == STANDARD_ERROR_FILE) {
                names.erase(at);
                break;
            }
        }
    }
    // A cut list would later pass files of the first start off as outputs: any failed step ends the program.
    const DURABLE_RESULT result = write_durable_file(INITIAL_FILE_LIST, INITIAL_FILE_LIST_TEMP, list_text(names));
    if (result.ok() || result.failed == DURABLE_STEP::FLUSH_FOLDER) return ARCHIVE_STEP::DONE;
    if (result.failed != DURABLE_STEP::RENAME)
        log_line("%s not written: its %s failed (%d)\n", INITIAL_FILE_LIST, durable_step_text(result.failed),
                 result.error);
    log_bare_line("kalto_rename() error: %d\n", result.failed == DURABLE_STEP::RENAME ? result.error : E_FOPEN_FAILED);
    return ARCHIVE_STEP::FAILED;
}

void read_initial_file_list(std::vector<std::string>& names)
{
    for (const std::string& line : read_list_lines(INITIAL_FILE_LIST)) {
        char name[NAME_BUFFER_SIZE];
        text_copy(name, line.c_str(), sizeof name);
        trim_space(name);
        names.emplace_back(platform::name_from_list(name));
    }
}

ARCHIVE_STEP restore_initial_file_list(bool task_completed)
{
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    if (FILE* file = platform::open_regular_file(INITIAL_FILE_LIST, true, platform::LINKS::REFUSE, kind, error)) {
        std::fclose(file);
        return ARCHIVE_STEP::DONE;
    }
    if (kind == platform::FILE_KIND::UNREADABLE) return ARCHIVE_STEP::DONE;
    const std::string what = kind == platform::FILE_KIND::MISSING ? std::string("is missing")
                                                                  : std::string("is ") + file_kind_text(kind);
    // A task has ended well, so the slot holds outputs now: a list written today would keep them out of the
    // archive. Without a list every name that matches is taken; the client's data and the supervisor's own files
    // stay out whatever the patterns say.
    if (task_completed) {
        log_line("%s %s beside the progress file of a completed task: every name that matches is packed\n",
                 INITIAL_FILE_LIST, what.c_str());
        return ARCHIVE_STEP::DONE;
    }
    log_line("%s %s beside the progress file: every name present now counts as present at the first start\n",
             INITIAL_FILE_LIST, what.c_str());
    (void)clear_own_name(INITIAL_FILE_LIST);  // what stays (a folder with files) fails the rename, named there
    return write_initial_file_list();
}

namespace {

// The names no output archive takes, whatever the patterns say: the client's data with its secrets, the slot's
// lock, and the work files of the supervisor and the runtime. The standard error stays a file a job may pack.
std::unordered_set<std::string> never_packed(bool names_fold)
{
    std::unordered_set<std::string> keys;
    for (const char* own : SLOT_OWN_FILES)
        if (std::string(own) != STANDARD_ERROR_FILE) keys.insert(name_key(own, names_fold));
    return keys;
}

// The key of one entry of a directory listing, which holds no separator: name_key's result, made without its
// splitting, since a slot may list a hundred thousand names.
std::string entry_key(const std::string& name, bool fold)
{
    if (!fold) return name;
    std::string key = name.substr(0, name.find(':'));
    while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace

namespace {

// The client's data file as the supervisor found it at its start, before any task ran: a task can rename it or
// give it a second name, and neither may carry its secrets into the archive.
platform::FILE_IDENTITY client_data_at_start;
bool client_data_known = false;

bool same_file(const platform::FILE_IDENTITY& a, const platform::FILE_IDENTITY& b)
{
    return a.device == b.device && a.file == b.file;
}

// Whether the plain file `name` may go into the archive by what it is, not by its name: a file with a second
// name (a hard link) may be the client's data or a file outside the slot, and the client's data file is never
// packed under any name. Each refusal is named once.
bool packable_file(const std::string& name)
{
    platform::FILE_IDENTITY identity;
    // What cannot be examined is left to the packing, which names it when it cannot read it either.
    if (!platform::file_identity(name.c_str(), identity)) return true;
    platform::FILE_IDENTITY client_now;
    const bool client =
        (client_data_known && same_file(identity, client_data_at_start)) ||
        (platform::file_identity(INIT_DATA_FILE, client_now) && same_file(identity, client_now));
    if (client) {
        log_line("%s is the client's init_data.xml under another name: not packed\n", printable(name).c_str());
        return false;
    }
    if (identity.links > 1) {
        log_line("%s has %u names (hard links), so it may be a file of the client or from outside the slot: not "
                 "packed\n",
                 printable(name).c_str(), static_cast<unsigned>(identity.links));
        return false;
    }
    return true;
}

}  // namespace

void remember_client_data()
{
    client_data_known = platform::file_identity(INIT_DATA_FILE, client_data_at_start);
}

namespace {

// The job's archive under its physical name, which the patterns may also match: never packed into the new one.
std::string output_archive_key(const JOB_RECORD& job, bool names_fold)
{
    if (job.zip_file_name.empty()) return std::string();
    std::string physical;
    resolve_job_file_name(job.zip_file_name.c_str(), physical);
    return name_key(physical, names_fold);
}

}  // namespace

bool zip_patterns_select(const JOB_RECORD& job, const std::string& name)
{
    match_span match[1];
    const std::size_t none = job.zip_patterns.size();
    std::size_t undecided = none;
    for (std::size_t i = 0; i < job.zip_patterns.size(); ++i) {
        const int result = regexec(job.zip_patterns[i], name.c_str(), 1, match);
        if (result == 1) return true;
        if (result == REGEXP_TOO_DEEP && undecided == none) undecided = i;
    }
    if (undecided == none) return false;
    const std::string pattern = undecided < job.zip_pattern_texts.size() ? job.zip_pattern_texts[undecided] : "";
    log_line("%s: the pattern \"%s\" is too deep to run on this name; packed, so that no output is lost\n",
             printable(name).c_str(), printable(pattern).c_str());
    return true;
}

void select_output_files(const JOB_RECORD& job, FILE_NAME_LIST& names, std::uint64_t& bytes)
{
    std::vector<std::string> initial;
    read_initial_file_list(initial);
    // A slot can hold tens of thousands of names; a set keeps the lookups from growing with the list.
    const std::unordered_set<std::string> present(initial.begin(), initial.end());
    const bool names_fold = platform::file_capabilities().names_fold;
    std::unordered_set<std::string> refused = never_packed(names_fold);
    refused.insert(output_archive_key(job, names_fold));
    for (const std::string& name : list_working_directory()) {
        if (present.count(name)) continue;
        if (refused.count(entry_key(name, names_fold))) continue;
        if (!zip_patterns_select(job, name)) continue;
        std::int64_t size = 0;
        const platform::FILE_KIND kind = platform::examine_file(name.c_str(), platform::LINKS::REFUSE, size);
        // Gone since the listing: nothing to pack. Unreadable: the packing names it and fails, as it always did.
        if (kind == platform::FILE_KIND::MISSING) continue;
        if (kind != platform::FILE_KIND::REGULAR && kind != platform::FILE_KIND::UNREADABLE) {
            log_line("%s is %s, not a plain file of the slot: not packed\n", printable(name).c_str(),
                     file_kind_text(kind));
            continue;
        }
        if (kind == platform::FILE_KIND::REGULAR && !packable_file(name)) continue;
        if (size > 0) bytes = add_bytes(bytes, static_cast<std::uint64_t>(size));
        names.push_back(name);
    }
}

void select_output_files(const JOB_RECORD& job, FILE_NAME_LIST& names)
{
    std::uint64_t bytes = 0;
    select_output_files(job, names, bytes);
}

namespace {

// The judgement's own answer, which no status of the facade is: the archive opened and its entries were read.
constexpr int ARCHIVE_OPENED = 0x4b41;

// Whether an earlier run built the archive at `path` already: only a plain file of the slot that opens as an
// archive counts. Anything else there (a link, a FIFO, a folder, a file that is no archive) is named once and
// the archive is built anew, to replace it.
bool archive_already_built(const std::string& path)
{
    std::int64_t size = 0;
    const platform::FILE_KIND kind = platform::examine_file(path.c_str(), platform::LINKS::REFUSE, size);
    if (kind == platform::FILE_KIND::MISSING) return false;
    if (kind == platform::FILE_KIND::REGULAR &&
        kalto_unzip_checked(path, nullptr, [](const ZIP_ENTRY_LIST&) { return ARCHIVE_OPENED; }) == ARCHIVE_OPENED)
        return true;
    log_line("%s is %s, not the output archive; it is built anew\n", path.c_str(),
             kind == platform::FILE_KIND::REGULAR ? "a file that is no archive" : file_kind_text(kind));
    return false;
}

// The one line of a packing that the client's wish stopped, as the poll would have told the wish.
void report_stopped_packing(const JOB_RECORD& job)
{
    RUNTIME_STATUS status{};
    kalto_read_status(status);
    const char* wish = status.client_lost   ? "the client is gone"
        : status.abort_requested             ? "aborting at the client's request"
                                             : "quitting at the client's request";
    log_line("wrapper: %s; packing of %s stopped, no output archive\n", wish, job.zip_file_name.c_str());
}

// How long the client may go without a report while the outputs are packed: what the main loop keeps to.
constexpr long long PACKING_REPORT_MILLISECONDS = 1000;

}  // namespace

ARCHIVE_STEP zip_outputs(double job_cpu) { return zip_outputs(running_job(), runtime_init_data(), job_cpu); }

ARCHIVE_STEP zip_outputs(const JOB_RECORD& job, const APP_INIT_DATA& init_data, double job_cpu)
{
    if (job.zip_file_name.empty()) return ARCHIVE_STEP::DONE;
    std::string path;
    resolve_job_file_name(job.zip_file_name.c_str(), path);
    // A folder takes no archive in its place: the job fails now, before any packing, with its reason.
    {
        std::int64_t size = 0;
        if (platform::examine_file(path.c_str(), platform::LINKS::REFUSE, size) == platform::FILE_KIND::DIRECTORY) {
            log_line("%s is a folder, not the output archive; it cannot take one\n", path.c_str());
            return ARCHIVE_STEP::FAILED;
        }
    }
    // The archive was made by an earlier run that ended before it finished.
    if (archive_already_built(path)) return ARCHIVE_STEP::DONE;
    // The work file's name is the supervisor's own: what a task left there goes; a folder with files stays.
    if (clear_own_name(OUTPUT_ARCHIVE_TEMP) != 0) {
        log_line("%s is no plain file and cannot be removed (%s); no output archive\n", OUTPUT_ARCHIVE_TEMP,
                 std::strerror(errno));
        return ARCHIVE_STEP::FAILED;
    }
    const long long started = platform::monotonic_milliseconds();
    FILE_NAME_LIST names;
    std::uint64_t bytes = 0;
    select_output_files(job, names, bytes);
    const double disk_bound = init_data.rsc_disk_bound;
    if (disk_bound > 0 && static_cast<double>(bytes) > disk_bound) {
        log_line("output files of %llu bytes exceed the job's disk bound of %s bytes; no output archive\n",
                 static_cast<unsigned long long>(bytes), bytes_text(disk_bound).c_str());
        return ARCHIVE_STEP::FAILED;
    }
    ZIP_WATCH watch;
    // Asked after each block on whichever thread reads it: the client goes on hearing from the job once a second
    // however long the packing takes, the whole job's time and all of its work done.
    auto last_report = std::make_shared<std::atomic<long long>>(started);
    watch.stop = [last_report, job_cpu] {
        const long long now = platform::monotonic_milliseconds();
        long long last = last_report->load();
        if (now - last >= PACKING_REPORT_MILLISECONDS && last_report->compare_exchange_strong(last, now))
            (void)kalto_send_status(job_cpu, job_cpu, 1.0);
        return client_wants_end();
    };
    // Files that grow while they are packed are held to the same bound.
    if (disk_bound > 0) watch.byte_limit = disk_bound >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(disk_bound);
    // The job was given thread_count cores, and it has ended: they deflate the archive's files side by side.
    const int status = kalto_zip_watched(OUTPUT_ARCHIVE_TEMP, &names, job.thread_count, watch);
    if (status == ZIP_STATUS_STOPPED) {
        kalto_delete_file(OUTPUT_ARCHIVE_TEMP);
        report_stopped_packing(job);
        return ARCHIVE_STEP::STOPPED;
    }
    if (status == ZIP_STATUS_TOO_LARGE) {
        kalto_delete_file(OUTPUT_ARCHIVE_TEMP);
        log_line("output files grew past the job's disk bound of %s bytes while they were packed; no output archive\n",
                 bytes_text(disk_bound).c_str());
        return ARCHIVE_STEP::FAILED;
    }
    if (status != 0) {
        log_bare_line("kalto_zip() failed: %d\n", status);
        return ARCHIVE_STEP::FAILED;
    }
    const int rc = kalto_rename(OUTPUT_ARCHIVE_TEMP, path.c_str());
    if (rc != 0) {
        log_bare_line("failed to rename temp.zip: %d\n", rc);
        return ARCHIVE_STEP::FAILED;
    }
    double archive_bytes = 0;
    (void)get_file_size(path.c_str(), archive_bytes);  // the archive was just put in place; 0 only if it went at once
    log_line("wrapper: built %s: %llu %s, %.0f bytes, %.2f seconds\n", job.zip_file_name.c_str(),
             static_cast<unsigned long long>(names.size()), names.size() == 1 ? "entry" : "entries", archive_bytes,
             static_cast<double>(platform::monotonic_milliseconds() - started) / 1000.0);
    return ARCHIVE_STEP::DONE;
}
