// The weights of the job's fraction done, with a fallback that keeps every reported fraction a finite number.
#include "supervisor/run.h"

#include "supervisor/task.h"

#include <cmath>

JOB_WEIGHTS job_weights(const std::vector<TASK>& tasks)
{
    JOB_WEIGHTS weights;
    for (const TASK& task : tasks) weights.total += task.weight;
    if (!std::isfinite(weights.total) || weights.total == 0) {
        weights.equal = true;
        weights.total = static_cast<double>(tasks.size());
    }
    return weights;
}

double weight_of(const TASK& task, const JOB_WEIGHTS& weights) { return weights.equal ? 1.0 : task.weight; }
