// Benchmark of the archives: kalto_zip creating and extracting 1,000 text-like files of 200 KB beside Info-ZIP's
// zip -j9q and unzip -oq in the same run, the extraction of 100,000 small entries beside unzip -oq, then
// select_output_files over a slot of 100,000 names.
// bench_zip [select]   the benchmark, or its selection alone
// bench_zip --quick    a short form: 100 files, 10,000 small entries, a slot of 20,000 names, and one guard line
//                      per figure
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "supervisor/archives.h"
#include "supervisor/job.h"
#include "zip/kalto_zip.h"

namespace fs = std::filesystem;

namespace {

// Times kalto_zip and select_output_files against goals and prints each result as a ratio. main
// makes one fresh folder under the temp directory, runs archives, small_entries and selection in
// turn, and deletes the folder at the end. The input texts come from RANDOM with fixed seeds,
// through vocabulary and text_like, so each run works on the same data. Archive timings go through
// run_tool or run_kalto, which end the program on failure, so a ratio is never built on a failed
// run. The globals below are shared by all stages, so main sets them before the first one starts.
int file_count = 1000;
constexpr std::size_t FILE_SIZE = 200 * 1024;
// Only selection reads this; its goal shrinks in proportion, so the short form's 20,000 names are
// held to a fifth of the time.
int slot_names = 100000;
constexpr double SELECT_GOAL_SECONDS_PER_100000 = 0.1;
bool quick = false;

// The line the test run's guard reads: the figure as a ratio to its anchor from the same run, and its goal.
void guard_line(const char* figure, const char* anchor, double ratio, double goal, bool higher_is_better)
{
    // Outside the short form nothing is printed, so the stages can call this without checking the
    // mode themselves.
    if (quick)
        std::printf("figure: %s anchor: %s ratio: %.4f goal: %g better: %s\n", figure, anchor, ratio, goal,
                    higher_is_better ? "higher" : "lower");
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // The steady clock is not moved by changes to the system time, so a difference is never
    // negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A xorshift generator: three shift-and-XOR steps per number, with the whole state as the result.
// The state must start above zero, because zero shifted and XORed with itself stays zero for good.
// The same seed gives the same sequence, and so the same input files.
struct RANDOM {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Lines of words drawn from a vocabulary with a skewed frequency, with numbers among them: compresses about the
// way logs and result tables do.
std::string text_like(RANDOM& random, const std::vector<std::string>& words, std::size_t size)
{
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        // 6 to 15 words a line.
        const int words_in_line = 6 + static_cast<int>(random.next() % 10);
        for (int w = 0; w < words_in_line; ++w) {
            const std::uint64_t r = random.next();
            // About one item in seven is a number of up to five digits; the others are words.
            if (r % 7 == 0)
                text += std::to_string(r % 100000);
            else
                text += words[(r % words.size()) * ((r >> 20) % 4 + 1) / 4];
            text += w + 1 < words_in_line ? ' ' : '\n';
        }
    }
    // The loop stops only after a whole line, so the text is usually too long; the cut makes it
    // exact, which same_files relies on when it checks for FILE_SIZE.
    text.resize(size);
    return text;
}

// 4,000 words of 2 to 10 small letters; repeats are possible and do no harm. It draws from the
// caller's generator, so calling it before or after text_like changes the texts that follow.
std::vector<std::string> vocabulary(RANDOM& random)
{
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        const int length = 2 + static_cast<int>(random.next() % 9);
        for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random.next() % 26);
        words.push_back(word);
    }
    return words;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a reference tool; its arguments are this benchmark's own folder names.
double run_tool(const std::string& command)
{
    // The time includes starting the shell and the tool, which the calls to kalto_zip inside this
    // process do not have.
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_zip: failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(start);
}

// The meaning of the list depends on the mode: to create, it holds the paths of the files to pack;
// to extract, the callers pass a single entry, the folder to unpack into. The clock is stopped
// before the status is looked at, so error handling is not timed.
double run_kalto(int mode, const std::string& archive, const FILE_NAME_LIST& list, int threads = 1)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = kalto_zip(mode, archive, &list, threads);
    const double elapsed = seconds_since(start);
    if (status != 0) {
        std::fprintf(stderr, "bench_zip: kalto_zip gave %d for %s\n", status, archive.c_str());
        std::exit(1);
    }
    return elapsed;
}

// Compares the named files byte for byte and ignores any others in the folders. A file that cannot
// be opened reads as empty; the size check catches it even when it is absent from both folders,
// where the two empty contents would be equal.
bool same_files(const std::string& a, const std::string& b, const FILE_NAME_LIST& names)
{
    for (const std::string& name : names) {
        std::ifstream fa(a + "/" + name, std::ios::binary), fb(b + "/" + name, std::ios::binary);
        const std::string da((std::istreambuf_iterator<char>(fa)), {}), db((std::istreambuf_iterator<char>(fb)), {});
        if (da != db || da.size() != FILE_SIZE) return false;
    }
    return true;
}

void archives(const fs::path& root)
{
    RANDOM random{0x9E3779B97F4A7C15ull};
    const std::vector<std::string> words = vocabulary(random);
    fs::create_directories(root / "src");
    // Two lists of the same files: full paths for packing, bare names for finding them again in
    // the output folders, since -j stores names without their folders.
    FILE_NAME_LIST files, plain;
    std::string tool_files;
    for (int i = 0; i < file_count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "result_%04d.txt", i);
        const std::string path = (root / "src" / name).string();
        std::ofstream(path, std::ios::binary) << text_like(random, words, FILE_SIZE);
        files.push_back(path);
        plain.push_back(name);
        tool_files += " " + quoted(path);
    }
    // Megabytes of a million bytes: 1,000 files of 204,800 bytes are 204.8 MB.
    const double input_mb = file_count * static_cast<double>(FILE_SIZE) / 1e6;
    std::printf("input: %d files of %zu KB, %.1f MB\n", file_count, FILE_SIZE / 1024, input_mb);

    const std::string ours = (root / "kalto.zip").string();
    const std::string theirs = (root / "infozip.zip").string();
    const double create_theirs = run_tool("zip -j9q " + quoted(theirs) + tool_files);
    const double size_theirs = static_cast<double>(fs::file_size(theirs));
    std::printf("create   zip -j9q            %6.2f s  %7.2f MB\n", create_theirs, size_theirs / 1e6);
    struct ROW {
        int threads;
        const char* target;
    };
    // Threads and the printed target for the time ratio. The targets are text for the reader only;
    // the guard's goals are given separately below, so a change to the one-thread target has to be
    // made in both places.
    const ROW rows[] = {{1, "<= 1.1"}, {2, "-"}, {4, "<= 0.33"}, {8, "<= 0.2"}};
    for (const ROW& row : rows) {
        if (quick && row.threads != 1) continue;
        // The one-thread archive keeps its own name because the extraction below unpacks it; the
        // other rows share a second path and are only measured.
        const std::string archive = row.threads == 1 ? ours : (root / "kalto_threads.zip").string();
        const double create_ours = run_kalto(ZIP_MODE_CREATE, archive, files, row.threads);
        const double size_ours = static_cast<double>(fs::file_size(archive));
        std::printf("create   kalto_zip %d thread%s %6.2f s  %7.2f MB | time x%.3f (target %s)  size x%.4f "
                    "(target <= 1.01)\n",
                    row.threads, row.threads == 1 ? " " : "s", create_ours, size_ours / 1e6,
                    create_ours / create_theirs, row.target, size_ours / size_theirs);
        if (row.threads == 1) {
            guard_line("create_time", "zip_-j9q", create_ours / create_theirs, 1.1, false);
            guard_line("create_size", "zip_-j9q", size_ours / size_theirs, 1.01, false);
        }
    }

    // Both programs unpack both archives, so kalto_zip is also tried on an archive it did not
    // write, and unzip on one from kalto_zip.
    for (const std::string& archive : {theirs, ours}) {
        const std::string out_ours = (root / "out_kalto").string();
        const std::string out_theirs = (root / "out_unzip").string();
        // The second archive holds the same names as the first, so files left from the first round
        // could hide an entry that was not extracted.
        fs::remove_all(out_ours);
        fs::remove_all(out_theirs);
        const double extract_ours = run_kalto(ZIP_MODE_EXTRACT, archive, FILE_NAME_LIST{out_ours});
        const double extract_theirs = run_tool("unzip -oq " + quoted(archive) + " -d " + quoted(out_theirs));
        const bool same = same_files(out_ours, out_theirs, plain);
        std::printf("extract %-11s kalto_zip %6.2f s | unzip -oq %6.2f s | time x%.3f (target <= 1.0)%s\n",
                    fs::path(archive).filename().string().c_str(), extract_ours, extract_theirs,
                    extract_ours / extract_theirs, same ? "" : "  CONTENTS DIFFER");
        if (!same) std::exit(1);
        // Only the extraction of kalto_zip's own archive is guarded; the other round is just
        // printed.
        if (archive == ours) guard_line("extract_time", "unzip_-oq", extract_ours / extract_theirs, 1.0, false);
    }
}

// Many small entries, where the cost is in the files made rather than in the data: kalto_zip extracting an
// archive of small text files beside unzip -oq, each into a folder of its own.
void small_entries(const fs::path& root, int count)
{
    RANDOM random{0x2545F4914F6CDD1Dull};
    const std::vector<std::string> words = vocabulary(random);
    const fs::path source = root / "small";
    fs::create_directories(source);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "part_%06d.txt", i);
        // Sizes run from 100 to 1,999 bytes.
        std::ofstream(source / name, std::ios::binary) << text_like(random, words, 100 + random.next() % 1900);
    }
    const std::string archive = (root / "small.zip").string();
    // Packing the folder by name keeps 100,000 paths off the command line, which has a length
    // limit. The change of folder makes the stored names start with "small/" instead of the full
    // path.
    run_tool("cd " + quoted(root.string()) + " && zip -qr9 small.zip small");
    const std::string out_ours = (root / "small_kalto").string();
    const std::string out_theirs = (root / "small_unzip").string();
    const double extract_theirs = run_tool("unzip -oq " + quoted(archive) + " -d " + quoted(out_theirs));
    const double extract_ours = run_kalto(ZIP_MODE_EXTRACT, archive, FILE_NAME_LIST{out_ours});
    std::printf("extract %d small entries: kalto_zip %6.2f s | unzip -oq %6.2f s | time x%.3f (target <= 1.0)\n",
                count, extract_ours, extract_theirs, extract_ours / extract_theirs);
    guard_line("extract_small_entries", "unzip_-oq", extract_ours / extract_theirs, 1.0, false);
    // The many small files go before the next stage starts; the archive stays until main removes
    // the whole folder.
    fs::remove_all(source);
    fs::remove_all(out_ours);
    fs::remove_all(out_theirs);
}

void selection(const fs::path& slot)
{
    fs::create_directories(slot);
    const fs::path saved = fs::current_path();
    // The files below are made under bare names, and neither write_initial_file_list nor
    // select_output_files is given a folder, so the slot has to be the current one until the
    // selection is done.
    fs::current_path(slot);
    static const char* const extensions[] = {".dat", ".txt", ".log", ".out", ".chk", ".tmp", ".res", ".bin"};
    const int initial_names = slot_names / 10;
    for (int i = 0; i < slot_names; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "file_%06d%s", i, extensions[i % 8]);
        // An empty file is enough, as the patterns look at names.
        std::ofstream{name};
        // The files of the first start are recorded once a tenth of the slot exists.
        if (i + 1 == initial_names) write_initial_file_list();
    }
    // A mix of anchored and free patterns. Every file made above begins with "file_", so "^x"
    // matches none of them and the time includes patterns that miss.
    const char* const patterns[] = {"\\.dat$", "\\.res$",       "^file_0[0-4]", "_12345", "out$",
                                    "^result", "[0-9]7\\.log$", "chk",          "^x",     "\\.bin$"};
    JOB_RECORD job;
    for (const char* text : patterns) {
        regexp* compiled = nullptr;
        if (re_comp_w(&compiled, text) != 0) std::exit(1);
        job.zip_patterns.push_back(compiled);
    }
    FILE_NAME_LIST names;
    // Making the files and compiling the patterns stay outside the measured time.
    const auto start = std::chrono::steady_clock::now();
    select_output_files(job, names);
    const double elapsed = seconds_since(start);
    // The target follows the slot's size: 0.1 s * 20,000 / 100,000 is 20 ms in the short form, 100
    // ms in the full one.
    std::printf("select_output_files: %d names, %d initial, %zu patterns: %.1f ms, %zu selected (target < %.0f ms)\n",
                slot_names + 1, initial_names, sizeof patterns / sizeof patterns[0], elapsed * 1e3, names.size(),
                SELECT_GOAL_SECONDS_PER_100000 * slot_names / 100000.0 * 1e3);
    // The goal is a time for 100,000 names; a shorter slot is held to its share of it.
    guard_line("select_outputs", "0.1_s_per_100000_names",
               elapsed / (SELECT_GOAL_SECONDS_PER_100000 * slot_names / 100000.0), 1.0, false);
    // Leaves the slot before main deletes it.
    fs::current_path(saved);
}

}  // namespace

int main(int argc, char** argv)
{
    // The clock's tick count in the name keeps runs apart.
    const fs::path root = fs::temp_directory_path() /
        ("kalto-bench-zip-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(root);
    // Only the first argument is read, so "select" and "--quick" cannot be combined, and any other
    // word runs the full benchmark.
    const bool only_select = argc > 1 && std::string(argv[1]) == "select";
    quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (quick) {
        file_count = 100;
        slot_names = 20000;
    }
    if (!only_select) {
        archives(root / "archives");
        small_entries(root / "archives", quick ? 10000 : 100000);
    }
    selection(root / "slot");
    fs::remove_all(root);
    return 0;
}
