// The job record and the supervisor's copy of the init data: one instance each for the life of the program.
#include "supervisor/job.h"

#include "client_data/init_data.h"
#include "regex/regex.h"

JOB_RECORD job;
APP_INIT_DATA supervisor_init_data;

const char* supervisor_project_dir() { return supervisor_init_data.project_dir; }

void release_zip_patterns()
{
    for (regexp* pattern : job.zip_patterns) re_free(pattern);
    job.zip_patterns.clear();
}
