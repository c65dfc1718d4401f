// Confinement on Windows: none is offered. Under Wine, job object limits and restricted or low-integrity tokens are
// accepted and not enforced, and AppContainer is missing, so nothing here could be shown to hold.
#include "platform/confinement.h"

#include "platform/win32/win32.h"

namespace platform {

const CONFINEMENT_SUPPORT& confinement_support()
{
    static const CONFINEMENT_SUPPORT none = [] {
        CONFINEMENT_SUPPORT s;
        s.absence = "Windows offers no confinement here";
        return s;
    }();
    return none;
}

int file_size_signal() { return 0; }

SYSTEM_ERROR try_loopback_connect(int) { return ERROR_NOT_SUPPORTED; }

SYSTEM_ERROR open_loopback_listener(int& port, std::intptr_t& listener)
{
    port = 0;
    listener = -1;
    return ERROR_NOT_SUPPORTED;
}

void close_loopback_listener(std::intptr_t) {}

SYSTEM_ERROR try_signal_process(std::uint32_t id)
{
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process == nullptr) return win32::last_error();
    ::CloseHandle(process);
    return 0;
}

}  // namespace platform
