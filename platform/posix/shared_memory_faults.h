// The faults of a cut segment on POSIX: the access that finds a segment's object cut short after its size check.
#pragma once
#include <csignal>

namespace platform {

// Called first by every SIGBUS handler of the process: when the fault lies in a mapped segment's view, puts private
// zero-filled memory in its place (the access then runs again harmlessly, and shm_check reports the cut) and gives
// true; false for any other fault. Async-signal-safe.
bool shm_take_fault(int sig, const siginfo_t* info);

}  // namespace platform
