// The job record: one instance for the life of the program, filled from job.xml and never freed.
#include "supervisor/task.h"

JOB_RECORD job;
