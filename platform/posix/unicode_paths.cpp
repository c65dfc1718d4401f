// POSIX half of the Unicode paths: a name is its bytes.
#include "platform/unicode_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace platform {

bool names_are_unicode() { return false; }

FILE* fopen_path(const std::filesystem::path& path, const char* mode)
{
    // Close-on-exec, so that no task the supervisor starts inherits the stream.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

FILE* create_new_file(const std::filesystem::path& path, int& error)
{
    error = 0;
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    // Unbuffered: each block goes straight to the file, and the stream never asks the file's block size.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

int set_modification_time(FILE* file, std::int64_t when)
{
    if (std::fflush(file) != 0) return errno;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(when);
    times[1].tv_nsec = 0;
    return ::futimens(::fileno(file), times) == 0 ? 0 : errno;
}

FILE* open_unnamed_file(const std::filesystem::path& folder)
{
#ifdef O_TMPFILE
    // The file is named through its entry under /proc; where /proc is not mounted (a bare root) the caller takes
    // the temporary name instead, before any data is written.
    static const bool named_through_proc = ::access("/proc/self/fd", X_OK) == 0;
    if (!named_through_proc) return nullptr;
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
#else
    (void)folder;
    return nullptr;
#endif
}

int name_unnamed_file(FILE* file, const std::filesystem::path& target)
{
    if (std::fflush(file) != 0) return errno;
    // Naming the open file itself needs a privilege; its entry under /proc, followed, does not.
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", ::fileno(file));
    return ::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

std::string name_from_list(const std::string& name) { return name; }

}  // namespace platform
