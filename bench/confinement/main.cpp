// bench_confinement: the median time create_process takes to start /bin/true (until its exec has succeeded) and to
// see it end, confined as a job's task is (the current folder as the slot, the rules of the system's folders and
// devices) beside the same start unconfined, the two interleaved in one run so the machine's load falls on both.
#include "platform/confinement.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct TIMES {
    std::vector<double> start;  // create_process, ms
    std::vector<double> whole;  // to the end seen, ms
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool run_once(const platform::CONFINEMENT* confinement, TIMES& times)
{
    platform::PROCESS_SPEC spec;
    spec.program = "/bin/true";
    spec.command_line = "/bin/true";
    spec.confinement = confinement;
    platform::PROCESS_INFO info;
    const auto begin = clock_type::now();
    if (platform::create_process(spec, info) != 0) return false;
    const auto started = clock_type::now();
    int code = 0;
    if (platform::wait_process_exit(info.handle.get(), 60, code) != platform::PROCESS_ENDED || code != 0) return false;
    const auto ended = clock_type::now();
    times.start.push_back(std::chrono::duration<double, std::milli>(started - begin).count());
    times.whole.push_back(std::chrono::duration<double, std::milli>(ended - begin).count());
    return true;
}

}  // namespace

// bench_confinement [--quick]: the short form takes 40 starts of each kind and prints the guard's line.
int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const platform::CONFINEMENT_SUPPORT& support = platform::confinement_support();
    if (!support.offered) {
        std::printf("bench_confinement: no confinement here (%s); nothing to compare\n",
                    support.absent ? support.absence : "refused");
        if (quick) std::printf("skip: this system offers no confinement\n");
        return 0;
    }
    platform::CONFINEMENT confinement;
    std::error_code ec;
    confinement.write_folders.push_back(std::filesystem::current_path(ec).string());
    confinement.read_folders.push_back("/opt/project");
    confinement.file_size_limit = 1000000000;
    const int RUNS = quick ? 40 : 300;
    TIMES plain, confined;
    for (int i = 0; i < RUNS; ++i) {
        if (!run_once(nullptr, plain) || !run_once(&confinement, confined)) {
            std::printf("bench_confinement: a start failed\n");
            return 1;
        }
    }
    const double start_plain = median(plain.start), start_confined = median(confined.start);
    std::printf("Landlock ABI %d, %d starts of /bin/true each, interleaved\n", support.abi, RUNS);
    std::printf("start (create_process)   unconfined %.3f ms   confined %.3f ms   difference %+.3f ms\n", start_plain,
                start_confined, start_confined - start_plain);
    std::printf("start to end seen        unconfined %.3f ms   confined %.3f ms   difference %+.3f ms\n",
                median(plain.whole), median(confined.whole), median(confined.whole) - median(plain.whole));
    std::printf("goal: at most 1 ms more for a confined start: %s\n",
                start_confined - start_plain <= 1.0 ? "met" : "NOT met");
    if (quick) {
        std::printf("figure: confined_start_extra_ms anchor: unconfined_start ratio: %.3f goal: 1 better: lower\n",
                    start_confined - start_plain);
    }
    return 0;
}
