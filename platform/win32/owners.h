// The kinds of resource the Windows backend owns (platform/owner.h): kernel handles and mapped views.
#pragma once
#include "platform/owner.h"
#include "platform/win32/win32.h"

namespace platform::win32 {

struct HANDLE_TRAITS {
    using VALUE = HANDLE;
    static HANDLE invalid() { return nullptr; }
    // Some calls fail with null, others (CreateFile, CreateToolhelp32Snapshot) with INVALID_HANDLE_VALUE.
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { CloseHandle(h); }
};
// A kernel handle closed with CloseHandle.
using OWNED_HANDLE = OWNER<HANDLE_TRAITS>;

struct VIEW_TRAITS {
    using VALUE = void*;
    static void* invalid() { return nullptr; }
    static bool valid(void* base) { return base != nullptr; }
    static void close(void* base) { UnmapViewOfFile(base); }
};
// A view of MapViewOfFile.
using MAPPED_VIEW = OWNER<VIEW_TRAITS>;

}  // namespace platform::win32
