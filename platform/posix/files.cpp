// POSIX half of the file operations.
#include "platform/files.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/alt_stack.h"
#include "platform/posix/keeper.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix.h"

namespace platform {

using posix::DIRECTORY;
using posix::FD;

namespace {

// Streams opened here must not leak into the tasks the supervisor starts.
std::string with_cloexec(const char* mode)
{
    std::string m(mode);
    if (m.find('e') == std::string::npos) m += 'e';
    return m;
}

// The directory part of a path, for the fsync that makes a rename durable.
std::string parent_of(const char* path)
{
    std::string p(path);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

}  // namespace

bool stat_path(const char* path, PATH_INFO& info)
{
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    info.is_directory = S_ISDIR(st.st_mode);
    info.size = static_cast<int64_t>(st.st_size);
    return true;
}

bool is_executable_file(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

FILE_CAPABILITIES file_capabilities() { return FILE_CAPABILITIES{false, "/", false, true}; }

const char* null_device() { return "/dev/null"; }

namespace {

// Opens for writing without waiting: opening a FIFO for writing waits for a reader, which a task could make sure
// never comes. A FIFO or socket is refused (ENXIO, as an open without a reader fails); a device is written as
// before.
FILE* fopen_for_writing(const char* path, const char* mode)
{
    const bool append = std::strchr(mode, 'a') != nullptr;
    int flags = O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    flags |= std::strchr(mode, '+') ? O_RDWR : O_WRONLY;
    FD fd(::open(path, flags, 0666));
    if (!fd.valid()) return nullptr;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        errno = ENXIO;
        return nullptr;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd.get(), mode);
    if (f) (void)fd.release();
    return f;
}

}  // namespace

FILE* fopen_plain(const char* path, const char* mode)
{
    if (std::strchr(mode, 'w') || std::strchr(mode, 'a')) return fopen_for_writing(path, mode);
    FILE* f = std::fopen(path, with_cloexec(mode).c_str());
    // A directory opens for reading here but not on Windows, where a stream is always a file; refused the same way,
    // so reading "job.xml" or a soft link that is a directory fails alike on both targets.
    struct stat st;
    if (f && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

FILE* fopen_shared(const char* path, const char* mode) { return fopen_plain(path, mode); }

namespace {

FILE_KIND kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return FILE_KIND::REGULAR;
    if (S_ISDIR(mode)) return FILE_KIND::DIRECTORY;
    if (S_ISLNK(mode)) return FILE_KIND::LINK;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FILE_KIND::PIPE;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FILE_KIND::DEVICE;
    return FILE_KIND::OTHER;
}

bool is_missing(int number) { return number == ENOENT || number == ENOTDIR; }

// What a failed look at a name found: nothing, a link that leads round in a loop (which no retry mends), or a file
// that could not be examined.
FILE_KIND kind_of_failure(int number)
{
    if (is_missing(number)) return FILE_KIND::MISSING;
    if (number == ELOOP) return FILE_KIND::LINK;
    return FILE_KIND::UNREADABLE;
}

}  // namespace

FILE_KIND examine_file(const char* path, LINKS links, int64_t& size, FILE_IDENTITY& identity, bool& identified)
{
    size = 0;
    identified = false;
    struct stat st;
    if ((links == LINKS::REFUSE ? ::lstat(path, &st) : ::stat(path, &st)) != 0) return kind_of_failure(errno);
    const FILE_KIND kind = kind_of(st.st_mode);
    if (kind != FILE_KIND::REGULAR) return kind;
    size = static_cast<int64_t>(st.st_size);
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
    identity.links = static_cast<uint32_t>(st.st_nlink);
    identified = true;
    return kind;
}

bool examine_files(const char* const* paths, size_t count, LINKS links, FILE_EXAMINATION* out)
{
    auto examine_part = [&](size_t part, size_t parts) {
        const size_t begin = count * part / parts, end = count * (part + 1) / parts;
        for (size_t i = begin; i < end; ++i)
            out[i].kind = examine_file(paths[i], links, out[i].size, out[i].identity, out[i].identified);
    };
    // A look costs about a microsecond, most of it the name's lookup: below a few thousand names a thread's start
    // is not worth it.
    const size_t parts = count < 4096 ? 1 : std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(parts);
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t started = 1;
    for (; started < parts; ++started) {
        try {
            // A crash of a helper is reported like any other thread's, a stack overflow too.
            helpers.emplace_back([&examine_part, started, parts] {
                posix::THREAD_ALT_STACK alt_stack;
                examine_part(started, parts);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    // Whatever no helper took is examined here.
    for (size_t part = started; part < parts; ++part) examine_part(part, parts);
    examine_part(0, parts);
    for (std::thread& helper : helpers) helper.join();
    return true;
}

FILE_KIND examine_file(const char* path, LINKS links, int64_t& size)
{
    FILE_IDENTITY identity;
    bool identified = false;
    return examine_file(path, links, size, identity, identified);
}

FILE* open_regular_file(const char* path, READ_AS read_as, LINKS links, FILE_KIND& kind, SYSTEM_ERROR& error)
{
    error = 0;
    // Looked at before the open, so that no device is ever opened: opening one can already act (a tape rewinds,
    // a terminal becomes the controlling one).
    struct stat st;
    if ((links == LINKS::REFUSE ? ::lstat(path, &st) : ::stat(path, &st)) != 0) {
        error = posix::last_error();
        kind = kind_of_failure(error);
        if (kind != FILE_KIND::UNREADABLE) error = 0;
        return nullptr;
    }
    kind = kind_of(st.st_mode);
    if (kind != FILE_KIND::REGULAR) return nullptr;
    // The name may have been swapped for something else since: the open does not wait on a FIFO, does not take a
    // link where there must be none, and what it opened is judged again.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == LINKS::REFUSE ? O_NOFOLLOW : 0);
    FD fd(::open(path, flags));
    if (fd.get() < 0) {
        error = posix::last_error();
        if (is_missing(error)) {
            kind = FILE_KIND::MISSING;
        } else if (error == ELOOP) {
            kind = FILE_KIND::LINK;
        } else if (error == ENXIO) {
            kind = FILE_KIND::PIPE;  // a socket
        } else {
            kind = FILE_KIND::UNREADABLE;
            return nullptr;
        }
        error = 0;
        return nullptr;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = posix::last_error();
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    kind = kind_of(st.st_mode);
    if (kind != FILE_KIND::REGULAR) return nullptr;
    // A plain file never blocks; the flag would only surprise whoever reads the stream.
    int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd.get(), read_as == READ_AS::BINARY ? "rb" : "r");
    if (!file) {
        error = posix::last_error();
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    (void)fd.release();  // the stream owns it now
    return file;
}

FILE* open_own_file_for_writing(const char* path, const char* mode, FILE_KIND& kind, SYSTEM_ERROR& error)
{
    error = 0;
    struct stat st;
    if (::lstat(path, &st) != 0) {
        kind = kind_of_failure(errno);
        if (kind == FILE_KIND::UNREADABLE) {
            error = posix::last_error();
            return nullptr;
        }
        if (kind != FILE_KIND::MISSING) return nullptr;
    } else {
        kind = kind_of(st.st_mode);
        if (kind != FILE_KIND::REGULAR) return nullptr;
    }
    const bool append = std::strchr(mode, 'a') != nullptr;
    // Not emptied in the open: only once fstat has said "plain file" may the open change anything.
    FD fd(::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0),
                 0666));
    if (!fd.valid()) {
        error = posix::last_error();
        if (error == ELOOP) {
            kind = FILE_KIND::LINK;
        } else if (error == ENXIO) {
            kind = FILE_KIND::PIPE;
        } else if (error == EISDIR) {
            kind = FILE_KIND::DIRECTORY;
        } else {
            kind = FILE_KIND::UNREADABLE;
            return nullptr;
        }
        error = 0;
        return nullptr;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = posix::last_error();
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        kind = kind_of(st.st_mode);
        return nullptr;
    }
    if (!append && ::ftruncate(fd.get(), 0) != 0) {
        error = posix::last_error();
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status >= 0) (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd.get(), append ? "ab" : "wb");
    if (!file) {
        error = posix::last_error();
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    (void)fd.release();  // the stream owns it now
    return file;
}

bool file_identity(const char* path, FILE_IDENTITY& identity)
{
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
    identity.links = static_cast<uint32_t>(st.st_nlink);
    return true;
}

int move_replacing(const char* old_path, const char* new_path)
{
    return ::rename(old_path, new_path) == 0 ? 0 : posix::last_error();
}

int flush_folder_of(const char* path)
{
    FD dir(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return posix::last_error();
    while (::fsync(dir.get()) != 0) {
        if (errno != EINTR) return posix::last_error();
    }
    return 0;
}

int rename_replacing(const char* old_path, const char* new_path)
{
    {
        FD f(::open(old_path, O_RDONLY | O_CLOEXEC));
        if (f.get() >= 0) ::fsync(f.get());
    }
    if (::rename(old_path, new_path) != 0) return posix::last_error();
    FD dir(::open(parent_of(new_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return 0;
}

int delete_file(const char* path)
{
    if (::unlink(path) == 0) return 0;
    return posix::last_error();
}

int copy_file(const char* src, const char* dst)
{
    FD in(::open(src, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return posix::last_error();
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return posix::last_error();
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Truncating the destination would empty a source that is the same file under another name; Windows refuses
    // such a copy with a sharing violation, and so does this one, with the nearest errno.
    struct stat target;
    if (::stat(dst, &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino) return EBUSY;
    FD out(::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0) return posix::last_error();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return posix::last_error();
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return posix::last_error();
            }
            done += w;
        }
    }
    if (::close(out.release()) != 0) return posix::last_error();
    return 0;
}

bool current_directory(char* out, size_t len) { return len > 0 && ::getcwd(out, len) != nullptr; }

bool full_path(const char* path, char* out, size_t len)
{
    if (len == 0) return false;
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0') return false;
    size_t used = 0;
    if (path[0] != '/') {
        if (!current_directory(out, len)) {
            out[0] = '\0';
            return false;
        }
        used = std::strlen(out);
        // The root is the one directory that already ends with the separator.
        if (used == 0 || out[used - 1] != '/') {
            if (used + 1 >= len) {
                out[0] = '\0';
                return false;
            }
            out[used++] = '/';
        }
    }
    size_t n = std::strlen(path);
    if (used + n >= len) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out + used, path, n + 1);
    return true;
}

int free_disk_space(const char* path, uint64_t& bytes)
{
    struct statvfs info;
    if (::statvfs(path, &info) != 0) return posix::last_error();
    bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return 0;
}

struct DIR_SEARCH {
    DIRECTORY dir;
};

static void copy_name(const char* entry, char* name, size_t len)
{
    if (len == 0) return;
    size_t n = std::strlen(entry);
    if (n > len - 1) n = len - 1;
    std::memcpy(name, entry, n);
    name[n] = '\0';
}

DIR_SEARCH* dir_search_first(const char* folder, char* name, size_t len, int& error)
{
    // An empty path is the root, as Windows reads the bare pattern "\\*".
    DIRECTORY dir(::opendir(folder[0] != '\0' ? folder : "/"));
    if (!dir.valid()) {
        error = posix::last_error();
        return nullptr;
    }
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
        // A directory always holds "." and "..": no first entry means the listing failed.
        error = posix::last_error();
        return nullptr;
    }
    DIR_SEARCH* search = new (std::nothrow) DIR_SEARCH{std::move(dir)};
    if (!search) {
        error = ENOMEM;
        return nullptr;
    }
    copy_name(entry->d_name, name, len);
    return search;
}

bool dir_search_next(DIR_SEARCH* search, char* name, size_t len)
{
    struct dirent* entry = ::readdir(search->dir.get());
    if (!entry) return false;
    copy_name(entry->d_name, name, len);
    return true;
}

void dir_search_close(DIR_SEARCH* search) { delete search; }

struct FILE_LOCK {
    FD fd;
};

FILE_LOCK* lock_file(const char* path, int& error)
{
    // A FIFO at the name would hold the open for good, a link take the lock on a file elsewhere.
    FD fd(::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        error = posix::last_error();
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = ENXIO;
        return nullptr;
    }
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // An open-file-description lock, not a process one: like the Windows handle it conflicts with a second lock
    // taken by this same process, and closing some other descriptor of the file does not drop it.
    if (::fcntl(fd.get(), F_OFD_SETLK, &fl) != 0) {
        error = posix::last_error();
        // The record lock says "taken" with either number; one of them, so that EACCES is left to the open.
        if (error == EACCES) error = EAGAIN;
        return nullptr;
    }
    FILE_LOCK* lock = new (std::nothrow) FILE_LOCK{std::move(fd)};
    if (!lock) {
        error = ENOMEM;
        return nullptr;
    }
    // The keepers of the processes started from now on hold the lock too, so it stays taken until the last
    // process of this one's subtree has ended, also when this process is killed: a new holder never starts
    // beside a process of the old one.
    posix::keep_in_keepers(lock->fd.get());
    return lock;
}

bool lock_file_unwritable(SYSTEM_ERROR error) { return error == EROFS || error == EACCES || error == EPERM; }

bool lock_file_no_plain_file(SYSTEM_ERROR error)
{
    return error == ENXIO || error == ELOOP || error == EISDIR || error == ENOTDIR;
}

void unlock_file(FILE_LOCK* lock)
{
    if (!lock) return;
    posix::drop_from_keepers(lock->fd.get());
    delete lock;
}

}  // namespace platform
