// The Linux process files below /proc that the process list and the CPU accounts of process trees read: the
// stat line of a process and the children of its threads.
#pragma once
#include <cstdint>
#include <vector>

namespace platform::posix {

// The fields of /proc/PID/stat that the backend uses; times in clock ticks.
struct STAT_FIELDS {
    char state;
    uint32_t parent_id;
    uint64_t user_ticks;
    uint64_t system_ticks;
    uint64_t child_user_ticks;  // of the children it has waited for, with everything those waited for
    uint64_t child_system_ticks;
    uint64_t start_ticks;  // since boot
};

// A directory name of /proc that is a process id.
struct PID_NAME {
    char text[16];
};

// Clock ticks of /proc in 100 ns units.
uint64_t ticks_to_100ns(uint64_t ticks);

// Reads the stat line of one process below the /proc descriptor `proc`. False when it has gone.
bool read_stat(int proc, const char* pid_name, STAT_FIELDS& out);

// Whether a directory name of /proc is a process id.
bool is_pid_name(const char* name);

// Appends to `out` the ids that /proc/PID/task/*/children names for the process `pid_name`: its children, found
// without reading the list of every process.
void read_children(int proc, const char* pid_name, std::vector<uint32_t>& out);

}  // namespace platform::posix
