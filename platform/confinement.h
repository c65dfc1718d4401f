// Confining a job's task to its slot: what the system offers here, and the rules create_process applies in the
// child before its program starts, so that everything the task starts is held by them too. Linux: Landlock, as far
// as the kernel's version of it goes, with a file-size limit beside it. Windows: nothing is offered.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace platform {

// What confinement the system offers the calling process.
struct CONFINEMENT_SUPPORT {
    bool offered = false;  // a task can be confined here
    // Why not, when nothing is offered: true when the system has no such mechanism at all (Linux: no Landlock in
    // the kernel, or switched off at its start; an emulator that knows no such call; Windows); false when it has
    // one but refused its use (then `refusal` holds the system's reason).
    bool absent = true;
    SYSTEM_ERROR refusal = 0;
    const char* mechanism = "";      // the system's name for it ("Landlock"); empty where there is none
    const char* absence = "";        // why there is none, as a clause ("the kernel offers no Landlock")
    bool file_size_limit = false;    // CONFINEMENT::file_size_limit is held to, with or without the rest
    int abi = 0;                 // Linux: the Landlock ABI version; 0 when none
    bool files = false;          // reading, writing, running and making files held to the rules' folders
    bool truncation = false;     // truncating a file outside the writable folders refused too (ABI 3)
    bool network = false;        // TCP bind and connect refused unless the network is allowed (ABI 4)
    bool device_control = false;  // no control calls (ioctl) on the devices the task opens (ABI 5)
    bool signals = false;        // no signal to, and no abstract socket of, a process outside the task (ABI 6)
};
// Asks the system once; later calls give the same answer.
const CONFINEMENT_SUPPORT& confinement_support();

// What a task may do, for PROCESS_SPEC::confinement. The backend adds the system's own folders (read and run) and
// the few devices a program needs.
struct CONFINEMENT {
    std::vector<std::string> write_folders;  // read, write, make, remove, rename inside; absolute paths
    std::vector<std::string> read_folders;   // read and run inside; absolute paths (a file is taken as itself)
    bool network = false;                    // TCP bind and connect stay allowed
    std::uint64_t file_size_limit = 0;       // no file written larger than this many bytes; 0: no limit. POSIX:
                                             // a write past it ends the task with the file-size signal
};

// The signal a task dies of when it writes past CONFINEMENT::file_size_limit (POSIX: SIGXFSZ); 0 on Windows.
int file_size_signal();

// For the test task and its tests: what a confined task is tried with.
// Connects over TCP to `port` on the loopback address and closes again at once: 0, or the system's reason.
SYSTEM_ERROR try_loopback_connect(int port);
// Opens a TCP listener on the loopback address at a free port, which `port` gets; 0 or the system's reason.
// close_loopback_listener ends it.
SYSTEM_ERROR open_loopback_listener(int& port, std::intptr_t& listener);
void close_loopback_listener(std::intptr_t listener);
// Asks whether a signal could be sent to the process (no signal is sent): 0, or the system's reason. Windows:
// whether the process can be opened.
SYSTEM_ERROR try_signal_process(std::uint32_t id);

}  // namespace platform
