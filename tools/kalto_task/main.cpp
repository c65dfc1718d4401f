// kalto_task: a program that does, in order, what its command line says (write progress and checkpoints, sleep,
// burn CPU, start children, print what it sees, exit with a code), so tests can play any task with it.
#include "platform/command_line.h"
#include "platform/confinement.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Plays a scripted task: run_actions walks the command line from left to right and carries out
// each action before it looks at the next. Values are taken by next_arg and bracketed, which move
// the shared index on, and a bad value, a missing one or an unknown action ends the process
// through fail. What one action leaves for later ones is kept at namespace scope: the fraction
// file's name, the checkpoint count, the started children, the locks and the memory blocks. The
// --try- actions differ in that a refused operation is printed as a result and the run goes on.
const char* const usage_text =
    "usage: kalto_task [action...]\n"
    "Carries out the actions in the order given, then exits with 0.\n"
    "\n"
    "  --help                 print this text and exit with 0\n"
    "  --print-args           print each argument as \"arg N: TEXT\" (N from 1)\n"
    "  --print-env            print each environment variable as \"env: NAME=VALUE\"\n"
    "  --print-cwd            print the working directory as \"cwd: PATH\"\n"
    "  --print-program        print the full path of this program's file as \"program: PATH\"\n"
    "  --stdout TEXT          write TEXT and a line end to standard output\n"
    "  --stderr TEXT          write TEXT and a line end to standard error\n"
    "  --read-stdin           copy standard input to standard output until it ends\n"
    "  --fraction-file PATH   the file that --fraction and --progress append to\n"
    "  --fraction VALUE       append the line VALUE to the fraction file, as written\n"
    "  --progress N SECONDS   append N lines 1/N .. N/N to the fraction file, spread over SECONDS\n"
    "  --checkpoint PATH      rewrite PATH with \"checkpoint K\" (K counts this process's checkpoints)\n"
    "  --sleep SECONDS        sleep\n"
    "  --burn SECONDS         spin until this process has used SECONDS more CPU time\n"
    "  --burn-on N SECONDS    the same, spinning on N threads at once\n"
    "  --spin SECONDS         spin for SECONDS of wall-clock time, using whatever CPU time it is given\n"
    "  --spin-until PATH      spin until PATH exists, using whatever CPU time it is given\n"
    "  --wait-for PATH        sleep until PATH exists\n"
    "  --pid-file PATH        write this process's id and a line end to PATH\n"
    "  --hold PATH            lock PATH for the rest of this process's life; when another process holds it,\n"
    "                         say so on standard error and exit at once with 3 (two runs of one task at once)\n"
    "  --child [ ACTION... ]  start this program again with the actions between the brackets (nested brackets\n"
    "                         give grandchildren); it shares the standard streams; this process does not wait\n"
    "  --wait                 wait until every child started so far has ended\n"
    "  --kill-parent          end the process that started this one at once (POSIX: SIGKILL) and wait until this\n"
    "                         process has been handed to another parent\n"
    "  --try-write PATH BYTES write BYTES bytes to PATH (made or emptied first), then print \"write PATH: ok\" or\n"
    "                         \"write PATH: failed: REASON\"; each --try- action prints its result so and goes on\n"
    "  --try-read PATH        read PATH whole (\"read PATH: ...\")\n"
    "  --try-run PROGRAM      run PROGRAM without arguments and wait for it (\"run PROGRAM: exit CODE\")\n"
    "  --try-connect PORT     connect over TCP to PORT on the loopback address (\"connect PORT: ...\")\n"
    "  --try-signal PID       ask whether a signal could reach process PID, sending none (\"signal PID: ...\");\n"
    "                         \"parent\" for the process that started this one\n"
    "  --try-temp             make a file in the temporary folder (\"temp PATH: ...\", PATH the file's)\n"
    "  --try-link TARGET NAME make NAME a symbolic link to TARGET, replacing what NAME was (\"link NAME: ...\")\n"
    "  --try-hard-link TARGET NAME  make NAME a hard link of the file TARGET (\"hard link NAME: ...\")\n"
    "  --use-memory MB        take MB megabytes (10^6 bytes) of memory and touch every page of it; kept until the\n"
    "                         process ends\n"
    "  --first-thread-ends    go on with the actions that follow on a new thread, and end the thread that\n"
    "                         started the process (the process runs on without it)\n"
    "  --exit CODE            exit at once with CODE (decimal, may be negative)\n"
    "  --abort                end abnormally at once (POSIX: SIGABRT)\n"
    "Words inside brackets may not contain '\"' or end with '\\'.\n";

// Empty until --fraction-file names one, and append_line refuses an empty name, so that action has
// to come before --fraction and --progress. A later --fraction-file redirects the lines that
// follow it.
std::string fraction_file;
// The blocks of --use-memory, kept to the very end: never destroyed, so they stay reachable, no leak, at the exit.
std::vector<char*>& kept_memory = *new std::vector<char*>;
// Counts over all paths of this process. A child is a new process and begins again at 1.
int checkpoints_written = 0;
// Filled by start_child and read by wait_children. It owns the process handles, so an entry has to
// stay here as long as its child may still be waited for.
std::vector<platform::PROCESS_INFO> children;
// The --hold locks, kept to the very end: never destroyed, so the exit does not drop them before the process ends.
std::vector<platform::OWNED_FILE_LOCK>& held_locks = *new std::vector<platform::OWNED_FILE_LOCK>;
// The words of the command line: never destroyed, so that after --first-thread-ends the actions go on reading them
// once main's thread has gone, and they stay reachable, no leak, at the exit.
std::vector<std::string>& own_words = *new std::vector<std::string>;
std::vector<char*>& own_word_pointers = *new std::vector<char*>;

// For mistakes in the command line and steps that cannot be carried out; the status 2 stands apart
// from the 3 of --hold. It never returns, and callers rely on that: they use a file pointer right
// after the null check, and bracketed has no return after its last call.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "kalto_task: %s\n", message.c_str());
    std::exit(2);
}

// Accepts 0 to 1000000 and nothing after the number, so "1.5" passes while "", "1.5s" and "-1" end
// the program. The upper bound also keeps the later conversion to microseconds in range: 1e6
// seconds become 1e12, which fits a long long.
double seconds_arg(const char* text)
{
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    // Written as !(value >= 0) rather than value < 0 so that "nan", which strtod accepts, is
    // refused too: every comparison with NaN is false. "inf" falls to the upper bound.
    if (end == text || *end != '\0' || errno != 0 || !(value >= 0) || value > 1e6)
        fail(std::string("not a number of seconds: ") + text);
    return value;
}

// Signed, since --exit takes negative codes; callers that need a narrower range check it
// themselves. A number too large for long long is refused through errno, which strtoll sets to
// ERANGE, and must therefore be cleared before the call.
long long integer_arg(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0) fail(std::string("not a whole number: ") + text);
    return value;
}

// Opens and closes the file for each line, so a line is handed to the system before the next
// action starts and a program polling the file can see it. Binary mode keeps the line end a single
// byte on Windows too.
void append_line(const std::string& path, const std::string& line)
{
    if (path.empty()) fail("no --fraction-file given");
    FILE* f = platform::fopen_plain(path.c_str(), "ab");
    if (f == nullptr) fail("cannot open " + path);
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

// Drops the former content, unlike append_line: after three checkpoints to one path the file holds
// just "checkpoint 3".
void rewrite_file(const std::string& path, const std::string& text)
{
    FILE* f = platform::fopen_plain(path.c_str(), "wb");
    if (f == nullptr) fail("cannot write " + path);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

void sleep_for(double seconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
}

// Burns CPU time counted for the whole process, not per thread: 2 seconds on 4 threads with free
// cores take about half a second of wall-clock time. What the process used before the call does
// not count, because the start value is subtracted. The time is read only after a full batch of
// the inner loop, so the result runs a little over, and even 0 seconds costs one batch.
void burn_on(long long threads, double seconds)
{
    double start = 0;
    if (!platform::own_cpu_seconds(start)) fail("cannot read the own CPU time");
    // The process's CPU time is its threads' sum, so each thread stops when all of them together have used enough.
    std::atomic<bool> done{false};
    auto spin_until_burnt = [&] {
        // Volatile, so the compiler must carry out each step of the arithmetic; otherwise it could
        // drop a loop whose result nobody reads.
        volatile double sink = 1.0;
        double now = 0;
        while (!done.load()) {
            for (int i = 0; i < 200000; ++i) sink = sink * 1.0000001 + 1e-9;
            if (!platform::own_cpu_seconds(now)) fail("cannot read the own CPU time");
            // The first thread to see the target reached stops the others as well; they notice at
            // their next look at the flag, after finishing their batch.
            if (now - start >= seconds) done = true;
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread is one of the spinners: for 1 thread no helper is
    // made, for 4 there are three.
    for (long long k = 1; k < threads; ++k) helpers.emplace_back(spin_until_burnt);
    spin_until_burnt();
    // The helpers use this call's local variables by reference, so they must all have ended before
    // it returns.
    for (std::thread& t : helpers) t.join();
}

// Bounded by wall-clock time, where burn_on is bounded by CPU time: a process that is throttled or
// suspended still ends on schedule here, with less CPU time used. The steady clock keeps a change
// of the system time from stretching or cutting the span.
void spin(double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    volatile double sink = 1.0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 20000; ++i) sink = sink * 1.0000001 + 1e-9;
    }
}

// Takes the path as UTF-8, the form in which main passes the words. The error code version does
// not throw on a failed lookup but answers false, so the loops that wait for a file treat such a
// path as not there yet and go on.
bool exists(const char* path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

// Has no time limit: if the file never appears, the process spins until something ends it.
// wait_for is the same wait with sleeps of 0.05 seconds in place of the work.
void spin_until(const char* path)
{
    volatile double sink = 1.0;
    while (!exists(path)) {
        for (int i = 0; i < 20000; ++i) sink = sink * 1.0000001 + 1e-9;
    }
}

void wait_for(const char* path)
{
    while (!exists(path)) sleep_for(0.05);
}

// Builds one command line with each word in quotes, so that words with spaces and empty words
// arrive whole: the words --stdout and a b become "--stdout" "a b" after the quoted program path.
// The child is kept in the list for --wait.
void start_child(const std::vector<std::string>& words)
{
    char program[4096];
    if (platform::own_program_path(program, sizeof program) != 0) fail("cannot find the own program file");
    std::string line = std::string("\"") + program + "\"";
    for (const std::string& w : words) {
        // There is no escaping here, so words that would need it are refused: a quote would close
        // the quoted word early, and a backslash at the end would turn the closing quote into a
        // plain character under the usual Windows rules.
        if (w.find('"') != std::string::npos || (!w.empty() && w.back() == '\\'))
            fail("a word for a child may not hold '\"' or end with '\\': " + w);
        line += " \"" + w + "\"";
    }
    // The specification is given pointers into the local buffer and string, so both must stay
    // alive and unchanged until create_process has returned.
    platform::PROCESS_SPEC spec;
    spec.program = program;
    spec.command_line = line.c_str();
    spec.inherit_streams = true;
    spec.idle_priority = false;
    // Like the programs of a job, which start theirs without the supervisor's help: a child left behind by its
    // parent's end runs on as an orphan.
    spec.contained = false;
    platform::PROCESS_INFO info;
    int err = platform::create_process(spec, info);
    if (err != 0) fail("cannot start a child, error " + std::to_string(err));
    children.push_back(std::move(info));
}

// Covers only the children this process started itself, not theirs. A wait that comes back with
// the child still running is simply repeated, so there is no overall limit. The exit codes are
// dropped: a child that fails does not change this process's own status.
void wait_children()
{
    for (platform::PROCESS_INFO& child : children) {
        int code = 0;
        while (platform::wait_process_exit(child.handle.get(), 3600, code) == platform::PROCESS_RUNNING) {}
    }
}

// The parent id of this process in the system's list; 0 when it is not listed.
uint32_t own_parent()
{
    // Takes a fresh list on each call, which kill_parent needs to see the parent change. A list
    // that cannot be read gives 0, the same answer as a process that is not in it.
    std::vector<platform::SYSTEM_PROCESS> processes;
    if (platform::list_system_processes(processes) != 0) return 0;
    for (const platform::SYSTEM_PROCESS& p : processes)
        if (p.id == platform::current_process_id()) return p.parent_id;
    return 0;
}

// The parent's id is read once, before the parent is ended, since afterwards the list may already
// show the new one.
void kill_parent()
{
    const uint32_t parent = own_parent();
    if (parent == 0) fail("cannot find the own parent process");
    int err = platform::terminate_process_id(parent);
    if (err != 0) fail("cannot end the parent process " + std::to_string(parent) + ", error " + std::to_string(err));
    // Whatever this process starts next must already find itself below the new parent.
    for (int waited = 0; own_parent() == parent && platform::process_exists(parent); ++waited) {
        // 60 * 20 rounds of 0.05 seconds make the minute named in the message.
        if (waited > 60 * 20) fail("still below the ended parent after a minute");
        sleep_for(0.05);
    }
}

// The one form of result for the --try- actions: an empty failure text means success, so "write
// a.txt" with "" prints "write a.txt: ok".
void tell(const std::string& what, const std::string& failure)
{
    std::printf("%s: %s\n", what.c_str(), failure.empty() ? "ok" : ("failed: " + failure).c_str());
}

// Gives the empty text for 0, which tell prints as "ok"; any other number becomes the system's own
// wording for it.
std::string system_reason(platform::SYSTEM_ERROR error)
{
    return error == 0 ? "" : std::system_category().message(error);
}

// Each step's own errno, taken before anything else can change it.
void try_write(const std::string& path, long long bytes)
{
    std::string failure;
    FILE* f = platform::fopen_plain(path.c_str(), "wb");
    if (f == nullptr) {
        failure = std::strerror(errno);
    } else {
        const std::string block(4096, 'x');
        // Writes blocks of 4096 bytes and a shorter last one: for 5000 bytes it writes 4096, then
        // 904, and the count left drops below zero, which ends the loop. For 0 bytes the file is
        // only made or emptied.
        for (long long left = bytes; left > 0 && failure.empty(); left -= static_cast<long long>(block.size())) {
            size_t n = left < static_cast<long long>(block.size()) ? static_cast<size_t>(left) : block.size();
            if (std::fwrite(block.data(), 1, n, f) != n) failure = std::strerror(errno);
        }
        // Closing writes out what the stream still buffers, so a full disk or a reached limit may
        // show up only here. An earlier failure is kept, as it is the first cause.
        if (std::fclose(f) != 0 && failure.empty()) failure = std::strerror(errno);
    }
    tell("write " + path, failure);
}

void try_read(const std::string& path)
{
    std::string failure;
    FILE* f = platform::fopen_plain(path.c_str(), "rb");
    if (f == nullptr) {
        failure = std::strerror(errno);
    } else {
        char buf[4096];
        while (std::fread(buf, 1, sizeof buf, f) > 0) {
        }
        // fread returns 0 at the end of the file as well as on an error; only ferror tells the two
        // apart.
        if (std::ferror(f)) failure = std::strerror(errno);
        std::fclose(f);
    }
    tell("read " + path, failure);
}

// A failure to start is told as "failed"; once the program has started, its exit code is printed
// as it is, and a code other than 0 is no failure here. The process is not put among the children,
// so --wait has nothing to do with it.
void try_run(const std::string& program)
{
    const std::string line = "\"" + program + "\"";
    platform::PROCESS_SPEC spec;
    spec.program = program.c_str();
    spec.command_line = line.c_str();
    spec.idle_priority = false;
    spec.contained = false;
    platform::PROCESS_INFO info;
    const platform::SYSTEM_ERROR err = platform::create_process(spec, info);
    if (err != 0) {
        tell("run " + program, system_reason(err));
        return;
    }
    int code = 0;
    while (platform::wait_process_exit(info.handle.get(), 3600, code) == platform::PROCESS_RUNNING) {}
    std::printf("run %s: exit %d\n", program.c_str(), code);
}

void try_temp()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    // The process id in the name keeps tasks that run at the same time from using one file. The
    // file is not removed afterwards. When the temporary folder cannot be found, the path is the
    // bare file name, and the result line still names it.
    const std::string path =
        (folder / ("kalto_task_" + std::to_string(platform::current_process_id()))).generic_string();
    std::string failure;
    if (ec) {
        failure = ec.message();
    } else if (FILE* f = platform::fopen_plain(path.c_str(), "wb")) {
        std::fclose(f);
    } else {
        failure = std::strerror(errno);
    }
    tell("temp " + path, failure);
}

// The words between the "[" at argv[i] and its matching "]"; i is left on the "]".
std::vector<std::string> bracketed(int argc, char** argv, int& i)
{
    // Expects i on the opening bracket, so the caller steps past --child first. Brackets count
    // only as words of their own.
    if (i >= argc || std::strcmp(argv[i], "[") != 0) fail("--child needs [ ACTION... ]");
    std::vector<std::string> words;
    int depth = 1;
    for (++i; i < argc; ++i) {
        if (std::strcmp(argv[i], "[") == 0) ++depth;
        // The depth goes down only at a "]", and inner brackets are kept as words for the child to
        // read in its turn. From [ --child [ --sleep 1 ] --wait ] the depth runs 1, 2, 1, 0, and
        // the child gets --child [ --sleep 1 ] --wait.
        if (std::strcmp(argv[i], "]") == 0 && --depth == 0) return words;
        words.emplace_back(argv[i]);
    }
    fail("--child [ without its ]");
}

// Leaves i on the value, so the loop's own step reaches the next action. Each call consumes a
// word, so an action with two values takes them in separate statements: as arguments of one call
// their order would be unspecified. The value is not looked at, so --stdout --sleep prints
// "--sleep".
const char* next_arg(int argc, char** argv, int& i)
{
    if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a value");
    return argv[++i];
}

}  // namespace

// Carries out the words from `first` to the end and gives the exit status. main starts it at 1,
// past the program's name; --first-thread-ends calls it again on the new thread with the word
// after itself. The whole argv is passed on both times, so --print-args shows the same list
// wherever it stands.
int run_actions(int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        std::string action = argv[i];
        if (action == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (action == "--print-args") {
            // Prints the complete command line, the words of actions already done or still to come
            // included.
            for (int k = 1; k < argc; ++k) std::printf("arg %d: %s\n", k, argv[k]);
        } else if (action == "--print-env") {
            std::vector<std::string> env;
            platform::own_environment(env);
            for (const std::string& e : env) std::printf("env: %s\n", e.c_str());
        } else if (action == "--print-cwd") {
            std::error_code ec;
            // The generic UTF-8 form has forward slashes on Windows too, so the output has one
            // shape on both systems.
            std::printf("cwd: %s\n", std::filesystem::current_path(ec).generic_u8string().c_str());
        } else if (action == "--print-program") {
            char program[4096];
            if (platform::own_program_path(program, sizeof program) != 0) fail("cannot find the own program file");
            std::printf("program: %s\n", program);
        } else if (action == "--stdout") {
            std::printf("%s\n", next_arg(argc, argv, i));
        } else if (action == "--stderr") {
            std::fprintf(stderr, "%s\n", next_arg(argc, argv, i));
        } else if (action == "--read-stdin") {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
        } else if (action == "--fraction-file") {
            fraction_file = next_arg(argc, argv, i);
        } else if (action == "--fraction") {
            append_line(fraction_file, next_arg(argc, argv, i));
        } else if (action == "--progress") {
            long long steps = integer_arg(next_arg(argc, argv, i));
            double seconds = seconds_arg(next_arg(argc, argv, i));
            // Checked before the loop, which divides by the number of steps.
            if (steps <= 0) fail("--progress needs at least one step");
            for (long long k = 1; k <= steps; ++k) {
                // Sleeps before each line, not after it, so the last line comes when the whole
                // time is up: --progress 4 2 sleeps 0.5 seconds four times and appends 0.250000,
                // 0.500000, 0.750000 and 1.000000.
                sleep_for(seconds / static_cast<double>(steps));
                char line[64];
                std::snprintf(line, sizeof line, "%.6f", static_cast<double>(k) / static_cast<double>(steps));
                append_line(fraction_file, line);
            }
        } else if (action == "--checkpoint") {
            const char* path = next_arg(argc, argv, i);
            rewrite_file(path, "checkpoint " + std::to_string(++checkpoints_written) + "\n");
        } else if (action == "--sleep") {
            sleep_for(seconds_arg(next_arg(argc, argv, i)));
        } else if (action == "--burn") {
            burn_on(1, seconds_arg(next_arg(argc, argv, i)));
        } else if (action == "--burn-on") {
            long long threads = integer_arg(next_arg(argc, argv, i));
            double seconds = seconds_arg(next_arg(argc, argv, i));
            if (threads < 1 || threads > 64) fail("--burn-on needs 1 to 64 threads");
            burn_on(threads, seconds);
        } else if (action == "--spin") {
            spin(seconds_arg(next_arg(argc, argv, i)));
        } else if (action == "--spin-until") {
            spin_until(next_arg(argc, argv, i));
        } else if (action == "--wait-for") {
            wait_for(next_arg(argc, argv, i));
        } else if (action == "--pid-file") {
            const char* path = next_arg(argc, argv, i);
            rewrite_file(path, std::to_string(platform::current_process_id()) + "\n");
        } else if (action == "--hold") {
            const char* path = next_arg(argc, argv, i);
            int error = 0;
            // Held until the process ends; never released.
            held_locks.emplace_back(platform::lock_file(path, error));
            // Looks at the entry just added. The process ends here at once on failure, so no later
            // action runs without the lock.
            if (!held_locks.back().valid()) {
                std::fprintf(stderr, "kalto_task: %s is held by another process (%d)\n", path, error);
                std::fflush(nullptr);
                std::exit(3);
            }
        } else if (action == "--child") {
            ++i;
            start_child(bracketed(argc, argv, i));
        } else if (action == "--wait") {
            wait_children();
        } else if (action == "--kill-parent") {
            kill_parent();
        } else if (action == "--try-write") {
            const char* path = next_arg(argc, argv, i);
            try_write(path, integer_arg(next_arg(argc, argv, i)));
        } else if (action == "--try-read") {
            try_read(next_arg(argc, argv, i));
        } else if (action == "--try-run") {
            try_run(next_arg(argc, argv, i));
        } else if (action == "--try-connect") {
            const char* port = next_arg(argc, argv, i);
            tell(std::string("connect ") + port,
                 system_reason(platform::try_loopback_connect(static_cast<int>(integer_arg(port)))));
        } else if (action == "--try-signal") {
            const std::string pid = next_arg(argc, argv, i);
            const uint32_t id = pid == "parent" ? own_parent() : static_cast<uint32_t>(integer_arg(pid.c_str()));
            tell("signal " + pid, system_reason(platform::try_signal_process(id)));
        } else if (action == "--try-temp") {
            try_temp();
        } else if (action == "--try-link" || action == "--try-hard-link") {
            const std::string target = next_arg(argc, argv, i);
            const std::string name = next_arg(argc, argv, i);
            std::error_code ec;
            std::filesystem::remove(name, ec);
            // An old NAME that cannot be removed is not reported by itself: making the link then
            // fails, and that error is the one told. Clearing the code keeps the removal out of
            // the result.
            ec.clear();
            if (action == "--try-link")
                std::filesystem::create_symlink(target, name, ec);
            else
                std::filesystem::create_hard_link(target, name, ec);
            tell((action == "--try-link" ? "link " : "hard link ") + name, ec ? ec.message() : "");
        } else if (action == "--use-memory") {
            const long long megabytes = integer_arg(next_arg(argc, argv, i));
            // The bound comes before the multiplication: 4000 megabytes are 4000000000 bytes,
            // which still fits a 32-bit size_t. 0 is allowed and touches nothing.
            if (megabytes < 0 || megabytes > 4000) fail("--use-memory needs 0 to 4000 megabytes");
            // Written, not only reserved, so that it is resident; never freed.
            char* block = new char[static_cast<size_t>(megabytes) * 1000000];
            // One write in every 4096 bytes is enough to bring pages of that size or larger into
            // memory: 1 MB takes 245 writes, at 0 up to 999424.
            for (long long at = 0; at < megabytes * 1000000; at += 4096) block[at] = 1;
            kept_memory.push_back(block);
        } else if (action == "--exit") {
            long long code = integer_arg(next_arg(argc, argv, i));
            std::fflush(nullptr);
            // The system decides how much of the code a waiting process sees: POSIX keeps the low
            // 8 bits, so -1 is read as 255, while Windows keeps all 32.
            std::exit(static_cast<int>(code));
        } else if (action == "--abort") {
            // Needed here, because abort does not promise to write out buffered output.
            std::fflush(nullptr);
            std::abort();
        } else if (action == "--first-thread-ends") {
            // Captures copies, as this frame belongs to the thread that is about to end; the words
            // behind argv outlive it. The new thread has to call exit itself, since main will not
            // return to do so. With no action left it ends the process with 0.
            std::thread([argc, argv, i] {
                const int code = run_actions(argc, argv, i + 1);
                std::fflush(nullptr);
                std::exit(code);
            }).detach();
            // This thread must not get back into the loop, or the remaining actions would be
            // carried out twice.
            platform::end_own_thread();
        } else {
            // Found only when the loop gets there, so the actions before it have already taken
            // effect.
            fail("unknown action " + action + " (see --help)");
        }
        // After every action, so that output appears while a later action sleeps or spins, keeps
        // its order beside what children write to the same streams, and is not lost if the process
        // is killed.
        std::fflush(nullptr);
    }
    return 0;
}

int main(int argc, char** argv)
{
    // The same bytes on both targets, so tests compare outputs exactly.
    platform::use_binary_standard_streams();
    // Every word as UTF-8, as the supervisor passed it, also where main() gets the ANSI code page's reading.
    std::vector<std::string>& words = own_words;
    std::vector<char*>& word_pointers = own_word_pointers;
    if (platform::own_arguments(words)) {
        // The pointers lead into the strings themselves, so the list of words must not change from
        // here on. An empty word is fine: its first character is the terminating zero.
        for (std::string& word : words) word_pointers.push_back(&word[0]);
        word_pointers.push_back(nullptr);
        // Counts the words without the closing null pointer, as main's own argc does. If the
        // arguments cannot be read this way, main's argc and argv are used as they came.
        argc = static_cast<int>(words.size());
        argv = word_pointers.data();
    }
    return run_actions(argc, argv, 1);
}
