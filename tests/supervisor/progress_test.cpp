// The weights the job's fraction done is computed from: the tasks' own, or one each when those cannot divide.
#include "supervisor/task.h"
#include "supervisor/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<TASK> tasks_weighing(const std::vector<double>& weights)
{
    std::vector<TASK> tasks(weights.size());
    for (size_t i = 0; i < weights.size(); ++i) tasks[i].weight = weights[i];
    return tasks;
}

TEST(JobWeights, OwnWeightsUnlessTheyCannotDivide)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> weights;
        bool equal;
        double total;
    } cases[] = {
        {{1, 2, 1}, false, 4},     {{0.5}, false, 0.5}, {{0, 3}, false, 3},        {{0, 0, 0}, true, 3},
        {{2, -2}, true, 2},        {{inf, 1}, true, 2}, {{1e308, 1e308}, true, 2},  // the sum overflows
        {{std::nan("")}, true, 1}, {{}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.weights));
        std::vector<TASK> tasks = tasks_weighing(c.weights);
        JOB_WEIGHTS w = job_weights(tasks);
        EXPECT_EQ(w.equal, c.equal);
        EXPECT_EQ(w.total, c.total);
        // Whatever the weights, the fractions of the whole job stay finite and end at exactly 1.
        double done = 0;
        for (const TASK& t : tasks) {
            done += weight_of(t, w);
            EXPECT_TRUE(std::isfinite(done / w.total));
        }
        if (!tasks.empty()) {
            EXPECT_EQ(done / w.total, 1.0);
        }
    }
}

}  // namespace
