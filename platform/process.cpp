// What process.h offers that is the same on every target, built on the backend's functions.
#include "platform/process.h"

namespace platform {

bool own_cpu_seconds(double& seconds)
{
    uint64_t user = 0, kernel = 0;
    if (!process_cpu_times(current_process(), user, kernel)) return false;
    seconds = static_cast<double>(user + kernel) * 1e-7;
    return true;
}

}  // namespace platform
