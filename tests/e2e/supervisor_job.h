// Whole jobs of the supervisor in a fresh slot under the client simulator, with the scriptable test task as the
// job's programs: writing job.xml, running, and reading back the status log, the slot's files and archives.
#pragma once
#include "emulator.h"
#include "line_check.h"
#include "platform/process.h"
#include "run_helpers.h"
#include "scratch.h"
#include "task_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace supervisor_e2e {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;
using testing_support::write_file;

// A task element running kalto_task with `command_line`; `more` holds further elements of the task.
inline std::string task(const std::string& command_line, const std::string& more = "")
{
    return "<task>\n  <application>" + e2e::program("kalto_task") + "</application>\n  <command_line>" + command_line +
        "</command_line>\n" + more + "</task>\n";
}

inline std::string daemon(const std::string& command_line) { return task(command_line, "  <daemon/>\n"); }

// One line of the simulator's status log: a status report with its figures, or an event; other lines (the
// program's end) are passed over.
struct LOG_LINE {
    double time = 0;
    std::string event;  // empty for a status report
    double cpu = -1;
    double checkpoint_cpu = -1;
    double fraction = -1;
};

inline double number_after(const std::string& line, const std::string& key, double fallback)
{
    size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return fallback;
    return std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}

inline std::vector<LOG_LINE> parse_log(const std::string& text)
{
    std::vector<LOG_LINE> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t event = line.find("\"event\":\"");
        bool status = line.find("\"status\":") != std::string::npos;
        if (line.find("\"time\":") == std::string::npos || (event == std::string::npos && !status)) continue;
        LOG_LINE l;
        l.time = number_after(line, "time", 0);
        if (event != std::string::npos) {
            l.event = line.substr(event + 9, line.find('"', event + 9) - event - 9);
        } else {
            l.cpu = number_after(line, "current_cpu_time", -1);
            l.checkpoint_cpu = number_after(line, "checkpoint_cpu_time", -1);
            l.fraction = number_after(line, "fraction_done", -1);
        }
        lines.push_back(l);
    }
    return lines;
}

// The entry names of a ZIP archive, from its central directory; empty when the file is no archive.
inline std::set<std::string> zip_names(const std::string& path)
{
    std::string z = read_file(path);
    auto u16 = [&](size_t p) {
        return static_cast<unsigned>(static_cast<unsigned char>(z[p])) |
            static_cast<unsigned>(static_cast<unsigned char>(z[p + 1])) << 8;
    };
    auto u32 = [&](size_t p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; };
    std::set<std::string> names;
    if (z.size() < 22) return names;
    size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos || eocd + 22 > z.size()) return names;
    unsigned count = u16(eocd + 10);
    size_t p = u32(eocd + 16);
    for (unsigned i = 0; i < count && p + 46 <= z.size() && z.compare(p, 4, "PK\x01\x02", 4) == 0; ++i) {
        size_t name_len = u16(p + 28), extra = u16(p + 30), comment = u16(p + 32);
        names.insert(z.substr(p + 46, name_len));
        p += 46 + name_len + extra + comment;
    }
    return names;
}

// The text with each "\r\n" made "\n".
inline std::string plain_lines(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// Waits up to `timeout` seconds for the process to be gone; true when it is.
inline bool process_gone(uint32_t pid, double timeout)
{
    for (double waited = 0; waited < timeout; waited += 0.1) {
        if (!platform::process_exists(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !platform::process_exists(pid);
}

// The supervisor's process id, from the prefix of its "wrapper: starting" line: "HH:MM:SS (PID): wrapper: ...".
inline uint32_t supervisor_pid(const std::string& stderr_text)
{
    size_t at = stderr_text.find("): wrapper: starting");
    if (at == std::string::npos) return 0;
    size_t open = stderr_text.rfind('(', at);
    return open == std::string::npos ? 0
                                     : static_cast<uint32_t>(std::strtoul(stderr_text.c_str() + open + 1, nullptr, 10));
}

// The exit status as the platform passes it on: the full 32-bit value on Windows, its low 8 bits on POSIX.
inline int exit_status(int status)
{
    return platform::process_capabilities().full_exit_codes ? status : (status & 0xff);
}

// The pattern of a line the supervisor logs with its time and process id; "TASK" in `text` stands for the test
// task's program file.
inline std::string logged(const std::string& text)
{
    std::string pattern = text;
    const std::string program = e2e::program("kalto_task");
    for (size_t at = 0; (at = pattern.find("TASK", at)) != std::string::npos; at += program.size())
        pattern.replace(at, 4, program);
    return testing_support::LOG_STAMP + pattern;
}

// A slot of its own for each test, with the simulator's log and output kept outside it, so that they are never
// among the slot's files that an output archive could pick up.
class SupervisorJob : public ::testing::Test {
protected:
    void write_job(const std::string& body)
    {
        write_file(slot_.file("job.xml"), "<job_desc>\n" + body + "</job_desc>\n");
    }

    std::vector<std::string> slot_command(const std::vector<std::string>& slot_args) const
    {
        std::vector<std::string> args = {"--slot",
                                         slot_.path(),
                                         "--no-progress",
                                         "--status-log",
                                         log_path(),
                                         "--timeout",
                                         std::to_string(slot_timeout_)};
        args.insert(args.end(), slot_args.begin(), slot_args.end());
        args.push_back("--");
        args.push_back(e2e::program("kalto_supervisor"));
        return args;
    }
    // Runs the supervisor in the slot under kalto_slot; its exit status.
    int run_job(const std::vector<std::string>& slot_args = {})
    {
        return e2e::run(e2e::program("kalto_slot"), slot_command(slot_args), slot_.path(), output_path(),
                        slot_timeout_ + 20);
    }
    platform::OWNED_PROCESS start_job(const std::vector<std::string>& slot_args = {})
    {
        return e2e::start(e2e::program("kalto_slot"), slot_command(slot_args), slot_.path(), output_path());
    }

    // Kills the supervisor of the job that `slot` runs (a hard kill, as a crash of the machine would end it), known
    // by the id its "wrapper: starting" line names, then waits for the simulator to end. The supervisor's id; 0
    // when that line is not there, and nothing is then killed.
    uint32_t kill_supervisor(platform::OWNED_PROCESS slot)
    {
        const uint32_t supervisor = supervisor_pid(slot_file("stderr.txt"));
        if (supervisor != 0) {
            EXPECT_EQ(platform::terminate_process_id(supervisor), 0) << "supervisor " << supervisor;
        }
        e2e::finish(std::move(slot), 60);
        return supervisor;
    }

    // Runs a job whose tasks wait for the file "go", written once the client has taken a report or the job has
    // ended before any: the first report the client takes is then a running task's, also where a busy machine
    // makes the client read late (a task's end is acted on at once). `before_release`, when given, runs just
    // before "go" is written. The exit status, -1 when it did not start.
    int run_job_released_by_first_report(const std::function<void()>& before_release = {},
                                         const std::vector<std::string>& slot_args = {})
    {
        platform::OWNED_PROCESS slot = start_job(slot_args);
        EXPECT_TRUE(slot.valid());
        if (!slot.valid()) return -1;
        testing_support::wait_until(
            [&] {
                int code = 0;
                return !statuses().empty() || platform::process_exit_code(slot.get(), code) == platform::PROCESS_ENDED;
            },
            120);
        if (before_release) before_release();
        write_file(slot_.file("go"), "");
        return e2e::finish(std::move(slot), slot_timeout_ + 20);
    }

    std::string log_path() const { return logs_.file(log_name_); }
    std::string output_path() const { return logs_.file("slot_output.txt"); }
    std::vector<LOG_LINE> log() const { return parse_log(read_file(log_path())); }
    std::vector<LOG_LINE> statuses() const
    {
        std::vector<LOG_LINE> out;
        for (const LOG_LINE& l : log())
            if (l.event.empty()) out.push_back(l);
        return out;
    }
    double event_time(const std::string& name) const
    {
        for (const LOG_LINE& l : log())
            if (l.event == name) return l.time;
        return -1;
    }
    // A file of the slot, with Windows line ends made plain, as the tests compare text.
    std::string slot_file(const std::string& name) const { return plain_lines(read_file(slot_.file(name))); }
    bool has(const std::string& name) const { return file_exists(slot_.file(name)); }
    // The process id written by kalto_task --pid-file; 0 when there is none.
    uint32_t pid_in(const std::string& name) const
    {
        return static_cast<uint32_t>(std::strtoul(slot_file(name).c_str(), nullptr, 10));
    }
    // What went to the supervisor's standard error: the simulator's output before the runtime start, stderr.txt
    // after it.
    std::string messages() const { return plain_lines(read_file(output_path())) + slot_file("stderr.txt"); }

    // The supervisor's messages checked whole: `expected` in this order, `allowed` anywhere, and the simulator's own
    // lines, which tell of the run and are no messages of the supervisor. Under a user-mode emulator the supervisor
    // also says that it cannot be the child subreaper of the job's orphans (the emulator refuses the call).
    ::testing::AssertionResult messages_match(const std::vector<testing_support::LINE_PATTERN>& expected,
                                              std::vector<testing_support::LINE_PATTERN> allowed = {}) const
    {
        allowed.push_back("kalto_slot: {{.*}}");
        if (testing_support::test_emulator())
            allowed.push_back(logged("wrapper: no child subreaper here ({{.+}}): the orphans of a task can leave the "
                                     "job"));
        return testing_support::lines_match(messages(), expected, allowed);
    }

    SCRATCH_DIR slot_;
    SCRATCH_DIR logs_;
    std::string log_name_ = "status.jsonl";  // a later run of the same slot may log apart
    int slot_timeout_ = 150;                 // seconds until the simulator ends the job
};

}  // namespace supervisor_e2e
