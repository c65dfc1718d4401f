// What process creation tells the CPU ledger: a child's own job is made when the child has joined the job of every
// child, and dropped with the child's handle.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/win32/win32.h"

namespace platform::win32 {

// A job of its own for a child that has just joined the outer job; nested because the child is in that job
// already and the new one is empty. Left out where the system refuses nested jobs.
void give_ledger_job(HANDLE process);
// Forgets the ledger of a process whose handle is being closed.
void drop_ledger_job(HANDLE process);
// The ledger's job of a process, null when it has none.
HANDLE ledger_job_of(HANDLE process);
// The living members of a job.
void job_member_ids(HANDLE job, std::vector<uint32_t>& ids);

}  // namespace platform::win32
