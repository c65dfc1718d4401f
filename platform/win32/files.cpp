// Windows half of the file operations.
#include "platform/files.h"

#include <direct.h>
#include <share.h>
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "platform/win32/win32.h"

namespace platform {

// Wraps the Win32 ANSI calls and the C runtime for querying, opening, moving, copying, deleting,
// searching and locking files. Operations returning int give 0 on success and otherwise an error
// number, while those returning bool report failure without a reason. Searches and locks are heap
// objects that own a system handle: the caller keeps the pointer and hands it back to
// dir_search_close or unlock_file, which release both. Their error argument is written only when
// null is returned.
bool stat_path(const char* path, PATH_INFO& info)
{
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return false;
    info.is_directory = (st.st_mode & _S_IFDIR) != 0;
    info.size = st.st_size;
    return true;
}

bool is_executable_file(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // Batch files go through the command interpreter; anything else must be a program image.
    size_t n = std::strlen(path);
    // The length test keeps path + n - 4 inside the string: "a.bat" has n = 5, so the comparison
    // starts at index 1. Case is ignored.
    if (n >= 4 && (_stricmp(path + n - 4, ".bat") == 0 || _stricmp(path + n - 4, ".cmd") == 0)) return true;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char magic[2] = {};
    // A file shorter than two bytes fails here. DLLs start with the same two letters, so they pass
    // too.
    bool image = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    std::fclose(file);
    return image;
}

FILE_CAPABILITIES file_capabilities() { return FILE_CAPABILITIES{true, "/\\", true}; }

const char* null_device() { return "NUL"; }

FILE* fopen_plain(const char* path, const char* mode) { return std::fopen(path, mode); }

FILE* fopen_shared(const char* path, const char* mode) { return _fsopen(path, mode, _SH_DENYNO); }

int rename_replacing(const char* old_path, const char* new_path)
{
    // Without the copy flag, a file cannot be moved to another volume. Write-through delays the
    // return until the move has reached the disk.
    if (MoveFileExA(old_path, new_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return win32::last_error();
}

int delete_file(const char* path)
{
    if (DeleteFileA(path)) return 0;
    return win32::last_error(ERROR_ACCESS_DENIED);
}

int copy_file(const char* src, const char* dst)
{
    // FALSE lets an existing dst be overwritten.
    if (CopyFileA(src, dst, FALSE)) return 0;
    return win32::last_error(ERROR_ACCESS_DENIED);
}

bool current_directory(char* out, size_t len) { return len > 0 && _getcwd(out, static_cast<int>(len)) != nullptr; }

bool full_path(const char* path, char* out, size_t len)
{
    if (len == 0) return false;
    out[0] = '\0';
    if (path == nullptr || path[0] == '\0' || len > 0xffffffffu) return false;
    // The needed size, terminator included, comes back when the buffer is too small.
    DWORD n = GetFullPathNameA(path, static_cast<DWORD>(len), out, nullptr);
    // On success n excludes the terminator: with len 10, nine characters give n = 9 and pass, ten
    // give 11 and fail.
    if (n == 0 || n >= len) {
        out[0] = '\0';
        return false;
    }
    return true;
}

int free_disk_space(const char* path, uint64_t& bytes)
{
    ULARGE_INTEGER free_to_caller;
    if (!GetDiskFreeSpaceExA(path, &free_to_caller, nullptr, nullptr)) return win32::last_error();
    bytes = free_to_caller.QuadPart;
    return 0;
}

struct DIR_SEARCH {
    HANDLE handle;
};

static void copy_name(const WIN32_FIND_DATAA& data, char* name, size_t len)
{
    if (len == 0) return;
    size_t n = std::strlen(data.cFileName);
    // Long names are cut: with len 5, "notes.txt" becomes "note".
    if (n > len - 1) n = len - 1;
    std::memcpy(name, data.cFileName, n);
    name[n] = '\0';
}

// Opening the search already yields the first match, so use name before calling dir_search_next,
// which overwrites it.
DIR_SEARCH* dir_search_first(const char* pattern, char* name, size_t len, int& error)
{
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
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

bool dir_search_next(DIR_SEARCH* search, char* name, size_t len)
{
    WIN32_FIND_DATAA data;
    // The end of the matches and an error both give false, leaving name untouched.
    if (!FindNextFileA(search->handle, &data)) return false;
    copy_name(data, name, len);
    return true;
}

void dir_search_close(DIR_SEARCH* search)
{
    if (!search) return;
    FindClose(search->handle);
    delete search;
}

struct FILE_LOCK {
    HANDLE handle;
};

FILE_LOCK* lock_file(const char* path, int& error)
{
    // Share mode 0 is the lock itself: while this handle is open, another lock_file on the path
    // fails, even within this process. OPEN_ALWAYS creates a missing file and keeps an existing
    // one's content.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::last_error();
        return nullptr;
    }
    FILE_LOCK* lock = new (std::nothrow) FILE_LOCK{h};
    if (!lock) {
        CloseHandle(h);
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return lock;
}

void unlock_file(FILE_LOCK* lock)
{
    if (!lock) return;
    // Closing the handle ends the exclusion; the file stays on disk.
    CloseHandle(lock->handle);
    delete lock;
}

}  // namespace platform
