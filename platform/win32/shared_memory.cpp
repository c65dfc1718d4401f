// Windows backend of the named segments: pagefile-backed file mappings, the global kernel namespace first.
#include "platform/shared_memory.h"

#include "win32.h"

#include <cstdio>

namespace platform {

struct SHARED_MEMORY {
    HANDLE mapping = nullptr;
    void* base = nullptr;
};

namespace {

// Closes a mapping handle on every path out of a function unless released.
struct HANDLE_HOLDER {
    HANDLE h = nullptr;
    ~HANDLE_HOLDER()
    {
        if (h) CloseHandle(h);
    }
    HANDLE release()
    {
        HANDLE r = h;
        h = nullptr;
        return r;
    }
};

// "Global\<name>" or the bare name into buf; false when it does not fit (a cut name could open another segment).
bool form_name(char* buf, size_t len, const char* name, bool global)
{
    int n = snprintf(buf, len, global ? "Global\\%s" : "%s", name);
    return n > 0 && static_cast<size_t>(n) < len;
}

SHARED_MEMORY* map_whole(HANDLE_HOLDER& mapping, void** base, size_t* size)
{
    void* view = MapViewOfFile(mapping.h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) return nullptr;
    if (size) {
        MEMORY_BASIC_INFORMATION info;
        *size = VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;
    }
    SHARED_MEMORY* segment = new SHARED_MEMORY;
    segment->mapping = mapping.release();
    segment->base = view;
    if (base) *base = view;
    return segment;
}

}  // namespace

SHARED_MEMORY* shm_attach(const char* name, void** base, size_t* size)
{
    char full[256];
    HANDLE_HOLDER mapping;
    if (form_name(full, sizeof full, name, true)) mapping.h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, full);
    if (!mapping.h && form_name(full, sizeof full, name, false))
        mapping.h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, full);
    if (!mapping.h) return nullptr;
    return map_whole(mapping, base, size);
}

SHARED_MEMORY* shm_create(const char* name, size_t size, bool fallback, void** base)
{
    char full[256];
    if (!form_name(full, sizeof full, name, !fallback)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    HANDLE_HOLDER mapping;
    mapping.h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), full);
    if (!mapping.h) return nullptr;
    return map_whole(mapping, base, nullptr);
}

// A pagefile-backed mapping keeps the size it was created with for as long as a view of it exists.
SHM_STATE shm_check(SHARED_MEMORY*)
{
    return SHM_INTACT;
}

bool shm_truncate(SHARED_MEMORY*, size_t)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

void shm_close(SHARED_MEMORY* segment)
{
    if (!segment) return;
    if (segment->base) UnmapViewOfFile(segment->base);
    if (segment->mapping) CloseHandle(segment->mapping);
    delete segment;
}

}  // namespace platform
