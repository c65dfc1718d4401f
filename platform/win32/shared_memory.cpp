// Windows backend of the named segments: pagefile-backed file mappings, the global kernel namespace first.
#include "platform/shared_memory.h"

#include "platform/win32/owners.h"

#include <cstdio>
#include <utility>

namespace platform {

using win32::MAPPED_VIEW;
using win32::OWNED_HANDLE;

struct SHARED_MEMORY {
    OWNED_HANDLE mapping;
    MAPPED_VIEW view;  // declared after the mapping, so unmapped before it closes
};

namespace {

// "Global\<name>" or the bare name into buf; false when it does not fit (a cut name could open another segment).
bool form_name(char* buf, size_t len, const char* name, bool global)
{
    int n = snprintf(buf, len, global ? "Global\\%s" : "%s", name);
    return n > 0 && static_cast<size_t>(n) < len;
}

SHARED_MEMORY* map_whole(OWNED_HANDLE& mapping, void** base, size_t* size)
{
    MAPPED_VIEW view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view.valid()) return nullptr;
    if (size) {
        MEMORY_BASIC_INFORMATION info;
        *size = VirtualQuery(view.get(), &info, sizeof info) ? info.RegionSize : 0;
    }
    if (base) *base = view.get();
    SHARED_MEMORY* segment = new SHARED_MEMORY;
    segment->view = std::move(view);
    segment->mapping = std::move(mapping);
    return segment;
}

}  // namespace

SHARED_MEMORY* shm_attach(const char* name, void** base, size_t* size)
{
    char full[256];
    OWNED_HANDLE mapping;
    if (form_name(full, sizeof full, name, true)) mapping.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, full));
    if (!mapping.valid() && form_name(full, sizeof full, name, false))
        mapping.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, full));
    if (!mapping.valid()) return nullptr;
    return map_whole(mapping, base, size);
}

SHARED_MEMORY* shm_create(const char* name, size_t size, SHM_NAMESPACE space, void** base)
{
    const bool fallback = space == SHM_NAMESPACE::FALLBACK;
    char full[256];
    if (!form_name(full, sizeof full, name, !fallback)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    OWNED_HANDLE mapping(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), full));
    if (!mapping.valid()) return nullptr;
    return map_whole(mapping, base, nullptr);
}

// A pagefile-backed mapping keeps the size it was created with for as long as a view of it exists.
SHM_STATE shm_check(SHARED_MEMORY*) { return SHM_INTACT; }

bool shm_truncate(SHARED_MEMORY*, size_t)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

void shm_close(SHARED_MEMORY* segment) { delete segment; }

}  // namespace platform
