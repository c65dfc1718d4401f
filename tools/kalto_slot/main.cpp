// kalto_slot, the client simulator: runs a job's application as the volunteer-computing client would, so that a
// project developer can try a job, and the end-to-end tests can drive one, without the real client.
#include "check.h"
#include "client.h"
#include "options.h"
#include "report.h"
#include "slot_setup.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "support/system_error_text.h"

#include "kalto_version.h"

#include <cstring>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message, int status)
{
    fprintf(stderr, "kalto_slot: %s\n", message.c_str());
    return status;
}

// One command line from words, by the quoting rules the program's platform splits with: a word with blanks (or an
// empty one) goes in double quotes, one with a double quote in single quotes. False for a word that has both.
bool join_command_line(const std::vector<std::string>& words, std::string& out)
{
    out.clear();
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        bool blank = w.empty() || w.find_first_of(" \t\r\n") != std::string::npos;
        bool dq = w.find('"') != std::string::npos;
        bool sq = w.find('\'') != std::string::npos;
        if (dq && sq) return false;
        if (dq)
            out += "'" + w + "'";
        else if (blank || sq)
            out += "\"" + w + "\"";
        else
            out += w;
    }
    return true;
}

std::string absolute_if_local(const std::string& path)
{
    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path() || fs::exists(p, ec)) return fs::absolute(p, ec).generic_string();
    return path;  // a bare name: the platform searches for it
}

// The kalto_supervisor program file beside this program; empty when this program's own path is unknown.
std::string supervisor_beside()
{
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) return "";
    return (fs::path(self).parent_path() /
            (std::string("kalto_supervisor") + platform::process_capabilities().program_suffix))
        .string();
}

// The first line that the supervisor beside this program prints for --version, or what keeps it from answering.
std::string supervisor_version()
{
    const std::string program = supervisor_beside();
    if (program.empty()) return "kalto_supervisor: this program's own path is unknown";
    std::error_code ec;
    if (!fs::exists(program, ec)) return "kalto_supervisor: not found beside kalto_slot (" + program + ")";
    // The answer goes through a file of our own: its name holds this process's id, so runs side by side do not meet.
    const std::string answer = (fs::temp_directory_path(ec) /
                                ("kalto_slot_version_" + std::to_string(platform::current_process_id()) + ".txt"))
                                   .string();
    fs::remove(answer, ec);
    std::string line;
    platform::OWNED_STREAM out;
    if (ec || platform::open_stream_file(answer.c_str(), platform::STREAM_APPEND, out) != 0 ||
        !join_command_line({program, "--version"}, line))
        return "kalto_supervisor: no room for its answer";
    platform::PROCESS_SPEC spec;
    spec.program = program.c_str();
    spec.command_line = line.c_str();
    spec.std_out = out.get();
    spec.idle_priority = false;
    platform::PROCESS_INFO info;
    const int rc = platform::create_process(spec, info);
    out.reset();
    std::string text;
    if (rc == 0) {
        int code = -1;
        if (platform::wait_process_exit(info.handle.get(), 60, code) != platform::PROCESS_ENDED) {
            (void)platform::terminate_process(info.handle.get(), 1);
            platform::wait_process_exit(info.handle.get(), 10, code);
        } else if (code == 0) {
            read_whole_file(answer, text);
        }
    }
    fs::remove(answer, ec);
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.erase(end);
    return text.empty() ? "kalto_supervisor: no answer from " + program : text;
}

int stand_in_main()
{
    for (;;) platform::sleep_milliseconds(1000);
}

platform::OWNED_PROCESS start_stand_in(uint32_t& pid)
{
    char self[4096];
    if (platform::own_program_path(self, sizeof self) != 0) return platform::OWNED_PROCESS();
    std::string line;
    if (!join_command_line({self, "--stand-in"}, line)) return platform::OWNED_PROCESS();
    platform::PROCESS_SPEC spec;
    spec.program = self;
    spec.command_line = line.c_str();
    spec.idle_priority = false;
    platform::PROCESS_INFO info;
    if (platform::create_process(spec, info) != 0) return platform::OWNED_PROCESS();
    pid = info.id;
    return std::move(info.handle);
}

}  // namespace

int main(int argc, char** argv)
{
    SLOT_OPTIONS options;
    std::string error;
    if (!parse_slot_options(argc, argv, options, error)) {
        // A checker asked for JSON answers in JSON even when its command line is wrong.
        bool check = false, json = false;
        for (int k = 1; k < argc; ++k) {
            check = check || std::strcmp(argv[k], "--check") == 0;
            json = json || std::strcmp(argv[k], "--json") == 0;
        }
        if (check && json) {
            std::fputs(check_usage_error(error, true).c_str(), stdout);
            return CHECK_USAGE;
        }
        return fail(error, 2);
    }
    if (options.help) {
        fputs(slot_usage(), stdout);
        return 0;
    }
    if (options.version) {
        printf("kalto_slot %s\n%s\n", KALTO_VERSION, supervisor_version().c_str());
        return 0;
    }
    if (options.stand_in) return stand_in_main();
    if (options.check) {
        CHECK_OPTIONS check;
        check.target = options.check_slot;
        check.init_data = options.init_template;
        check.nthreads = options.nthreads;
        check.json = options.json;
        return check_job(check);
    }

    std::error_code ec;
    // A job folder alone is tried as a project tries one: copied into the slot and run by the supervisor beside
    // this program.
    if (options.program.size() == 1 && fs::is_directory(options.program[0], ec)) {
        const std::string supervisor = supervisor_beside();
        if (supervisor.empty()) return fail("the supervisor beside kalto_slot cannot be found", 2);
        options.copies.push_back(options.program[0]);
        options.program[0] = supervisor;
    }
    options.program[0] = absolute_if_local(options.program[0]);
    std::string command_line;
    if (!join_command_line(options.program, command_line))
        return fail("an argument holds both kinds of quote and cannot be passed on", 2);
    if (!options.status_log.empty()) options.status_log = fs::absolute(options.status_log, ec).generic_string();
    if (!options.init_template.empty())
        options.init_template = fs::absolute(options.init_template, ec).generic_string();

    std::string slot;
    if (!make_slot(options.slot_dir, options.copies, slot, error)) return fail(error, 2);
    if (options.slot_dir.empty()) printf("kalto_slot: slot directory %s\n", slot.c_str());
    fs::current_path(slot, ec);
    if (ec) return fail("cannot enter the slot directory " + slot, 2);

    if (options.comm_name.empty())
        options.comm_name = "kalto_slot_" + std::to_string(platform::current_process_id()) + "_" +
            std::to_string(platform::monotonic_milliseconds());
    std::string segment_name = "shm_" + options.comm_name;
    void* base = nullptr;
    CLIENT_RUN run;
    run.shm.reset(create_client_segment(segment_name, sizeof(CONTROL_SEGMENT), &base));
    if (!run.shm.valid()) return fail("cannot create the shared-memory segment " + segment_name, 2);
    run.segment = static_cast<CONTROL_SEGMENT*>(base);
    uint32_t client_pid = 0;
    if (options.watch == CLIENT_WATCH::CLIENT_PID) {
        run.stand_in = start_stand_in(client_pid);
        if (!run.stand_in.valid()) return fail("cannot start the stand-in client process", 2);
    }
    if (options.write_init_data) {
        std::string template_text;
        if (!options.init_template.empty() && !read_whole_file(options.init_template, template_text))
            return fail("cannot read the init data template " + options.init_template, 2);
        if (!write_whole_file("init_data.xml",
                              init_data_text(template_text, options.comm_name, static_cast<int>(client_pid))))
            return fail("cannot write init_data.xml in the slot", 2);
    }

    STATUS_LOG log;
    if (!log.open(options.status_log)) return fail("cannot open the status log " + options.status_log, 2);
    bool progress_on = options.progress == 1 || (options.progress == -1 && platform::is_terminal(stdout));
    PROGRESS_LINE progress(progress_on);
    run.log = &log;
    run.progress = &progress;

    platform::PROCESS_SPEC spec;
    spec.program = options.program[0].c_str();
    spec.command_line = command_line.c_str();
    spec.working_dir = slot.c_str();
    spec.inherit_streams = true;
    spec.idle_priority = false;
    // As the client does: what the program leaves behind when it ends is its own containment's to end, not ours,
    // so a test sees that containment at work.
    spec.contained = false;
    platform::PROCESS_INFO info;
    int rc = platform::create_process(spec, info);
    if (rc != 0) {
        if (run.stand_in.valid()) platform::terminate_process(run.stand_in.get(), 1);
        char reason[512];
        return fail("can't run " + options.program[0] + ": " +
                        system_error_text(rc, reason, sizeof reason, options.program[0].c_str()),
                    127);
    }
    run.program = std::move(info.handle);

    bool timed_out = false;
    PROGRAM_END end = run_client(options, run, &timed_out);
    progress.finish();
    run.program.reset();
    if (run.stand_in.valid()) platform::terminate_process(run.stand_in.get(), 1);
    run.stand_in.reset();
    run.shm.reset();
    print_summary(slot, end, platform::process_capabilities().full_exit_codes, timed_out);
    return end.status;
}
