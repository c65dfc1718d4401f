// The POSIX half of confinement that create_process uses: the rules made ready before the fork, applied by the
// child after it, where nothing may allocate.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/confinement.h"

namespace platform::posix {

// One folder or file of the rules, with the access it is given.
struct CONFINEMENT_RULE {
    const char* path;
    std::uint64_t access;
};

// The rules of one task, ready to be applied.
struct CONFINEMENT_PLAN {
    std::vector<std::string> paths;       // owns the texts the rules point into
    std::vector<CONFINEMENT_RULE> rules;  // made after `paths` is complete, so its pointers hold
    bool landlock = false;                // the system offers Landlock: the rules are applied
    int abi = 0;                          // its version
    bool network = false;                 // TCP stays allowed
    std::uint64_t file_size_limit = 0;    // 0: none
};

// Builds the plan for `confinement`, the system's folders and devices added.
void plan_confinement(const CONFINEMENT& confinement, CONFINEMENT_PLAN& plan);
// In the child between fork and exec: the file-size limit, then the rules, then no way back. 0, or the errno of
// the step that failed (the child then does not run its program). Async-signal-safe.
int apply_confinement(const CONFINEMENT_PLAN& plan);

}  // namespace platform::posix
