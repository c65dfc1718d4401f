// Selecting output files is the engine's hot path: ten typical output-file patterns over 100,000 generated file
// names, timed beside std::regex_search, the C library's regexec and RE2 on the same names in the same run, once on
// the main thread and once on a thread of its own (the stack's bounds are found differently there). Then the
// hostile rows: patterns whose loops over alternatives make plain backtracking exponential, against subjects of
// 1,000 characters, each of which must take under 10 ms (std::regex backtracks too and is left out there).
// With --quick: fewer names and one line per guarded figure, "figure: NAME anchor: ANCHOR ratio: R goal: G
// better: higher|lower", for a guard to compare with its goal.
#include "regex/regex.h"

#include <re2/re2.h>
#include <regex.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <regex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One pattern in the three syntaxes: ours, ECMAScript (which RE2 reads too) and POSIX extended (which has no
// backslash classes).
struct PATTERN {
    // Compiled by re_comp_w, and also the text that names the row in the report.
    const char* ours;
    const char* ecma;
    const char* posix;
};

// The three spellings of a row must accept exactly the same names: main compares the match counts,
// and a difference marks the row and makes the exit status 1. That is why \d becomes [0-9] in the
// POSIX column and \w becomes [[:alnum:]_].
const PATTERN patterns[] = {
    {"^result_\\d+\\.txt$", "^result_\\d+\\.txt$", "^result_[0-9]+\\.txt$"},
    {"\\.log$", "\\.log$", "\\.log$"},
    {"^out.*\\.dat$", "^out.*\\.dat$", "^out.*\\.dat$"},
    {"checkpoint", "checkpoint", "checkpoint"},
    {"^[a-z]+_[0-9][0-9]*\\.(csv|tsv)$", "^[a-z]+_[0-9][0-9]*\\.(csv|tsv)$", "^[a-z]+_[0-9][0-9]*\\.(csv|tsv)$"},
    {".*\\.zip$", ".*\\.zip$", ".*\\.zip$"},
    {"^(stdout|stderr)\\.txt$", "^(stdout|stderr)\\.txt$", "^(stdout|stderr)\\.txt$"},
    {"_\\d\\d\\d\\d\\.out$", "_\\d\\d\\d\\d\\.out$", "_[0-9][0-9][0-9][0-9]\\.out$"},
    {"^[^.]+\\.(png|jpg)$", "^[^.]+\\.(png|jpg)$", "^[^.]+\\.(png|jpg)$"},
    {"\\w+\\.h5$", "\\w+\\.h5$", "[[:alnum:]_]+\\.h5$"},
};
constexpr int PATTERN_COUNT = sizeof patterns / sizeof patterns[0];

// A hostile pattern in our syntax and in POSIX extended (whose GNU form has the word-start operator too), and a
// subject of `repeat` times `piece` followed by `tail`.
struct HOSTILE {
    const char* ours;
    const char* posix;
    // The subject's length is repeat times the length of piece, plus that of tail: 333 times "ab_"
    // and then "c" give 999 + 1 = 1000. Keep the sum at 1,000 when changing a row, so that one
    // time limit means the same for all of them.
    int repeat;
    const char* piece;
    const char* tail;
};

// Only the row with the tail ".log" matches. The others must fail, which drives a plain
// backtracker through each way of splitting the run: (a|aa)+ cuts four letters in five ways (1111,
// 112, 121, 211, 22), and the number grows exponentially with the length. The first row fails
// because \< wants a word start before x, while the c in front of it is a word character.
const HOSTILE hostile[] = {
    {"(a|.)*c\\<x", "(a|.)*c\\<x", 998, "a", "cx"},
    {"^(.|_)*\\.log$", "^(.|_)*\\.log$", 1000, "_", ""},
    {"^(.|_)*\\.log$", "^(.|_)*\\.log$", 996, "_", ".log"},
    {"(a|aa)+\\d", "(a|aa)+[0-9]", 1000, "a", ""},
    {"((a|aa)+)+\\d", "((a|aa)+)+[0-9]", 1000, "a", ""},
    {"(.+)+\\d", "(.+)+[0-9]", 1000, "a", ""},
    {"(\\w|_)*(a|b)*\\d", "([[:alnum:]_]|_)*(a|b)*[0-9]", 333, "ab_", "c"},
};
constexpr double HOSTILE_LIMIT_MS = 10.0;

struct RANDOM {
    uint64_t state;
    unsigned below(unsigned n)
    {
        // Unsigned overflow wraps, so the step is taken modulo 2 to the 64th; the generator relies
        // on that.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so the result is taken from
        // the top 31 bits. n is the divisor and must not be 0.
        return static_cast<unsigned>((state >> 33) % n);
    }
};

// Names like those a job leaves in its slot: stems with run numbers, a few fixed names, assorted extensions.
std::vector<std::string> generate_names(int count)
{
    static const char* const stems[] = {"result_", "out",      "frame_", "stdout", "stderr",   "checkpoint", "data_",
                                        "model",   "summary_", "log_",   "trace",  "wrapper_", "init_data",  "temp"};
    static const char* const extensions[] = {".txt", ".log", ".dat", ".csv", ".tsv", ".zip",     ".out",
                                             ".png", ".jpg", ".h5",  ".xml", ".bin", ".txt.bak", ""};
    // The fixed seed gives the same names, and so the same match counts, on every run. Each draw
    // advances the state, so adding, removing or reordering one changes the names that follow.
    RANDOM r{42};
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string name = stems[r.below(sizeof stems / sizeof stems[0])];
        for (unsigned n = r.below(3); n > 0; --n) {
            name += "abcdefghijklmnopqrstuvwxyz"[r.below(26)];
        }
        // Three names in four, on average, get a number. The inner draw picks its range first:
        // about half are drawn below 100, the rest below 10000.
        if (r.below(4) != 0) {
            name += std::to_string(r.below(r.below(2) ? 10000 : 100));
        }
        // 1000 plus 0 to 8999 always has four digits, so together with the extension .out this
        // yields names for the pattern that wants an underscore and four digits.
        if (r.below(5) == 0) {
            name += "_" + std::to_string(1000 + r.below(9000));
        }
        name += extensions[r.below(sizeof extensions / sizeof extensions[0])];
        names.push_back(name);
    }
    return names;
}

// The best of a few runs of `body`, in milliseconds; `matches` is the count of the last run.
double time_ms(const std::function<int()>& body, int& matches, int runs = 3)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        matches = body();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

struct TOTALS {
    double ours = 0;
    double std_regex = 0;
    double posix = 0;
    double re2 = 0;
    bool counts_differ = false;
    bool failed = false;
};

// The ten patterns over the names with every engine, a table row per pattern when `print` is set.
TOTALS time_patterns(const std::vector<std::string>& names, bool print)
{
    TOTALS t;
    if (print) {
        std::printf("%-34s %8s %10s %12s %12s %10s\n", "pattern", "matches", "engine ms", "std::regex", "POSIX",
                    "RE2");
    }
    for (const PATTERN& p : patterns) {
        regexp* ours = nullptr;
        if (re_comp_w(&ours, p.ours) != 0) {
            t.failed = true;
            return t;
        }
        const std::regex ecma(p.ecma, std::regex::ECMAScript);
        const RE2 re2(p.ecma);
        regex_t posix;
        if (regcomp(&posix, p.posix, REG_EXTENDED) != 0 || !re2.ok()) {
            std::fprintf(stderr, "regcomp or RE2 refuses %s\n", p.posix);
            t.failed = true;
            return t;
        }
        int n_ours = 0;
        int n_std = 0;
        int n_posix = 0;
        int n_re2 = 0;
        const double t_ours = time_ms(
            [&] {
                int n = 0;
                match_span reg;
                for (const std::string& name : names) {
                    n += regexec(ours, name.c_str(), 1, &reg) == 1;
                }
                return n;
            },
            n_ours);
        const double t_std = time_ms(
            [&] {
                int n = 0;
                std::cmatch m;
                for (const std::string& name : names) {
                    n += std::regex_search(name.c_str(), m, ecma);
                }
                return n;
            },
            n_std);
        const double t_posix = time_ms(
            [&] {
                int n = 0;
                regmatch_t m[1];
                for (const std::string& name : names) {
                    n += ::regexec(&posix, name.c_str(), 1, m, 0) == 0;
                }
                return n;
            },
            n_posix);
        // Like the others, RE2 is asked for the whole match's position, and gets the NUL-terminated name.
        const double t_re2 = time_ms(
            [&] {
                int n = 0;
                re2::StringPiece whole;
                for (const std::string& name : names) {
                    const re2::StringPiece text(name.c_str(), std::strlen(name.c_str()));
                    n += re2.Match(text, 0, text.size(), RE2::UNANCHORED, &whole, 1);
                }
                return n;
            },
            n_re2);
        const bool differ = n_ours != n_std || n_ours != n_posix || n_ours != n_re2;
        if (print) {
            std::printf("%-34s %8d %10.2f %12.2f %12.2f %10.2f%s\n", p.ours, n_ours, t_ours, t_std, t_posix, t_re2,
                        differ ? "   MATCH COUNTS DIFFER" : "");
        }
        t.counts_differ = t.counts_differ || differ;
        t.ours += t_ours;
        t.std_regex += t_std;
        t.posix += t_posix;
        t.re2 += t_re2;
        regfree(&posix);
        re_free(ours);
    }
    if (print) {
        std::printf("%-34s %8s %10.2f %12.2f %12.2f %10.2f\n", "total", "", t.ours, t.std_regex, t.posix, t.re2);
    }
    return t;
}

// The same on a thread of its own, whose stack the system describes otherwise than the main thread's.
TOTALS time_patterns_on_thread(const std::vector<std::string>& names, bool print)
{
    TOTALS t;
    std::thread worker([&] { t = time_patterns(names, print); });
    worker.join();
    return t;
}

void print_figure(const char* name, const char* anchor, double ratio, double goal, bool higher_is_better)
{
    std::printf("figure: %s anchor: %s ratio: %.3f goal: %g better: %s\n", name, anchor, ratio, goal,
                higher_is_better ? "higher" : "lower");
}

// The guarded figures of one series: how many times faster than std::regex and regexec, and how many times
// RE2's time the engine takes.
void print_figures(const char* where, const TOTALS& t)
{
    const std::string prefix = std::string("regex_") + where + "_";
    print_figure((prefix + "speed_vs_std_regex").c_str(), "std::regex", t.std_regex / t.ours, 3, true);
    print_figure((prefix + "speed_vs_posix_regexec").c_str(), "regexec", t.posix / t.ours, 1, true);
    print_figure((prefix + "time_vs_re2").c_str(), "RE2", t.ours / t.re2, 3, false);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 1 && !quick) {
        std::fprintf(stderr, "usage: bench_regex [--quick]\n");
        return 2;
    }
    if (quick) {
        // Half the names: a second or two in all, the ratios much as in the full run.
        const std::vector<std::string> names = generate_names(50000);
        const TOTALS main_thread = time_patterns(names, false);
        const TOTALS other_thread = time_patterns_on_thread(names, false);
        if (main_thread.failed || other_thread.failed) return 1;
        print_figures("main_thread", main_thread);
        print_figures("other_thread", other_thread);
        return main_thread.counts_differ || other_thread.counts_differ ? 1 : 0;
    }
    const std::vector<std::string> names = generate_names(100000);
    int status = 0;
    std::printf("%d patterns over %zu generated file names, best of 3 runs, one register (the whole match)\n",
                PATTERN_COUNT, names.size());
    for (int where = 0; where < 2; ++where) {
        std::printf("\n%s\n\n", where == 0 ? "on the main thread" : "on a thread of its own");
        const TOTALS t = where == 0 ? time_patterns(names, true) : time_patterns_on_thread(names, true);
        if (t.failed) return 1;
        if (t.counts_differ) status = 1;
        std::printf("\nstd::regex / engine: %.2fx (target >= 3x)\nPOSIX regexec / engine: %.2fx (target >= 1x)\n"
                    "engine / RE2: %.2fx (target <= 3x)\n",
                    t.std_regex / t.ours, t.posix / t.ours, t.ours / t.re2);
        print_figures(where == 0 ? "main_thread" : "other_thread", t);
    }

    std::printf("\nhostile patterns, one subject each, best of 3 runs (limit %.0f ms)\n\n", HOSTILE_LIMIT_MS);
    std::printf("%-30s %7s %6s %10s %12s %8s\n", "pattern", "length", "match", "engine ms", "POSIX ms", "");
    for (const HOSTILE& h : hostile) {
        std::string subject;
        for (int i = 0; i < h.repeat; ++i) subject += h.piece;
        subject += h.tail;
        regexp* ours = nullptr;
        regex_t posix;
        if (re_comp_w(&ours, h.ours) != 0) return 1;
        if (regcomp(&posix, h.posix, REG_EXTENDED) != 0) {
            std::fprintf(stderr, "regcomp refuses %s\n", h.posix);
            return 1;
        }
        int found_ours = 0;
        int found_posix = 0;
        const double t_ours = time_ms(
            [&] {
                match_span reg;
                return regexec(ours, subject.c_str(), 1, &reg) == 1 ? 1 : 0;
            },
            found_ours);
        const double t_posix = time_ms(
            [&] {
                regmatch_t m[1];
                return ::regexec(&posix, subject.c_str(), 1, m, 0) == 0 ? 1 : 0;
            },
            found_posix);
        const bool over = t_ours >= HOSTILE_LIMIT_MS;
        std::printf("%-30s %7zu %6s %10.3f %12.3f %8s%s\n", h.ours, subject.size(), found_ours ? "yes" : "no", t_ours,
                    t_posix, over ? "OVER" : "ok", found_ours == found_posix ? "" : "   RESULTS DIFFER");
        if (over || found_ours != found_posix) status = 1;
        regfree(&posix);
        re_free(ours);
    }
    return status;
}
