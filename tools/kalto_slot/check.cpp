// The job checker: job.xml read by the supervisor's own reader into its own job record, each program found the
// way a launch finds it, each output pattern compiled by the supervisor's engine; nothing is started or written.
#include "check.h"

#include "report.h"
#include "slot_setup.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/std_stream.h"
#include "platform/thread.h"
#include "runtime/init_data_parse.h"
#include "supervisor/archives.h"
#include "supervisor/flow.h"
#include "supervisor/launch.h"
#include "supervisor/main_flow.h"
#include "supervisor/task.h"
#include "regex/regex.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/xml.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One line that the supervisor printed while it read job.xml, and the line of the file it was reading then.
struct JOB_MESSAGE {
    int line = 0;
    std::string text;
};

// One task or daemon as its launch would start it.
struct PROGRAM_FINDING {
    const TASK* task = nullptr;
    std::string path;     // the program file; empty when its name does not fit
    std::string command;  // the process command line
    std::string state;    // "ok", "missing", "not executable", "name too long"
    bool runs = true;     // a restart would start it (tasks completed earlier are skipped)
};

struct CHECK_RESULT {
    int load_result = 0;
    std::vector<JOB_MESSAGE> messages;
    std::int32_t tasks_completed = 0;
    std::vector<PROGRAM_FINDING> daemons;
    std::vector<PROGRAM_FINDING> tasks;
    FILE_NAME_LIST selected;  // what the output patterns select now
    bool initial_list_present = false;
    std::string stop;  // the supervisor's message where it would stop; empty: it runs the job
};

// Where standard error stood when each line of job.xml was entered; a message belongs to the last line entered
// at or before its own offset.
std::vector<long> line_offsets;

void note_line(int line)
{
    if (line < 1) return;
    if (line_offsets.size() <= static_cast<size_t>(line)) line_offsets.resize(static_cast<size_t>(line) + 1, -1);
    // A line left and entered again keeps the offset of its first entry, so the offsets never go backwards.
    if (line_offsets[static_cast<size_t>(line)] < 0) line_offsets[static_cast<size_t>(line)] = std::ftell(stderr);
}

int line_at(long offset)
{
    int line = 1;
    for (size_t l = 1; l < line_offsets.size(); ++l) {
        if (line_offsets[l] >= 0 && line_offsets[l] <= offset) line = static_cast<int>(l);
    }
    return line;
}

// The message without the log line prefix ("14:03:27 (5120): "), which differs in every run.
std::string without_prefix(const std::string& text)
{
    size_t i = 0;
    auto digits = [&](size_t n) {
        for (size_t k = 0; k < n; ++k, ++i)
            if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        return true;
    };
    auto literal = [&](char c) { return i < text.size() && text[i++] == c; };
    if (!(digits(2) && literal(':') && digits(2) && literal(':') && digits(2) && literal(' ') && literal('(')))
        return text;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (!(literal(')') && literal(':'))) return text;
    if (i < text.size() && text[i] == ' ') ++i;
    return text.substr(i);
}

// Reads job.xml with standard error on `capture`, and splits what was printed into messages with their lines.
int read_job(const std::string& capture, std::vector<JOB_MESSAGE>& messages)
{
    long start = std::ftell(stderr);
    line_offsets.assign(2, -1);
    line_offsets[1] = start;
    TEXT_SOURCE::line_watch = note_line;
    int result = load_job_description();
    TEXT_SOURCE::line_watch = nullptr;
    std::fflush(stderr);

    std::string printed;
    if (!read_whole_file(capture, printed)) return result;
    long offset = start;
    size_t at = static_cast<size_t>(start);
    while (at < printed.size()) {
        size_t end = printed.find('\n', at);
        if (end == std::string::npos) end = printed.size();
        std::string text = printed.substr(at, end - at);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        messages.push_back({line_at(offset), without_prefix(text)});
        offset += static_cast<long>(end + 1 - at);
        at = end + 1;
    }
    return result;
}

void read_init_data(const std::string& init_data)
{
    std::string path = init_data.empty() ? "init_data.xml" : init_data;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return;
    parse_init_data_file(file, supervisor_init_data);
    std::fclose(file);
}

PROGRAM_FINDING find_program(const TASK& task)
{
    PROGRAM_FINDING finding;
    finding.task = &task;
    if (!task_program_path(task.application, finding.path)) {
        finding.state = "name too long";
        finding.path.clear();
        return finding;
    }
    finding.command = task_command_line(finding.path, task.command_line);
    if (!path_exists(finding.path.c_str()))
        finding.state = "missing";
    else if (!platform::is_executable_file(finding.path.c_str()))
        finding.state = "not executable";
    else
        finding.state = "ok";
    return finding;
}

// The supervisor's message for the first program it would fail to start, in the order it starts them.
std::string launch_stop(const std::vector<PROGRAM_FINDING>& programs)
{
    for (const PROGRAM_FINDING& p : programs) {
        if (!p.runs || p.state == "ok") continue;
        if (p.state == "missing") return "application " + p.path + " missing";
        if (p.state == "name too long") return "can't run app: program path of " + p.task->application + " too long";
        return "can't run app: " + p.path + " is not executable";
    }
    return "";
}

CHECK_RESULT examine(const std::string& capture, const std::string& init_data)
{
    CHECK_RESULT r;
    r.load_result = read_job(capture, r.messages);
    // As in the supervisor, the client's project directory arrives only after job.xml has been read: it serves
    // the program names, while the macros of the other values have already become ".".
    read_init_data(init_data);
    if (r.load_result == JOB_PATTERN_REJECTED) {
        r.stop = r.messages.empty() ? "zip_output: pattern rejected" : r.messages.back().text;
        return r;
    }
    if (r.load_result != 0) {
        r.stop = "can't parse job file: " + std::to_string(r.load_result);
        return r;
    }
    double cpu = 0;
    read_supervisor_checkpoint(r.tasks_completed, cpu);
    for (const TASK& d : job.daemon_list) r.daemons.push_back(find_program(d));
    for (size_t i = 0; i < job.task_list.size(); ++i) {
        r.tasks.push_back(find_program(job.task_list[i]));
        r.tasks.back().runs = static_cast<std::int32_t>(i) >= r.tasks_completed;
    }
    r.initial_list_present = path_exists(INITIAL_FILE_LIST);
    if (!job.zip_file_name.empty()) select_output_files(r.selected);

    int task_count = static_cast<int>(job.task_list.size());
    if (r.tasks_completed > task_count) {
        r.stop = "Checkpoint file: ntasks_completed too large: " + std::to_string(r.tasks_completed) + " > " +
            std::to_string(task_count);
    } else {
        r.stop = launch_stop(r.daemons);
        if (r.stop.empty()) r.stop = launch_stop(r.tasks);
    }
    return r;
}

std::string number_text(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string or_none(const std::string& text, const char* none) { return text.empty() ? none : text; }

// The stream file a launch opens for a logical name (a file that an input archive wrote stands for itself).
std::string stream_file(const std::string& logical)
{
    std::string physical;
    resolve_job_file_name(logical.c_str(), physical);
    return physical == logical ? logical : physical + " (logical name " + logical + ")";
}

std::string flags_text(const TASK& t)
{
    std::string flags;
    if (t.multi_process) flags += " multi_process";
    if (t.append_cmdline_args) flags += " append_cmdline_args";
    return flags.empty() ? "none" : flags.substr(1);
}

void print_program_table(const char* kind, size_t index, size_t count, const PROGRAM_FINDING& p)
{
    const TASK& t = *p.task;
    std::printf("\n%s %zu of %zu%s\n", kind, index + 1, count, p.runs ? "" : " (completed: a restart skips it)");
    std::string program = p.path.empty() ? t.application : p.path;
    if (program != t.application) program += " (logical name " + t.application + ")";
    std::printf("  program         %s: %s\n", program.c_str(), p.state.c_str());
    std::printf("  command line    %s\n", p.command.c_str());
    std::printf("  working dir     %s\n", or_none(t.exec_dir, "the slot").c_str());
    if (t.env_vars.empty()) {
        std::printf("  environment     the supervisor's own\n");
    } else {
        for (size_t i = 0; i < t.env_vars.size(); ++i)
            std::printf("  %s %s\n", i == 0 ? "environment    " : "               ", t.env_vars[i].c_str());
    }
    std::printf("  stdin           %s\n", t.stdin_filename.empty() ? "none" : stream_file(t.stdin_filename).c_str());
    std::printf("  stdout          %s\n", t.stdout_filename.empty() ? "none" : stream_file(t.stdout_filename).c_str());
    std::printf("  stderr          %s\n",
                t.stderr_filename.empty() ? "stderr.txt (the supervisor's)" : stream_file(t.stderr_filename).c_str());
    if (!t.daemon) std::printf("  weight          %s\n", number_text(t.weight).c_str());
    std::printf("  time limit      %s\n", t.time_limit > 0 ? (number_text(t.time_limit) + " s").c_str() : "none");
    std::printf("  fraction file   %s\n", or_none(t.fraction_done_filename, "none").c_str());
    std::printf("  checkpoint file %s\n", or_none(t.checkpoint_filename, "none").c_str());
    std::printf("  flags           %s\n", flags_text(t).c_str());
}

void print_table(const CHECK_RESULT& r, const std::string& slot)
{
    std::printf("job.xml of %s\n", slot.c_str());
    if (r.messages.empty()) std::printf("  no messages\n");
    for (const JOB_MESSAGE& m : r.messages) std::printf("  line %d: %s\n", m.line, m.text.c_str());
    for (size_t i = 0; i < r.daemons.size(); ++i) print_program_table("daemon", i, r.daemons.size(), r.daemons[i]);
    for (size_t i = 0; i < r.tasks.size(); ++i) print_program_table("task", i, r.tasks.size(), r.tasks[i]);
    if (r.load_result == 0) {
        for (const std::string& name : job.unzip_list)
            std::printf("\ninput archive   %s: %s\n", name.c_str(),
                        path_exists(name.c_str()) ? "present, unpacked at the start" : "absent, nothing to unpack");
        if (!job.zip_file_name.empty()) {
            std::printf("\noutput archive  %s\n", job.zip_file_name.c_str());
            for (const std::string& pattern : job.zip_pattern_texts)
                std::printf("  pattern         %s: compiled\n", pattern.c_str());
            for (size_t i = 0; i < r.selected.size(); ++i)
                std::printf("  %s %s\n", i == 0 ? "selects now    " : "               ", r.selected[i].c_str());
            if (r.selected.empty()) std::printf("  selects now     no file\n");
            if (!r.initial_list_present)
                std::printf("  (no initial_file_list yet: at the job's first start the files present then are "
                            "recorded and never packed)\n");
        }
    }
    if (r.stop.empty())
        std::printf("\naccepted: the supervisor would run this job\n");
    else
        std::printf("\nstopped: the supervisor would stop with \"%s\"\n", r.stop.c_str());
}

std::string json_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json_string(items[i]);
    return out + "]";
}

std::string json_program(const PROGRAM_FINDING& p)
{
    const TASK& t = *p.task;
    std::string out = "{\"application\":" + json_string(t.application) + ",\"program\":" + json_string(p.path) +
        ",\"state\":" + json_string(p.state) + ",\"runs\":" + (p.runs ? "true" : "false") +
        ",\"command_line\":" + json_string(p.command) + ",\"exec_dir\":" + json_string(t.exec_dir) +
        ",\"environment\":" + (t.env_vars.empty() ? "null" : json_list(t.env_vars)) +
        ",\"stdin\":" + json_string(t.stdin_filename) + ",\"stdout\":" + json_string(t.stdout_filename) +
        ",\"stderr\":" + json_string(t.stderr_filename) + ",\"weight\":" + number_text(t.weight) +
        ",\"time_limit\":" + number_text(t.time_limit) +
        ",\"fraction_done_filename\":" + json_string(t.fraction_done_filename) +
        ",\"checkpoint_filename\":" + json_string(t.checkpoint_filename) +
        ",\"multi_process\":" + (t.multi_process ? "true" : "false") +
        ",\"append_cmdline_args\":" + (t.append_cmdline_args ? "true" : "false") + "}";
    return out;
}

void print_json(const CHECK_RESULT& r, const std::string& slot)
{
    std::string out = "{\"slot\":" + json_string(slot) + ",\"accepted\":" + (r.stop.empty() ? "true" : "false") +
        ",\"stop\":" + (r.stop.empty() ? "null" : json_string(r.stop)) + ",\"messages\":[";
    for (size_t i = 0; i < r.messages.size(); ++i)
        out += std::string(i ? "," : "") + "{\"line\":" + std::to_string(r.messages[i].line) +
            ",\"text\":" + json_string(r.messages[i].text) + "}";
    out += "],\"daemons\":[";
    for (size_t i = 0; i < r.daemons.size(); ++i) out += (i ? "," : "") + json_program(r.daemons[i]);
    out += "],\"tasks\":[";
    for (size_t i = 0; i < r.tasks.size(); ++i) out += (i ? "," : "") + json_program(r.tasks[i]);
    out += "],\"unzip_input\":" + json_list(r.load_result == 0 ? job.unzip_list : std::vector<std::string>{});
    out += ",\"zip_output\":";
    if (r.load_result != 0 || job.zip_file_name.empty()) {
        out += "null";
    } else {
        out += "{\"archive\":" + json_string(job.zip_file_name) + ",\"patterns\":" + json_list(job.zip_pattern_texts) +
            ",\"selected\":" + json_list(r.selected) +
            ",\"initial_file_list\":" + (r.initial_list_present ? "true" : "false") + "}";
    }
    std::printf("%s}\n", out.c_str());
}

}  // namespace

int check_job(const CHECK_OPTIONS& options)
{
    std::error_code ec;
    std::string init_data = options.init_data.empty() ? "" : fs::absolute(options.init_data, ec).string();
    fs::current_path(options.slot_dir, ec);
    if (ec) {
        std::printf("kalto_slot: cannot enter the slot directory %s\n", options.slot_dir.c_str());
        return 2;
    }
    std::string slot = fs::current_path(ec).generic_string();
    if (!options.nthreads.empty()) {
        char name[] = "kalto_supervisor";
        char option[] = "--nthreads";
        std::string value = options.nthreads;
        char* words[] = {name, option, &value[0], nullptr};
        read_thread_count_option(3, words);
    }

    // The messages of the reading are the supervisor's own, printed where it prints them; they are collected from
    // a file outside the slot, so that the slot holds nothing new afterwards.
    std::string capture =
        (fs::temp_directory_path(ec) / ("kalto_check_" + std::to_string(platform::current_process_id()) + ".txt"))
            .string();
    if (platform::reopen_std_stream(platform::STD_ERROR, capture.c_str(), false) != 0) {
        std::printf("kalto_slot: cannot collect the supervisor's messages in %s\n", capture.c_str());
        return 2;
    }
    CHECK_RESULT result = examine(capture, init_data);
    // Nothing is printed to the standard error after this; should the null device not open, nothing is lost.
    (void)platform::reopen_std_stream(platform::STD_ERROR, platform::null_device(), true);
    fs::remove(capture, ec);

    if (options.json)
        print_json(result, slot);
    else
        print_table(result, slot);
    // The supervisor keeps its compiled patterns until its process ends; the checker returns from main, so it
    // gives them back.
    for (regexp* pattern : job.zip_patterns) re_free(pattern);
    job.zip_patterns.clear();
    return result.stop.empty() ? 0 : 1;
}
