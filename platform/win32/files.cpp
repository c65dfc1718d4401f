// Windows half of the file operations.
#include "platform/files.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "platform/win32/wide.h"

namespace platform {

using win32::WIDE;

// Fills info only on success. A path that WIDE cannot convert and one that _wstat64 cannot find
// both give false, so a caller cannot tell the two apart.
bool stat_path(const char* path, PATH_INFO& info)
{
    WIDE wide(path);
    struct _stat64 st;
    if (!wide.ok() || _wstat64(wide.c_str(), &st) != 0) return false;
    info.is_directory = (st.st_mode & _S_IFDIR) != 0;
    info.size = st.st_size;
    return true;
}

// Decides by the file's content, except for batch files, which are known by their ending alone and
// are not opened. A program image counts whatever its name is.
bool is_executable_file(const char* path)
{
    WIDE wide(path);
    if (!wide.ok()) return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // Batch files go through the command interpreter; anything else must be a program image.
    size_t n = std::strlen(path);
    // The length test keeps path + n - 4 inside the string: "a.c" has n = 3 and would otherwise be
    // read from before its start. The comparison ignores case, so "RUN.BAT" counts too.
    if (n >= 4 && (_stricmp(path + n - 4, ".bat") == 0 || _stricmp(path + n - 4, ".cmd") == 0)) return true;
    FILE* file = _wfopen(wide.c_str(), L"rb");
    if (file == nullptr) return false;
    char magic[2] = {};
    // Both bytes must arrive: an empty or one-byte file gives a count below 2 and is no image.
    // "MZ" is the signature that opens a Windows executable.
    bool image = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    std::fclose(file);
    return image;
}

FILE_CAPABILITIES file_capabilities() { return FILE_CAPABILITIES{true, "/\\", true, false}; }

const char* null_device() { return "NUL"; }

namespace {

// The mode of fopen, which is ASCII, as the wide calls take it.
std::wstring wide_mode(const char* mode)
{
    std::wstring out;
    // The step through unsigned char stops sign extension: where char is signed, byte 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    for (const char* m = mode; *m; ++m) out += static_cast<wchar_t>(static_cast<unsigned char>(*m));
    return out;
}

// errno for a path that is not UTF-8: the C library's answer for a name no file can have.
FILE* refuse_name()
{
    errno = EILSEQ;
    return nullptr;
}

}  // namespace

FILE* fopen_plain(const char* path, const char* mode)
{
    WIDE wide(path);
    if (!wide.ok()) return refuse_name();
    return _wfopen(wide.c_str(), wide_mode(mode).c_str());
}

// _SH_DENYNO denies nothing to others, so the file can be opened again for reading or writing
// while this stream is open.
FILE* fopen_shared(const char* path, const char* mode)
{
    WIDE wide(path);
    if (!wide.ok()) return refuse_name();
    return _wfsopen(wide.c_str(), wide_mode(mode).c_str(), _SH_DENYNO);
}

namespace {

// The second number comes when a folder on the way to the file does not exist, which for the
// callers' purpose is the same absence.
bool is_missing(DWORD number) { return number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND; }

// The system's final path of an open file or folder, in `out`; false when the system cannot give one.
bool final_path_of(HANDLE handle, std::wstring& out)
{
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleW(handle, buffer, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    // When the buffer is too small, the call returns the size it needs rather than 0, so a result
    // of 1040 (MAX_PATH * 4) or more means that the buffer holds no usable path.
    if (n == 0 || n >= MAX_PATH * 4) return false;
    out.assign(buffer, n);
    return true;
}

// Whether the open file is where its path says: the final path of its folder, a separator and its own name. A
// link that the attributes do not show (Wine shows a host's link as the file it reaches) or a second name of the
// file ends elsewhere. Where the system cannot tell, the file is taken as it stands.
bool in_its_own_folder(HANDLE file, const std::wstring& path)
{
    std::wstring folder(path);
    // Splits the path at its last separator: "C:\logs\run.txt" is cut at index 7 into the folder
    // "C:\logs" and the name "run.txt". A bare "run.txt" lies in ".", and "\run.txt", cut at 0,
    // keeps the separator itself as its folder.
    const size_t cut = folder.find_last_of(L"/\\");
    const std::wstring name = cut == std::wstring::npos ? folder : folder.substr(cut + 1);
    folder = cut == std::wstring::npos ? L"." : (cut == 0 ? folder.substr(0, 1) : folder.substr(0, cut));
    // "C:\run.txt" leaves "C:", which Windows reads as the current folder of that drive. The added
    // backslash makes it the root.
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    // CreateFileW opens a folder only with backup semantics. Asking for attributes alone and
    // sharing everything keeps this short look from getting in the way of other users of the
    // folder.
    HANDLE dir =
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return true;
    std::wstring folder_final;
    std::wstring file_final;
    const bool known = final_path_of(dir, folder_final) && final_path_of(file, file_final);
    CloseHandle(dir);
    if (!known) return true;
    // The final path of a drive's root already ends in a backslash, while that of other folders
    // does not. A doubled separator would make the comparison below fail for each file in a root.
    if (folder_final.empty() || (folder_final.back() != L'\\' && folder_final.back() != L'/')) folder_final += L'\\';
    // Case is ignored because the name is spelled as the caller gave it, while the final path
    // carries the spelling stored on the disk.
    return _wcsicmp((folder_final + name).c_str(), file_final.c_str()) == 0;
}

FILE_KIND kind_of_handle(HANDLE handle, LINKS links)
{
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: return FILE_KIND::PIPE;
    case FILE_TYPE_CHAR: return FILE_KIND::DEVICE;
    default: return FILE_KIND::OTHER;  // Wine's answer for a host device such as /dev/zero
    }
    // Only disk files get this far. The folder test comes before the link test, so a link to a
    // folder that was opened as itself is reported as DIRECTORY, not LINK.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return FILE_KIND::OTHER;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FILE_KIND::DIRECTORY;
    if (links == LINKS::REFUSE && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return FILE_KIND::LINK;
    return FILE_KIND::REGULAR;
}

}  // namespace

// Returns a stream only with kind REGULAR. With a null result, error stays 0 where the kind is the
// whole answer (missing, a folder, a link, a pipe, a device); a nonzero error comes only with
// UNREADABLE. The caller closes the stream with fclose.
FILE* open_regular_file(const char* path, READ_AS read_as, LINKS links, FILE_KIND& kind, SYSTEM_ERROR& error)
{
    error = 0;
    // A named pipe or a device opens at once here (Wine too opens a host's FIFO without waiting); its kind is
    // known only from the handle. The reparse point itself is opened where a link is refused, not what it names.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == LINKS::REFUSE ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    WIDE wide(path);
    if (!wide.ok()) {
        error = ERROR_NO_UNICODE_TRANSLATION;
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    // Delete sharing is not granted, so others can read and write the file but cannot delete or
    // rename it while the stream is open.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken before GetFileAttributesW, which may replace the thread's last error with its own.
        error = win32::last_error();
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (is_missing(static_cast<DWORD>(error))) {
            kind = FILE_KIND::MISSING;
            error = 0;
        } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // A folder opens only with backup semantics: the refusal is its kind, not a fault.
            kind = FILE_KIND::DIRECTORY;
            error = 0;
        } else {
            kind = FILE_KIND::UNREADABLE;
        }
        return nullptr;
    }
    kind = kind_of_handle(h, links);
    // The attributes show a link only in the last part of the path as Windows marks it; the
    // comparison of final paths catches what they miss. It is made only when links are refused,
    // since a followed link rightly ends elsewhere.
    if (kind == FILE_KIND::REGULAR && links == LINKS::REFUSE && !in_its_own_folder(h, wide.text())) kind = FILE_KIND::LINK;
    if (kind != FILE_KIND::REGULAR) {
        CloseHandle(h);
        return nullptr;
    }
    const bool binary = read_as == READ_AS::BINARY;
    // Ownership moves up one step at a time. Until this succeeds the handle is closed with
    // CloseHandle; afterwards the descriptor owns it, and after _fdopen the stream owns both.
    // Closing at a lower level than the current owner would close the handle twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | (binary ? _O_BINARY : _O_TEXT));
    if (fd < 0) {
        CloseHandle(h);
        error = ERROR_TOO_MANY_OPEN_FILES;
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    FILE* file = _fdopen(fd, binary ? "rb" : "r");
    if (!file) {
        _close(fd);  // closes the handle too
        error = ERROR_NOT_ENOUGH_MEMORY;
        kind = FILE_KIND::UNREADABLE;
    }
    return file;
}

// With a stream returned, kind tells whether the file was there before: REGULAR if it was, MISSING
// if this call created it. Links are refused whatever the caller wants, and the old content is cut
// only after the file has passed those checks.
FILE* open_own_file_for_writing(const char* path, const char* mode, FILE_KIND& kind, SYSTEM_ERROR& error)
{
    error = 0;
    const bool append = std::strchr(mode, 'a') != nullptr;
    WIDE wide(path);
    if (!wide.ok()) {
        error = ERROR_NO_UNICODE_TRANSLATION;
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    // Must be read before the open: OPEN_ALWAYS creates an absent file, and after that its earlier
    // absence could no longer be seen.
    const DWORD existed = GetFileAttributesW(wide.c_str());
    // OPEN_ALWAYS leaves existing content alone, where CREATE_ALWAYS would empty the file before
    // its kind is known.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::last_error();
        if (existed != INVALID_FILE_ATTRIBUTES && (existed & FILE_ATTRIBUTE_DIRECTORY)) {
            kind = FILE_KIND::DIRECTORY;
            error = 0;
        } else {
            kind = FILE_KIND::UNREADABLE;
        }
        return nullptr;
    }
    kind = kind_of_handle(h, LINKS::REFUSE);
    if (kind == FILE_KIND::REGULAR && !in_its_own_folder(h, wide.text())) kind = FILE_KIND::LINK;
    if (kind != FILE_KIND::REGULAR) {
        CloseHandle(h);
        return nullptr;
    }
    if (existed == INVALID_FILE_ATTRIBUTES) kind = FILE_KIND::MISSING;
    // The handle is new, so its position is 0 and the end of file is set there: mode "w" turns a
    // 500-byte file into an empty one, while "a" skips this and keeps the 500 bytes.
    if (!append && !SetEndOfFile(h)) {
        error = win32::last_error();
        CloseHandle(h);
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    const bool binary = std::strchr(mode, 'b') != nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   _O_WRONLY | (append ? _O_APPEND : 0) | (binary ? _O_BINARY : _O_TEXT));
    if (fd < 0) {
        CloseHandle(h);
        error = ERROR_TOO_MANY_OPEN_FILES;
        kind = FILE_KIND::UNREADABLE;
        return nullptr;
    }
    FILE* file = _fdopen(fd, mode);
    if (!file) {
        _close(fd);
        error = ERROR_NOT_ENOUGH_MEMORY;
        kind = FILE_KIND::UNREADABLE;
    }
    return file;
}

// Works for folders too, and identifies a link itself rather than its target. It asks for
// attributes only and shares everything, so it can succeed on a file that another handle has open
// for writing. identity is written only on success.
bool file_identity(const char* path, FILE_IDENTITY& identity)
{
    WIDE wide(path);
    if (!wide.ok()) return false;
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return false;
    identity.device = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 0x2 and low 0x10 give 0x200000010.
    identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.links = info.nNumberOfLinks;
    return true;
}

int move_replacing(const char* old_path, const char* new_path)
{
    WIDE old_wide(old_path);
    WIDE new_wide(new_path);
    if (!old_wide.ok() || !new_wide.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    // Without MOVEFILE_COPY_ALLOWED a file is not moved to another volume by copying; the call
    // fails instead. Write-through makes it return only once the move has reached the disk.
    if (MoveFileExW(old_wide.c_str(), new_wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return win32::last_error();
}

// Nothing is done and success is reported; the moves in move_replacing and rename_replacing ask
// for write-through themselves.
int flush_folder_of(const char*) { return 0; }

int rename_replacing(const char* old_path, const char* new_path)
{
    WIDE old_wide(old_path);
    WIDE new_wide(new_path);
    if (!old_wide.ok() || !new_wide.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    if (MoveFileExW(old_wide.c_str(), new_wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return win32::last_error();
}

int delete_file(const char* path)
{
    WIDE wide(path);
    if (!wide.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    if (DeleteFileW(wide.c_str())) return 0;
    return win32::last_error(ERROR_ACCESS_DENIED);
}

int copy_file(const char* src, const char* dst)
{
    WIDE src_wide(src);
    WIDE dst_wide(dst);
    if (!src_wide.ok() || !dst_wide.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    // FALSE turns off "fail if it exists", so an existing destination is overwritten.
    if (CopyFileW(src_wide.c_str(), dst_wide.c_str(), FALSE)) return 0;
    return win32::last_error(ERROR_ACCESS_DENIED);
}

bool current_directory(char* out, size_t len)
{
    if (len == 0) return false;
    out[0] = '\0';
    wchar_t wide[32768];
    const DWORD n = GetCurrentDirectoryW(32768, wide);
    // A buffer that is too small would make n the needed size, hence the upper bound as well as
    // the test for 0.
    return n > 0 && n < 32768 && win32::narrow_into(wide, n, out, len);
}

// Works on the text of the path and the current folder; the file need not exist. out is set to an
// empty string before the other checks, so an early refusal still leaves a terminated string.
bool full_path(const char* path, char* out, size_t len)
{
    if (len == 0) return false;
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0' || len > 0xffffffffu) return false;
    WIDE wide(path);
    if (!wide.ok()) return false;
    // The needed size, terminator included, comes back when the buffer is too small.
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    // With 260 characters of room, a full path of 300 returns 301. The buffer grows to 301, and
    // the second call returns 300, now without the terminator, which passes the test below. If the
    // current folder changed in between and the path needs still more room, the result is false.
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    }
    if (n == 0 || n >= full.size()) return false;
    // The size is the UTF-8's, in bytes: a path that no longer fits takes the path of one too long.
    return win32::narrow_into(full.data(), n, out, len);
}

int free_disk_space(const char* path, uint64_t& bytes)
{
    ULARGE_INTEGER free_to_caller;
    WIDE wide(path);
    if (!wide.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    // The first figure is what the calling user may use, which under a disk quota can be less than
    // the volume's free space.
    if (!GetDiskFreeSpaceExW(wide.c_str(), &free_to_caller, nullptr, nullptr)) return win32::last_error();
    bytes = free_to_caller.QuadPart;
    return 0;
}

// Owns a search handle, which must be closed with FindClose and not CloseHandle; dir_search_close
// does that and frees the object.
struct DIR_SEARCH {
    HANDLE handle;
};

// The entry's name as UTF-8, cut to fit at a character's end so that no half character is left.
static void copy_name(const WIN32_FIND_DATAW& data, char* name, size_t len)
{
    if (len == 0) return;
    std::string utf8;
    win32::narrow(data.cFileName, std::wcslen(data.cFileName), utf8);
    size_t n = utf8.size();
    if (n > len - 1) {
        // Steps back while the first byte left out is a continuation byte. With len 3, "aé" (61 C3
        // A9) starts at n = 2, where A9 is one; at n = 1 stands C3, so only "a" is kept.
        n = len - 1;
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(name, utf8.data(), n);
    name[n] = '\0';
}

// Opening the search already yields the first entry, so name must be used before dir_search_next
// overwrites it. Entries are not filtered: "." and ".." come through as the system lists them.
// error is written only when the result is null.
DIR_SEARCH* dir_search_first(const char* folder, char* name, size_t len, int& error)
{
    static const char tail[] = "\\*";
    char pattern[4096];
    const size_t n = std::strlen(folder);
    // sizeof tail is 3, its terminator included, so a folder of 4093 bytes just fits and the
    // second memcpy also ends the string.
    if (n + sizeof tail > sizeof pattern) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    std::memcpy(pattern, folder, n);
    std::memcpy(pattern + n, tail, sizeof tail);
    WIDE wide(pattern);
    if (!wide.ok()) {
        error = ERROR_NO_UNICODE_TRANSLATION;
        return nullptr;
    }
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(wide.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::last_error();
        return nullptr;
    }
    DIR_SEARCH* search = new (std::nothrow) DIR_SEARCH{h};
    if (!search) {
        FindClose(h);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    copy_name(data, name, len);
    return search;
}

// False means the end of the listing or a failure, without telling which; name is then left as it
// was.
bool dir_search_next(DIR_SEARCH* search, char* name, size_t len)
{
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(search->handle, &data)) return false;
    copy_name(data, name, len);
    return true;
}

void dir_search_close(DIR_SEARCH* search)
{
    if (!search) return;
    FindClose(search->handle);
    delete search;
}

// The open handle is the lock. Windows closes a process's handles when it ends, so a crashed
// holder leaves the file behind but not the lock.
struct FILE_LOCK {
    HANDLE handle;
};

// Does not wait: if the file is already open elsewhere, the call fails at once with the system's
// number in error. The result is released with unlock_file.
FILE_LOCK* lock_file(const char* path, int& error)
{
    WIDE wide(path);
    if (!wide.ok()) {
        error = ERROR_NO_UNICODE_TRANSLATION;
        return nullptr;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY;
        return nullptr;
    }
    // Share mode 0 is what excludes others: while this handle is open, another open of the file
    // for reading or writing fails, even from this same process.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::last_error();
        return nullptr;
    }
    // A pipe or a link a task made in the lock's place is no lock of this slot.
    if (kind_of_handle(h, LINKS::REFUSE) != FILE_KIND::REGULAR || !in_its_own_folder(h, wide.text())) {
        CloseHandle(h);
        error = ERROR_BAD_FILE_TYPE;
        return nullptr;
    }
    FILE_LOCK* lock = new (std::nothrow) FILE_LOCK{h};
    if (!lock) {
        CloseHandle(h);
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return lock;
}

bool lock_file_unwritable(SYSTEM_ERROR error) { return error == ERROR_WRITE_PROTECT; }

// These are the two numbers lock_file sets itself when a folder or something other than a regular
// file stands in the lock's place.
bool lock_file_no_plain_file(SYSTEM_ERROR error) { return error == ERROR_BAD_FILE_TYPE || error == ERROR_DIRECTORY; }

void unlock_file(FILE_LOCK* lock)
{
    if (!lock) return;
    CloseHandle(lock->handle);
    delete lock;
}

// Size and identity are read from the one handle that was opened, so they belong to the same file
// even if the path is replaced meanwhile. identity holds a result only when identified is true,
// and the reason for an unreadable file is not passed on.
FILE_KIND examine_file(const char* path, LINKS links, int64_t& size, FILE_IDENTITY& identity, bool& identified)
{
    size = 0;
    identified = false;
    FILE_KIND kind = FILE_KIND::MISSING;
    SYSTEM_ERROR error = 0;
    FILE* file = open_regular_file(path, READ_AS::BINARY, links, kind, error);
    if (!file) return kind;
    const __int64 length = _filelengthi64(_fileno(file));
    // A failed length query gives -1, which leaves size at 0.
    if (length > 0) size = length;
    // Where a link is refused the reparse point itself was opened, as file_identity opens it.
    BY_HANDLE_FILE_INFORMATION info;
    // The handle still belongs to the stream; fclose below closes it, so it gets no CloseHandle
    // here.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        identity.device = info.dwVolumeSerialNumber;
        identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        identity.links = info.nNumberOfLinks;
        identified = true;
    }
    std::fclose(file);
    return kind;
}

// The result is true whatever happens to single files; each one's outcome is in its own entry of
// out, which needs room for count entries.
bool examine_files(const char* const* paths, size_t count, LINKS links, FILE_EXAMINATION* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i].kind = examine_file(paths[i], links, out[i].size, out[i].identity, out[i].identified);
    return true;
}

FILE_KIND examine_file(const char* path, LINKS links, int64_t& size)
{
    FILE_IDENTITY identity;
    bool identified = false;
    return examine_file(path, links, size, identity, identified);
}

}  // namespace platform
