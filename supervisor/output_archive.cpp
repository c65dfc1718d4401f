// The output archive: the new plain files of the slot that the job's patterns select, never the client's data
// or the supervisor's own files, packed into temp.zip and moved to the archive's name.
#include "supervisor/archives.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "client_data/init_data.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "regex/regex.h"
#include "runtime/runtime.h"
#include "supervisor/archives_shared.h"
#include "supervisor/job.h"
#include "supervisor/run.h"  // the client's wish to end, which stops a packing
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/slot_files.h"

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

// The client's data file as the supervisor found it at its start, before any task ran: a task can rename it or
// give it a second name, and neither may carry its secrets into the archive.
platform::FILE_IDENTITY client_data_at_start;

bool client_data_known = false;

bool same_file(const platform::FILE_IDENTITY& a, const platform::FILE_IDENTITY& b)
{
    return a.device == b.device && a.file == b.file;
}

// The client's data file as it is when the outputs are selected, looked at once for the whole slot.
struct CLIENT_DATA_NOW {
    bool known = false;
    platform::FILE_IDENTITY identity;
};

// Whether the plain file `name`, whose identity is `identity`, may go into the archive by what it is, not by its
// name: a file with a second name (a hard link) may be the client's data or a file outside the slot, and the
// client's data file is never packed under any name. Each refusal is named once.
bool packable_file(const std::string& name, const platform::FILE_IDENTITY& identity, const CLIENT_DATA_NOW& client_now)
{
    const bool client = (client_data_known && same_file(identity, client_data_at_start)) ||
        (client_now.known && same_file(identity, client_now.identity));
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

namespace {

// What the patterns say of one name: `undecided` is the first pattern too deep to run on it, or the count of
// patterns when none was.
struct PATTERN_VERDICT {
    bool selected;
    std::size_t undecided;
};

PATTERN_VERDICT pattern_verdict(const JOB_RECORD& job, const std::string& name)
{
    match_span match[1];
    const std::size_t none = job.zip_patterns.size();
    std::size_t undecided = none;
    for (std::size_t i = 0; i < job.zip_patterns.size(); ++i) {
        const int result = regexec(job.zip_patterns[i], name.c_str(), 1, match);
        if (result == 1) return {true, none};
        if (result == REGEXP_TOO_DEEP && undecided == none) undecided = i;
    }
    return {undecided != none, undecided};
}

void report_undecided(const JOB_RECORD& job, const std::string& name, const PATTERN_VERDICT& verdict)
{
    if (verdict.undecided >= job.zip_patterns.size()) return;
    const std::string pattern =
        verdict.undecided < job.zip_pattern_texts.size() ? job.zip_pattern_texts[verdict.undecided] : "";
    log_line("%s: the pattern \"%s\" is too deep to run on this name; packed, so that no output is lost\n",
             printable(name).c_str(), printable(pattern).c_str());
}

}  // namespace

bool zip_patterns_select(const JOB_RECORD& job, const std::string& name)
{
    const PATTERN_VERDICT verdict = pattern_verdict(job, name);
    report_undecided(job, name, verdict);
    return verdict.selected;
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
    CLIENT_DATA_NOW client_now;
    client_now.known = platform::file_identity(INIT_DATA_FILE, client_now.identity);
    const std::vector<std::string> listed = list_working_directory();
    struct CANDIDATE {
        const std::string* name;
        PATTERN_VERDICT verdict;
    };
    std::vector<CANDIDATE> candidates;
    std::vector<const char*> paths;
    for (const std::string& name : listed) {
        if (present.count(name)) continue;
        if (refused.count(entry_key(name, names_fold))) continue;
        const PATTERN_VERDICT verdict = pattern_verdict(job, name);
        if (!verdict.selected) continue;
        candidates.push_back({&name, verdict});
        paths.push_back(name.c_str());
    }
    // One look a name, all of them before any is judged: a slot may hold a hundred thousand outputs. What each
    // look found is judged and named in the listing's order, as if one name were looked at after another.
    std::vector<platform::FILE_EXAMINATION> found(candidates.size());
    const bool examined = platform::examine_files(paths.data(), paths.size(), platform::LINKS::REFUSE, found.data());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& name = *candidates[i].name;
        report_undecided(job, name, candidates[i].verdict);
        platform::FILE_EXAMINATION& look = found[i];
        if (!examined)
            look.kind = platform::examine_file(name.c_str(), platform::LINKS::REFUSE, look.size, look.identity,
                                               look.identified);
        // Gone since the listing: nothing to pack. Unreadable: the packing names it and fails, as it always did.
        if (look.kind == platform::FILE_KIND::MISSING) continue;
        if (look.kind != platform::FILE_KIND::REGULAR && look.kind != platform::FILE_KIND::UNREADABLE) {
            log_line("%s is %s, not a plain file of the slot: not packed\n", printable(name).c_str(),
                     file_kind_text(look.kind));
            continue;
        }
        // What cannot be identified is left to the packing, which names it when it cannot read it either.
        if (look.identified && !packable_file(name, look.identity, client_now)) continue;
        if (look.size > 0) bytes = add_bytes(bytes, static_cast<std::uint64_t>(look.size));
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
