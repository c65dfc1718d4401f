// Opening, renaming and deleting with retries; plain wrappers; directory listings; the lock file.
#include "support/file_helpers.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/log.h"
#include "support/text.h"
#include "support/time_helpers.h"

namespace {

// The pause generator: the classic 15-bit linear congruential rand, never seeded, so the pauses follow the same
// sequence in every run and on both targets (the C library's rand differs between them).
std::atomic<uint32_t> pause_state{1};

int next_pause_random()
{
    uint32_t old_state = pause_state.load(std::memory_order_relaxed);
    uint32_t new_state;
    do {
        new_state = old_state * 214013u + 2531011u;
    } while (!pause_state.compare_exchange_weak(old_state, new_state, std::memory_order_relaxed));
    return static_cast<int>((new_state >> 16) & 0x7fff);
}

std::atomic<void (*)(double)> pause_function{nullptr};

// A pause of 0 to 2 seconds between two attempts.
void retry_pause()
{
    const double seconds = next_pause_random() * 2.0 / 32767;
    if (void (*pause)(double) = pause_function.load()) {
        pause(seconds);
    } else {
        sleep_seconds(seconds);
    }
}

// The deadline of a retry loop: 5 s after the first failure, tested after each retry.
const double RETRY_SECONDS = 5;

}  // namespace

FILE* kalto_open_file(const char* path, const char* mode)
{
    // A missing input is not waited for.
    if (std::strchr(mode, 'r') && !path_exists(path)) return nullptr;
    FILE* f = platform::fopen_plain(path, mode);
    if (f) return f;
    double deadline = now_seconds() + RETRY_SECONDS;
    for (;;) {
        retry_pause();
        f = platform::fopen_shared(path, mode);
        if (f) return f;
        if (now_seconds() > deadline) return nullptr;
    }
}

void set_retry_pause(void (*pause)(double seconds)) { pause_function.store(pause); }

namespace {

// Whether `path` was named already by the caller `what` (each kind of line once per name).
bool named_before(const char* what, const char* path)
{
    static std::mutex guard;
    static std::set<std::string> named;
    std::lock_guard<std::mutex> hold(guard);
    return !named.insert(std::string(what) + '\0' + path).second;
}

}  // namespace

int clear_own_name(const char* path, platform::FILE_KIND* removed)
{
    if (removed) *removed = platform::FILE_KIND::MISSING;
    int64_t size = 0;
    const platform::FILE_KIND kind = platform::examine_file(path, platform::LINKS::REFUSE, size);
    if (kind == platform::FILE_KIND::REGULAR || kind == platform::FILE_KIND::MISSING ||
        kind == platform::FILE_KIND::UNREADABLE)
        return 0;
    // A link that no delete can take without reaching what it names stays, and nothing is written through it.
    if (kind == platform::FILE_KIND::LINK && !platform::file_capabilities().deletes_links_themselves) {
        errno = EEXIST;
        return E_FOPEN_FAILED;
    }
    // Removed by its own name: a link goes, not what it reaches; a folder only when it is empty.
    std::error_code ec;
    if (std::filesystem::remove(std::filesystem::u8path(path), ec) && !ec) {
        if (removed) {
            *removed = kind;
        } else if (!named_before("removed", path)) {
            log_line("%s was %s, not a plain file; removed\n", path, file_kind_text(kind));
        }
        return 0;
    }
    // The caller names the file that could not be written, with this reason.
    errno = kind == platform::FILE_KIND::DIRECTORY ? EISDIR : (ec ? ec.value() : EEXIST);
    return E_FOPEN_FAILED;
}

FILE* kalto_create_own_file(const char* path, const char* mode)
{
    if (clear_own_name(path) != 0) return nullptr;
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    FILE* f = platform::open_own_file_for_writing(path, mode, kind, error);
    double deadline = 0;
    // Only a file that another process holds for a moment is worth the retries; what a task put there anew is
    // cleared once more.
    while (!f && kind != platform::FILE_KIND::DIRECTORY) {
        if (deadline == 0) deadline = now_seconds() + RETRY_SECONDS;
        if (now_seconds() > deadline) return nullptr;
        if (kind == platform::FILE_KIND::UNREADABLE) {
            retry_pause();
        } else if (clear_own_name(path) != 0) {
            return nullptr;
        }
        f = platform::open_own_file_for_writing(path, mode, kind, error);
    }
    return f;
}

const char* file_kind_text(platform::FILE_KIND kind)
{
    switch (kind) {
    case platform::FILE_KIND::DIRECTORY: return "a folder";
    case platform::FILE_KIND::LINK: return "a link";
    case platform::FILE_KIND::PIPE: return "a pipe";
    case platform::FILE_KIND::DEVICE: return "a device";
    default: return "no plain file";
    }
}

namespace {

// A file that stays a FIFO is looked at every second; it is named once, not once a second.
void report_not_regular(const char* path, platform::FILE_KIND kind)
{
    static std::mutex guard;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> hold(guard);
        if (!reported.insert(path).second) return;
    }
    log_line("%s is %s, not a plain file; taken as missing\n", path, file_kind_text(kind));
}

bool is_special(platform::FILE_KIND kind)
{
    return kind != platform::FILE_KIND::REGULAR && kind != platform::FILE_KIND::MISSING &&
        kind != platform::FILE_KIND::UNREADABLE;
}

}  // namespace

FILE* kalto_open_regular(const char* path, platform::READ_AS read_as, platform::LINKS links)
{
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    FILE* f = platform::open_regular_file(path, read_as, links, kind, error);
    double deadline = 0;
    // Only a file that is there and cannot be opened yet (another process holds it) is worth the retries.
    while (!f && kind == platform::FILE_KIND::UNREADABLE) {
        if (deadline == 0) deadline = now_seconds() + RETRY_SECONDS;
        retry_pause();
        f = platform::open_regular_file(path, read_as, links, kind, error);
        if (!f && now_seconds() > deadline) return nullptr;
    }
    if (!f && is_special(kind)) report_not_regular(path, kind);
    return f;
}

int read_regular_file(const char* path, platform::LINKS links, size_t limit, std::string& text, FILE_PART part)
{
    text.clear();
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    FILE* f = platform::open_regular_file(path, platform::READ_AS::BINARY, links, kind, error);
    if (!f && kind == platform::FILE_KIND::UNREADABLE) f = kalto_open_regular(path, platform::READ_AS::BINARY, links);
    if (!f) {
        if (is_special(kind)) report_not_regular(path, kind);
        return kind == platform::FILE_KIND::UNREADABLE ? E_FOPEN_FAILED : E_NOT_FOUND;
    }
    // A file that grows while it is read still yields no more than the limit.
    if (part == FILE_PART::TAIL && limit <= static_cast<size_t>(LONG_MAX) &&
        std::fseek(f, -static_cast<long>(limit), SEEK_END) != 0)
        std::fseek(f, 0, SEEK_SET);
    char chunk[4096];
    bool failed = false;
    while (text.size() < limit) {
        const size_t want = limit - text.size() < sizeof chunk ? limit - text.size() : sizeof chunk;
        const size_t got = std::fread(chunk, 1, want, f);
        text.append(chunk, got);
        if (got < want) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    if (failed) {
        text.clear();
        return E_FOPEN_FAILED;
    }
    return 0;
}

int kalto_rename(const char* old_path, const char* new_path)
{
    int e = platform::rename_replacing(old_path, new_path);
    if (e == 0) return 0;
    double deadline = now_seconds() + RETRY_SECONDS;
    for (;;) {
        retry_pause();
        e = platform::rename_replacing(old_path, new_path);
        if (e == 0) return 0;
        if (now_seconds() > deadline) return e;
    }
}

int kalto_rename_unflushed(const char* old_path, const char* new_path)
{
    int e = platform::move_replacing(old_path, new_path);
    if (e == 0) return 0;
    double deadline = now_seconds() + RETRY_SECONDS;
    for (;;) {
        retry_pause();
        e = platform::move_replacing(old_path, new_path);
        if (e == 0) return 0;
        if (now_seconds() > deadline) return e;
    }
}

int kalto_delete_file(const char* path)
{
    if (!path_exists(path)) return 0;
    if (platform::delete_file(path) == 0) return 0;
    double deadline = now_seconds() + RETRY_SECONDS;
    for (;;) {
        retry_pause();
        if (platform::delete_file(path) == 0) return 0;
        if (now_seconds() > deadline) return E_UNLINK_FAILED;
    }
}

bool path_exists(const char* path)
{
    platform::PATH_INFO info;
    return platform::stat_path(path, info);
}

int get_file_size(const char* path, double& size)
{
    platform::PATH_INFO info;
    if (!platform::stat_path(path, info)) return E_NOT_FOUND;
    size = static_cast<double>(info.size);
    return 0;
}

void absolute_path(const char* rel, char* out, size_t len)
{
    if (len == 0) return;
    if (!platform::current_directory(out, len)) out[0] = '\0';
    if (rel[0] != '\0') {
        text_append(out, "/", len);
        text_append(out, rel, len);
    }
}

struct DIR_CURSOR {
    char folder[4096] = {};             // the directory's path
    bool first = true;                  // true until the first entry has been fetched
    platform::OWNED_DIR_SEARCH search;  // the running search, if any
};

static bool is_directory(const char* path)
{
    platform::PATH_INFO info;
    return platform::stat_path(path, info) && info.is_directory;
}

DIR_CURSOR* dir_open(const char* path)
{
    if (!is_directory(path)) return nullptr;
    void* memory = std::calloc(1, sizeof(DIR_CURSOR));
    if (!memory) {
        log_bare_line("calloc() failed in dir_open()\n");
        return nullptr;
    }
    DIR_CURSOR* cursor = new (memory) DIR_CURSOR();
    if (text_copy(cursor->folder, path, sizeof cursor->folder) >= sizeof cursor->folder) {
        dir_free(cursor);
        return nullptr;
    }
    return cursor;
}

static bool is_dot_or_dot_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

int dir_next(char* out, DIR_CURSOR* cursor, size_t len)
{
    char name[4096];
    for (;;) {
        if (cursor->first) {
            cursor->first = false;
            int error = 0;
            cursor->search.reset(platform::dir_search_first(cursor->folder, name, sizeof name, error));
            if (!cursor->search) return E_READDIR_FAILED;
        } else {
            if (!cursor->search) return 1;
            if (!platform::dir_search_next(cursor->search.get(), name, sizeof name)) {
                cursor->search.reset();
                return 1;
            }
        }
        if (is_dot_or_dot_dot(name)) continue;
        if (out) text_copy(out, name, len);
        return 0;
    }
}

void dir_free(DIR_CURSOR* cursor)
{
    if (!cursor) return;
    cursor->~DIR_CURSOR();  // closes the search, if one runs
    std::free(cursor);
}

DIR_LISTER::DIR_LISTER(const std::string& path)
{
    if (is_directory(path.c_str())) folder_ = path;
}

bool DIR_LISTER::next(std::string& name)
{
    char entry[4096];
    for (;;) {
        if (first_) {
            first_ = false;
            if (folder_.empty()) return false;
            int error = 0;
            search_.reset(platform::dir_search_first(folder_.c_str(), entry, sizeof entry, error));
            if (!search_.valid()) return false;
        } else {
            if (!search_.valid()) return false;
            if (!platform::dir_search_next(search_.get(), entry, sizeof entry)) {
                search_.reset();
                return false;
            }
        }
        // Hidden names (a leading '.') are not the job's files.
        if (entry[0] == '.') continue;
        name = entry;
        return true;
    }
}

int LOCKED_FILE::lock(const char* path)
{
    // A lock taken again replaces the one held before.
    handle_.reset();
    int error = 0;
    handle_.reset(platform::lock_file(path, error));
    if (!handle_.valid()) return error;
    locked = true;
    return 0;
}

int LOCKED_FILE::unlock(const char* path)
{
    handle_.reset();
    kalto_delete_file(path);
    locked = false;
    return 0;
}
