// Crash reports seen from a real crashing process (diag_crash), one case per way of crashing, each in a fresh
// folder whose "stderr.txt" already holds a line: the report must follow it, whole, in its order, and the process
// must end as a crashed process does on its target.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kalto_version.h"
#include "platform/crash.h"
#include "emulator.h"
#include "platform/process.h"
#include "scratch.h"

using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::test_emulator;
using testing_support::write_file;

namespace {

const char* const earlier_text = "earlier line\n";

std::string program(const char* name)
{
    return std::string(KALTO_BIN_DIR) + "/" + name + platform::process_capabilities().program_suffix;
}

// Runs one program with these words in `dir`, its standard output into `out_file` when given; the exit code
// (POSIX: 128 + N for a death by signal N), or -1 when it did not end within the time.
int run_in(const std::string& dir, const std::string& path, const std::vector<std::string>& words,
           const std::string& out_file = "")
{
    std::string command = "\"" + path + "\"";
    for (const std::string& word : words) command += " \"" + word + "\"";
    platform::PROCESS_SPEC spec;
    spec.program = path.c_str();
    spec.command_line = command.c_str();
    spec.working_dir = dir.c_str();
    spec.idle_priority = false;
    platform::OWNED_STREAM out;
    if (!out_file.empty() && platform::open_stream_file(out_file.c_str(), platform::STREAM_APPEND, out) == 0)
        spec.std_out = out.get();
    platform::PROCESS_INFO info;
    int rc = platform::create_process(spec, info);
    out.reset();
    if (rc != 0) return -1;
    int code = -1;
    // The monitor's own bound is a minute; a report that takes longer has hung.
    if (platform::wait_process_exit(info.handle.get(), 120, code) != platform::PROCESS_ENDED) {
        platform::terminate_process(info.handle.get(), 1);
        code = -1;
    }
    return code;
}

std::string without_carriage_returns(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// The words after "key " in probe.txt.
std::vector<std::string> probe_words(const std::string& dir, const std::string& key)
{
    std::istringstream lines(without_carriage_returns(read_file(dir + "/probe.txt")));
    std::string line;
    std::vector<std::string> words;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string first;
        in >> first;
        if (first != key) continue;
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

// The block of one thread in a report: from its heading to the next thread's or the message dump.
std::string thread_block(const std::string& report, const std::string& id)
{
    size_t start = report.find("*** Dump of thread ID " + id + " (state: ");
    if (start == std::string::npos) return "";
    size_t end = report.find("*** Dump of thread ID ", start + 1);
    size_t dump = report.find("*** Debug Message Dump ****", start);
    if (end == std::string::npos || (dump != std::string::npos && dump < end)) end = dump;
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool crash_tests_can_run(std::string& why)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    why = "the sanitizers install their own crash handlers in this build";
    return false;
#else
    why.clear();
    return true;
#endif
}

enum ENDING {
    FULL_REPORT,  // the monitor writes the report
    RECORD_ONLY,  // no monitor: the crashing thread writes the record and ends the process
    GOES_ON,      // nothing crashes in the end: an application handler took it
};

struct CRASH_CASE {
    const char* mode;
    ENDING ending;
    // The reason line up to the address, and what follows the address on the line ("" for nothing); the
    // Windows text where it differs.
    const char* reason;
    const char* reason_tail;
    const char* windows_reason;
    int posix_signal;               // the signal the process dies of on POSIX (0: exit code 59, the low bits of -197)
    unsigned windows_code;          // its exit code on Windows
    const char* function;           // the function that crashed, in the crashing thread's frames
    std::vector<const char*> also;  // more texts that stderr.txt holds
    std::vector<const char*> windows_also = {};  // and on Windows only
};

void PrintTo(const CRASH_CASE& c, std::ostream* os) { *os << c.mode; }

const char* const av = "Reason: Access Violation (0xc0000005) at address 0x";
const char* const divide = "Reason: Integer Divide by Zero (0xc0000094) at address 0x";
const char* const illegal = "Reason: Illegal Instruction (0xc000001d) at address 0x";
const char* const unknown = "Reason: Unknown exception (0x40000015) at address 0x";
const char* const null_write = " write attempt to address 0x00000000";

class CrashReport : public testing::TestWithParam<CRASH_CASE> {};

TEST_P(CrashReport, FollowsEarlierTextAndEndsTheProcess)
{
    const CRASH_CASE& c = GetParam();
    std::string why;
    if (!crash_tests_can_run(why)) GTEST_SKIP() << why;
    const platform::PROCESS_CAPABILITIES caps = platform::process_capabilities();
    bool windows = !caps.signal_deaths;

    SCRATCH_DIR dir;
    write_file(dir.file("stderr.txt"), earlier_text);
    int code = run_in(dir.path(), program("diag_crash"), {c.mode});
    std::string report = without_carriage_returns(read_file(dir.file("stderr.txt")));
    SCOPED_TRACE(report);
    if (code == 4 && report.find("crash: the division by zero raised no signal") != std::string::npos)
        GTEST_SKIP() << "an integer division by zero raises no signal on this processor (64-bit ARM gives 0)";

    ASSERT_EQ(report.compare(0, strlen(earlier_text), earlier_text), 0) << "the earlier text is kept";
    if (c.ending == GOES_ON) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(report.find("Unhandled Exception Detected..."), std::string::npos);
    } else if (windows && std::string(c.mode) == "second_crash") {
        // The exit follows the last thread of the list with a crash: either of the two, by the system's order.
        EXPECT_TRUE(static_cast<unsigned>(code) == 0xC0000005u || static_cast<unsigned>(code) == 0xC000001Du) << code;
    } else if (windows) {
        EXPECT_EQ(static_cast<unsigned>(code), c.posix_signal == 0 ? 0xFFFFFF3Bu : c.windows_code);
    } else if (c.posix_signal == 0) {
        EXPECT_EQ(code, 59);  // -197, cut to its low 8 bits
    } else if (std::string(c.mode) == "second_crash") {
        // The exit follows the last thread of the list with a crash: either of the two, by the system's order.
        EXPECT_TRUE(code == 128 + SIGSEGV || code == 128 + SIGILL) << code;
    } else {
        EXPECT_EQ(code, 128 + c.posix_signal);
    }
    for (const char* text : c.also) EXPECT_NE(report.find(text), std::string::npos) << text;
    if (windows) {
        for (const char* text : c.windows_also) EXPECT_NE(report.find(text), std::string::npos) << text;
    }
    if (c.ending == GOES_ON) return;

    std::string reason = windows && c.windows_reason != nullptr ? c.windows_reason : c.reason;
    std::vector<std::string> order = {"\n\nUnhandled Exception Detected...\n\n- Unhandled Exception Record -\n",
                                      reason};
    if (c.ending == FULL_REPORT) {
        for (const char* heading : {"Engaging KALTO Windows Runtime Debugger...\n\n", "\n\n********************\n\n\n",
                                    "KALTO Windows Runtime Debugger Version " KALTO_VERSION "\n\n\n",
                                    "Dump Timestamp    : ", "Install Directory : ", "Data Directory    : ",
                                    "Project Symstore  : ", "*** Dump of the Process Statistics: ***\n\n",
                                    "*** Dump of thread ID ", "\n*** Debug Message Dump ****\n",
                                    "*** Foreground Window Data ***\n    Window Name      : ", "Exiting...\n"})
            order.push_back(heading);
    } else {
        order.push_back("KALTO Windows Runtime Debugger not configured, terminating application...\n");
    }
    size_t at = strlen(earlier_text);
    for (const std::string& heading : order) {
        size_t found = report.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << heading;
        at = found + heading.size();
    }
    size_t line_end = report.find('\n', report.find(reason));
    std::string reason_line = report.substr(report.find(reason), line_end - report.find(reason));
    // qemu-user hands its guest's handler no fault syndrome, so there the kind of access is not known.
    bool access_known = test_emulator() == nullptr || reason_line.find(" attempt to address 0x") != std::string::npos;
    if (!windows && c.reason_tail[0] != '\0' && access_known) {
        EXPECT_EQ(reason_line.substr(reason_line.size() - strlen(c.reason_tail)), c.reason_tail);
    }
    if (c.ending == RECORD_ONLY) {
        EXPECT_EQ(report.find("Exiting..."), std::string::npos);
        return;
    }
    EXPECT_EQ(count_of(report, "Exiting...\n"), 1u);

    // A block for every thread but the monitors, the crashed thread's with its exception and its frames.
    std::vector<std::string> threads = probe_words(dir.path(), "threads");
    ASSERT_EQ(threads.size(), 2u);
    for (const std::string& id : threads) EXPECT_NE(thread_block(report, id), "") << "thread " << id;
    for (const std::string& id : probe_words(dir.path(), "monitors"))
        EXPECT_EQ(thread_block(report, id), "") << "monitor " << id;
    EXPECT_GE(count_of(report, "*** Dump of thread ID "), threads.size());
    std::string crashed = thread_block(report, threads[0]);
    EXPECT_NE(crashed.find("- Unhandled Exception Record -\n" + reason), std::string::npos);
    EXPECT_NE(crashed.find(" diag_crash+0x"), std::string::npos) << "frames name the program's module";

    // The crashing function, found from the frames' module+offset alone.
    std::string symbolized = report;
    if (caps.signal_deaths) {
        std::string script = std::string(KALTO_FIXTURES) + "/../../../scripts/symbolize";
        ASSERT_EQ(run_in(dir.path(), script, {"stderr.txt", program("diag_crash")}, dir.file("symbolized.txt")), 0);
        symbolized = read_file(dir.file("symbolized.txt"));
        EXPECT_EQ(count_of(symbolized, "Exiting...\n"), 1u) << "the rest of the report is kept";
    }
    EXPECT_NE(thread_block(symbolized, threads[0]).find(c.function), std::string::npos) << c.function;
    if (windows) {
        // The symbol engine reads the program's debug data only once a report asks for it, and still gives the
        // crashing frame its source line (the Windows tests run under Wine, whose engine reads the DWARF).
        std::string block = thread_block(report, threads[0]);
        size_t frame = block.find(c.function);
        ASSERT_NE(frame, std::string::npos);
        std::string frame_line = block.substr(frame, block.find('\n', frame) - frame);
        EXPECT_NE(frame_line.find("diag_crash.cpp:"), std::string::npos) << frame_line;
    }
    if (std::string(c.mode) == "second_crash") {
        std::string helper = thread_block(symbolized, threads[1]);
        EXPECT_NE(helper.find("- Unhandled Exception Record -\n" + std::string(illegal)), std::string::npos);
        EXPECT_NE(helper.find("crash_illegal_instruction"), std::string::npos);
        EXPECT_EQ(count_of(report, "Unhandled Exception Detected..."), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashReport,
    testing::Values(
        CRASH_CASE{"null_write", FULL_REPORT, av, null_write, nullptr, SIGSEGV, 0xC0000005, "crash_null_write", {}},
        CRASH_CASE{"unmapped_read",
                   FULL_REPORT,
                   av,
                   " read attempt to address 0x00001000",
                   nullptr,
                   SIGSEGV,
                   0xC0000005,
                   "crash_unmapped_read",
                   {}},
        CRASH_CASE{"divide", FULL_REPORT, divide, "", nullptr, SIGFPE, 0xC0000094, "crash_divide", {}},
        // A handler that returns would run the division again for ever: it is called once, then the report.
        CRASH_CASE{"divide_returning_handler",
                   FULL_REPORT,
                   divide,
                   "",
                   nullptr,
                   SIGFPE,
                   0xC0000094,
                   "crash_divide",
                   {"crash: handler returned\n"}},
        CRASH_CASE{
            "divide_longjmp", GOES_ON, divide, "", nullptr, 0, 0, "", {"crash: went on after 1 handler call(s)"}},
        CRASH_CASE{"illegal_instruction",
                   FULL_REPORT,
                   illegal,
                   "",
                   nullptr,
                   SIGILL,
                   0xC000001D,
                   "crash_illegal_instruction",
                   {}},
        CRASH_CASE{"stack_overflow",
                   FULL_REPORT,
                   av,
                   "",
                   "Reason: Stack Overflow (0xc00000fd) at address 0x",
                   SIGSEGV,
                   0xC00000FD,
                   "crash_stack_overflow",
                   {}},
        CRASH_CASE{"abort", FULL_REPORT, unknown, "", nullptr, SIGABRT, 0x40000015, "crash_abort", {}},
        // The handler itself, called as the runtime library calls it where it can: its lines, then the breakpoint.
        CRASH_CASE{"invalid_parameter",
                   FULL_REPORT,
                   unknown,
                   "",
                   "Reason: Breakpoint Encountered (0x80000003) at address 0x",
                   SIGABRT,
                   0x80000003,
                   "crash_invalid_parameter",
                   {},
                   {"ERROR: Invalid parameter detected in function fake_runtime_function. File: runtime.c Line: 42\n"
                    "ERROR: Expression: buffer != NULL\n\n\nUnhandled Exception Detected..."}},
        CRASH_CASE{"uncaught_exception",
                   FULL_REPORT,
                   unknown,
                   "",
                   nullptr,
                   SIGABRT,
                   0x40000015,
                   "crash_uncaught_exception",
                   {}},
        // Nothing of the report may need the standard-error stream's lock or the allocator's.
        CRASH_CASE{"locked_stderr", FULL_REPORT, av, null_write, nullptr, SIGSEGV, 0xC0000005, "crash_null_write", {}},
        CRASH_CASE{
            "locked_allocator", FULL_REPORT, av, null_write, nullptr, SIGSEGV, 0xC0000005, "crash_null_write", {}},
        CRASH_CASE{"second_crash", FULL_REPORT, av, null_write, nullptr, SIGSEGV, 0xC0000005, "crash_null_write", {}},
        CRASH_CASE{"no_monitor",
                   RECORD_ONLY,
                   av,
                   null_write,
                   nullptr,
                   SIGSEGV,
                   0xC0000005,
                   "crash_null_write",
                   {"WARNING: KALTO Windows Runtime Debugger has been disabled.\n"}},
        CRASH_CASE{"after_stop", RECORD_ONLY, av, null_write, nullptr, SIGSEGV, 0xC0000005, "crash_null_write", {}},
        CRASH_CASE{"after_abort_mark", FULL_REPORT, av, null_write, nullptr, 0, 0, "crash_null_write", {}}),
    [](const testing::TestParamInfo<CRASH_CASE>& info) { return std::string(info.param.mode); });

}  // namespace
