// How much memory a process tree holds in RAM, for the story of a task's end: what a project needs to choose a
// memory bound from real runs.
#pragma once
#include <cstdint>

#include "platform/process.h"

namespace platform {

// The sum of the resident sizes (Windows: working sets) of the process and of every process below it now, bytes.
// POSIX: the whole subtree of the process's keeper, orphans included, the keeper itself left out. Windows: the
// process and its descendants by parent id in the system's list. False when the process runs no more or nothing
// of it can be read.
[[nodiscard]] bool process_tree_resident_bytes(PROCESS_HANDLE process, std::uint64_t& bytes);

}  // namespace platform
