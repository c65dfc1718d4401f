// The job record, which owns its compiled patterns, and the one job of a run of the supervisor.
#include "supervisor/job.h"

#include "client_data/init_data.h"
#include "regex/regex.h"
#include "supervisor/confinement.h"

#include <utility>

namespace {

void release_patterns(std::vector<regexp*>& patterns)
{
    for (regexp* pattern : patterns) re_free(pattern);
    patterns.clear();
}

}  // namespace

JOB_RECORD::JOB_RECORD(JOB_RECORD&& other) noexcept
    : task_list(std::move(other.task_list)),
      daemon_list(std::move(other.daemon_list)),
      unzip_list(std::move(other.unzip_list)),
      zip_file_name(std::move(other.zip_file_name)),
      zip_patterns(std::move(other.zip_patterns)),
      zip_pattern_texts(std::move(other.zip_pattern_texts)),
      thread_count(other.thread_count),
      confined(other.confined),
      refusal(other.refusal)
{
    other.zip_patterns.clear();
}

JOB_RECORD& JOB_RECORD::operator=(JOB_RECORD&& other) noexcept
{
    if (this == &other) return *this;
    release_patterns(zip_patterns);
    task_list = std::move(other.task_list);
    daemon_list = std::move(other.daemon_list);
    unzip_list = std::move(other.unzip_list);
    zip_file_name = std::move(other.zip_file_name);
    zip_patterns = std::move(other.zip_patterns);
    other.zip_patterns.clear();
    zip_pattern_texts = std::move(other.zip_pattern_texts);
    thread_count = other.thread_count;
    confined = other.confined;
    refusal = other.refusal;
    return *this;
}

// The C library's exit handlers destroy the running job too, so no exit leaves its patterns unreleased.
JOB_RECORD::~JOB_RECORD() { release_patterns(zip_patterns); }

TASK_CONTEXT task_context(const JOB_RECORD& job, const APP_INIT_DATA& init_data)
{
    TASK_CONTEXT context;
    context.project_dir = init_data.project_dir;
    context.confined = job.confined;
    context.file_size_limit = confined_file_size_limit(init_data);
    return context;
}

TASK_CONTEXT running_task_context() { return task_context(running_job(), runtime_init_data()); }

JOB_RECORD& running_job()
{
    static JOB_RECORD job;
    return job;
}
