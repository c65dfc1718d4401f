// The job record: one instance for the life of the program, filled from job.xml and never freed.
#include "supervisor/task.h"

JOB_RECORD job;

const char* supervisor_project_dir()
{
    // The init data copy is only taken after the runtime start; job.xml is read before it, so its macros see "".
    return "";
}
