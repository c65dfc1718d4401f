// The job checker: job.xml read by the supervisor's own reader into its own job record, with the reader's
// findings; each program found the way a launch finds it, each working directory and input archive judged the way
// the run would judge it; nothing is started or written.
#include "check.h"

#include "report.h"

#include "client_data/init_data.h"
#include "client_data/init_data_parse.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "regex/regex.h"
#include "supervisor/archives.h"
#include "supervisor/confinement.h"
#include "supervisor/job.h"
#include "supervisor/run.h"
#include "supervisor/task.h"
#include "support/file_helpers.h"
#include "support/slot_files.h"
#include "support/xml.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One task or daemon as its launch would start it.
struct PROGRAM_FINDING {
    const TASK* task = nullptr;
    std::string path;     // the program file; empty when its name does not fit
    std::string command;  // the process command line
    std::string state;    // "ok", "no <application>", "missing", "not executable", "name too long", "from an
                          // input archive", "interpreter fails"
    SCRIPT_LINE script;   // what its "#!" line names, when it has one
    std::string script_problem;  // why that interpreter cannot start; empty: it can
    bool runs = true;     // a restart would start it (tasks completed earlier are skipped)
};

struct CHECK_RESULT {
    JOB_RECORD job;          // what the reading gave
    APP_INIT_DATA init_data;  // the client's data the checker was given, or the slot's
    int load_result = 0;
    std::string file;  // the job file as the findings name it
    XML_FINDINGS findings;
    std::int32_t tasks_completed = 0;
    std::vector<PROGRAM_FINDING> daemons;
    std::vector<PROGRAM_FINDING> tasks;
    FILE_NAME_LIST selected;  // what the output patterns select now
    bool initial_list_present = false;
    std::set<std::string> archive_entries;  // names the input archives in the slot would unpack
    std::set<std::string> refused_archives;  // input archives the unpacking would refuse
    std::string stop;                       // the supervisor's message where it would stop; empty: it runs the job
    XML_FINDING stop_finding;               // the error it would stop at
};

void add(CHECK_RESULT& r, FINDING_SEVERITY severity, const char* kind, std::string text, TASK::PLACE place = {},
         std::string element = "")
{
    XML_FINDING f;
    f.severity = severity;
    f.kind = kind;
    f.text = std::move(text);
    f.line = place.line;
    f.column = place.column;
    f.element = std::move(element);
    r.findings.add(std::move(f));
}

// An error at which the run would stop, with the supervisor's message there (or the head of it, where the system's
// own words follow); the first one made, in the order the run meets them, is the stop.
void add_stop(CHECK_RESULT& r, const char* kind, std::string text, TASK::PLACE place, std::string element,
              std::string message)
{
    add(r, FINDING_SEVERITY::ERROR, kind, text, place, element);
    if (!r.stop.empty()) return;
    r.stop = std::move(message);
    r.stop_finding.kind = kind;
    r.stop_finding.line = place.line;
    r.stop_finding.column = place.column;
}

// The place of a task's element, or of the task itself when the element is not written.
TASK::PLACE place_of(const TASK& t, TASK::PLACE element) { return element.line > 0 ? element : t.element_place; }

bool read_init_data(const std::string& path, APP_INIT_DATA& init_data)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    parse_init_data_file(file, init_data);
    std::fclose(file);
    return true;
}

std::string entry_key(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.size() > 2 && name.compare(0, 2, "./") == 0) name.erase(0, 2);
    return name;
}

bool unpacked_by_archive(const CHECK_RESULT& r, const std::string& path)
{
    return r.archive_entries.count(entry_key(path)) > 0;
}

PROGRAM_FINDING find_program(const CHECK_RESULT& r, const TASK& task)
{
    PROGRAM_FINDING finding;
    finding.task = &task;
    if (!task_program_path(task.application, r.init_data.project_dir, finding.path)) {
        finding.state = "name too long";
        finding.path.clear();
        return finding;
    }
    finding.command = task_command_line(finding.path, task.command_line);
    if (task.application.empty()) {
        finding.state = "no <application>";
    } else if (!path_exists(finding.path.c_str())) {
        finding.state = unpacked_by_archive(r, finding.path) ? "from an input archive" : "missing";
    } else if (!platform::is_executable_file(finding.path.c_str())) {
        finding.state = "not executable";
    } else {
        finding.state = "ok";
        finding.script = task_script_line(finding.path);
        finding.script_problem = script_line_problem(finding.script, task.exec_dir);
        if (!finding.script_problem.empty()) finding.state = "interpreter fails";
    }
    return finding;
}

// Judges one daemon or task in the order its launch meets what can stop it.
void judge_program(CHECK_RESULT& r, const PROGRAM_FINDING& p, const char* kind_name)
{
    const TASK& t = *p.task;
    if (!p.runs) return;
    const std::string where = "job_desc/task/application";
    const TASK::PLACE at = place_of(t, t.application_place);
    const std::string named =
        p.path == t.application ? p.path : p.path + " (logical name " + t.application + ")";
    if (p.state == "no <application>") {
        add_stop(r, "application-missing",
                 std::string("this ") + kind_name + " has no <application>: there is no program to start",
                 t.element_place, "job_desc/task", "application  missing");
    } else if (p.state == "name too long") {
        add_stop(r, "program-name-too-long", "the program path of " + t.application + " is too long to start", at,
                 where, "can't run app: program path of " + t.application + " too long");
    } else if (p.state == "missing") {
        add_stop(r, "program-missing",
                 "the program " + named + " of this " + kind_name +
                     " does not exist: copy it into the slot or correct <application>",
                 at, where, "application " + p.path + " missing");
    }
    if (p.state != "ok" && p.state != "not executable" && p.state != "interpreter fails" &&
        p.state != "from an input archive")
        return;
    if (!t.exec_dir.empty()) {
        const std::string dir = entry_key(t.exec_dir);
        const bool made_by_archive =
            std::any_of(r.archive_entries.begin(), r.archive_entries.end(), [&](const std::string& entry) {
                return entry.compare(0, dir.size() + 1, dir + "/") == 0 || entry == dir;
            });
        std::error_code ec;
        if (!fs::is_directory(fs::u8path(t.exec_dir), ec) && !made_by_archive)
            add_stop(r, "exec-dir-missing",
                     "the working directory " + t.exec_dir + " of this " + kind_name +
                         " does not exist in the slot: the " + kind_name + " cannot be started",
                     place_of(t, t.exec_dir_place), "job_desc/task/exec_dir", "can't run app");
    }
    if (p.state == "not executable")
        add_stop(r, "program-not-executable",
                 "the program " + named + " of this " + kind_name + " is not an executable file", at, where,
                 "can't run app");
    if (p.state == "interpreter fails") {
        const bool cr = p.script_problem.find("carriage return") != std::string::npos;
        std::string text = "the program " + named + " is a script, and " + p.script_problem;
        text += cr ? " (a file saved with Windows line ends): the system looks for an interpreter of that name with "
                     "the carriage return; save it with Unix line ends"
                   : ": the " + std::string(kind_name) + " cannot be started; correct its \"#!\" line";
        const char* kind = cr ? "interpreter-line-ends-in-cr"
            : p.script.interpreter.empty() || p.script_problem.find("does not exist") != std::string::npos
            ? "interpreter-missing"
            : "interpreter-not-executable";
        // A carriage return after the interpreter's arguments reaches the interpreter, which fails in its own words.
        if (cr && !p.script.cr_in_interpreter)
            add(r, FINDING_SEVERITY::ERROR, kind, text, at, where);
        else
            add_stop(r, kind, text, at, where, "can't run app: " + p.path + ": " + p.script_problem);
    }
    if (p.script.is_script && !t.multi_process)
        add(r, FINDING_SEVERITY::WARNING, "script-without-multi-process",
            "the program " + named + " is a script without <multi_process/> in its " + kind_name +
                ": suspend and quit reach only the script, not the programs it starts; add <multi_process/>",
            at, where);
}

void judge_stdin(CHECK_RESULT& r, const TASK& t, const char* kind_name)
{
    if (t.stdin_filename.empty()) return;
    std::string physical;
    resolve_job_file_name(t.stdin_filename.c_str(), physical);
    if (!path_exists(physical.c_str()) && !unpacked_by_archive(r, physical) && !unpacked_by_archive(r, t.stdin_filename))
        add(r, FINDING_SEVERITY::WARNING, "stdin-missing",
            "the standard input " + t.stdin_filename + " of this " + kind_name +
                " does not exist: the task will get the null device",
            place_of(t, t.stdin_place), "job_desc/task/stdin_filename");
}

// Judges each input archive in the slot as the unpacking would, and gathers the names it would write.
void judge_archives(CHECK_RESULT& r)
{
    const UNPACK_LIMITS limits = unpack_limits(r.init_data);
    std::uint64_t unpacked = 0;
    for (const std::string& name : r.job.unzip_list) {
        if (!path_exists(name.c_str())) continue;
        std::string path;
        resolve_job_file_name(name.c_str(), path);
        ZIP_ENTRY_LIST entries;
        std::string kit_reason;
        const int status = kalto_unzip_list(path, entries, kit_reason);
        ARCHIVE_JUDGEMENT judgement;
        if (status == 0) {
            judgement = judge_input_archive(r.job, name, entries, limits, unpacked, FREE_SPACE::LEFT_OUT);
            if (judgement.status == 0) unpacked = judgement.unpacked_after;
            for (const ZIP_ENTRY& entry : entries) r.archive_entries.insert(entry_key(entry.name));
        }
        const bool refused = judgement.status != 0;
        const std::string& refusal = judgement.refusal;
        if (refused || status != 0) r.refused_archives.insert(name);
        if (refused) {
            add_stop(r, "archive-refused", refusal + ": the supervisor stops with status 1", {},
                     "job_desc/unzip_input/zipfilename",
                     "kalto_unzip() error: " + std::to_string(UNZIP_STATUS_BAD_ARCHIVE));
        } else if (status != 0) {
            add_stop(r, "archive-refused",
                     "the input archive " + name + " cannot be unpacked (" +
                         (kit_reason.empty() ? std::to_string(status) : kit_reason) +
                         "): the supervisor stops with status 1",
                     {}, "job_desc/unzip_input/zipfilename", "kalto_unzip() error: " + std::to_string(status));
        }
    }
}

void examine(const CHECK_OPTIONS& options, const std::string& job_file, const std::string& init_data, CHECK_RESULT& r)
{
    r.file = options.shown_file;
    r.load_result = read_job_description(r.job, r.findings, job_file.empty() ? nullptr : job_file.c_str());
    // As in the supervisor, the client's project directory arrives only after job.xml has been read: it serves
    // the program names, while the macros of the other values have already become ".".
    read_init_data(init_data.empty() ? INIT_DATA_FILE : init_data, r.init_data);
    if (!options.nthreads.empty()) {
        char* end = nullptr;
        errno = 0;
        std::strtol(options.nthreads.c_str(), &end, 10);
        if (*end != '\0' || errno != 0 || options.nthreads.empty())
            add(r, FINDING_SEVERITY::WARNING, "nthreads-not-a-number",
                "--nthreads " + options.nthreads + " is not a whole number: $NTHREADS becomes " +
                    std::to_string(r.job.thread_count));
    }
    if (r.load_result == JOB_PATTERN_REJECTED || r.load_result == JOB_NAME_REFUSED) {
        for (const XML_FINDING& f : r.findings.list()) {
            if (f.kind != "rejected-pattern" && f.kind != "name-not-utf8") continue;
            if (f.log.empty() || !r.stop.empty()) continue;
            // A pattern's lines are the engine's and then the supervisor's own: the stop is the last one.
            r.stop = f.log.substr(f.log.rfind('\n') + 1);
            r.stop_finding = f;
        }
        return;
    }
    if (r.load_result != 0) {
        r.stop = "can't parse job file: " + std::to_string(r.load_result);
        for (const XML_FINDING& f : r.findings.list()) {
            if (f.severity != FINDING_SEVERITY::ERROR) continue;
            r.stop_finding = f;
            break;
        }
        return;
    }
    // In the order the run meets them: the input archives, the progress file, the daemons, then each task.
    judge_archives(r);
    double cpu = 0;
    read_supervisor_checkpoint(r.tasks_completed, cpu);
    const int task_count = static_cast<int>(r.job.task_list.size());
    if (r.tasks_completed > task_count)
        add_stop(r, "progress-too-far",
                 "the progress file wrapper_checkpoint.txt counts " + std::to_string(r.tasks_completed) +
                     " tasks completed, but the job has " + std::to_string(task_count) +
                     ": remove it, or restore the job.xml it was made with",
                 {}, "", "Checkpoint file: ntasks_completed too large: " + std::to_string(r.tasks_completed) +
                     " > " + std::to_string(task_count));
    for (const TASK& d : r.job.daemon_list) r.daemons.push_back(find_program(r, d));
    for (size_t i = 0; i < r.job.task_list.size(); ++i) {
        r.tasks.push_back(find_program(r, r.job.task_list[i]));
        r.tasks.back().runs = static_cast<std::int32_t>(i) >= r.tasks_completed;
    }
    for (const PROGRAM_FINDING& p : r.daemons) {
        judge_program(r, p, "daemon");
        judge_stdin(r, *p.task, "daemon");
    }
    for (const PROGRAM_FINDING& p : r.tasks) {
        judge_program(r, p, "task");
        if (p.runs) judge_stdin(r, *p.task, "task");
    }
    r.initial_list_present = path_exists(INITIAL_FILE_LIST);
    if (!r.job.zip_file_name.empty()) select_output_files(r.job, r.selected);
}

const char* severity_word(FINDING_SEVERITY s) { return s == FINDING_SEVERITY::ERROR ? "error" : "warning"; }

// The findings the checker shows, in the order of the file (those with no place first), each kind at most
// XML_FINDINGS::KEPT_PER_KIND times; `more` counts the others by kind.
std::vector<XML_FINDING> shown_findings(const CHECK_RESULT& r, std::map<std::string, long long>& more)
{
    std::vector<XML_FINDING> shown;
    std::map<std::string, long long> count;
    for (const XML_FINDING& f : r.findings.list()) {
        if (f.severity == FINDING_SEVERITY::QUIET) continue;
        if (++count[f.kind] > XML_FINDINGS::KEPT_PER_KIND) {
            ++more[f.kind];
            continue;
        }
        shown.push_back(f);
    }
    for (const auto& dropped : r.findings.dropped()) more[dropped.first] += dropped.second;
    std::stable_sort(shown.begin(), shown.end(), [](const XML_FINDING& a, const XML_FINDING& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return shown;
}

int count_of(const std::vector<XML_FINDING>& shown, FINDING_SEVERITY s)
{
    return static_cast<int>(
        std::count_if(shown.begin(), shown.end(), [&](const XML_FINDING& f) { return f.severity == s; }));
}

int exit_status(const CHECK_RESULT& r)
{
    if (r.findings.any(FINDING_SEVERITY::ERROR) || !r.stop.empty()) return CHECK_ERRORS;
    if (r.findings.any(FINDING_SEVERITY::WARNING)) return CHECK_WARNINGS;
    return CHECK_CLEAN;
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

void print_program_table(std::string& out, const char* kind, size_t index, size_t count, const PROGRAM_FINDING& p,
                         bool confined)
{
    const TASK& t = *p.task;
    auto line = [&](const std::string& text) { out += text + "\n"; };
    line("\n" + std::string(kind) + " " + std::to_string(index + 1) + " of " + std::to_string(count) +
         (p.runs ? "" : " (completed: a restart skips it)"));
    std::string program = p.path.empty() ? t.application : p.path;
    if (program != t.application) program += " (logical name " + t.application + ")";
    if (t.application.empty()) program = "none";
    line("  program         " + program + ": " + p.state +
         (p.script_problem.empty() ? "" : " (a script: " + p.script_problem + ")"));
    line("  command line    " + p.command);
    line("  working dir     " + or_none(t.exec_dir, "the slot"));
    if (t.env_vars.empty()) {
        line("  environment     the supervisor's own");
    } else {
        for (size_t i = 0; i < t.env_vars.size(); ++i)
            line(std::string("  ") + (i == 0 ? "environment    " : "               ") + " " + t.env_vars[i]);
    }
    line("  stdin           " + (t.stdin_filename.empty() ? std::string("none") : stream_file(t.stdin_filename)));
    line("  stdout          " + (t.stdout_filename.empty() ? std::string("none") : stream_file(t.stdout_filename)));
    line("  stderr          " +
         (t.stderr_filename.empty() ? std::string("stderr.txt (the supervisor's)") : stream_file(t.stderr_filename)));
    if (!t.daemon) line("  weight          " + number_text(t.weight));
    line("  time limit      " + (t.time_limit > 0 ? number_text(t.time_limit) + " s" : std::string("none")));
    line("  fraction file   " + or_none(t.fraction_done_filename, "none"));
    line("  checkpoint file " + or_none(t.checkpoint_filename, "none"));
    line("  flags           " + flags_text(t));
    if (confined) {
        std::string loosened = t.network_allowed ? "network" : "";
        for (const std::string& folder : t.read_folders) loosened += (loosened.empty() ? "read " : ", read ") + folder;
        line("  loosened        " + or_none(loosened, "nothing"));
    }
}

// What a confined job gets on this machine, as the supervisor's start would tell it; empty for a job without.
std::string confinement_text(const CHECK_RESULT& r)
{
    if (r.load_result != 0 || !r.job.confined) return "";
    return confinement_story(platform::confinement_support(), confined_file_size_limit(r.init_data));
}

// The closing line: what the run would do, one line for each outcome.
std::string verdict_line(const CHECK_RESULT& r)
{
    if (!r.stop.empty()) {
        std::string at = r.file;
        if (r.stop_finding.line > 0)
            at += ":" + std::to_string(r.stop_finding.line) + ":" + std::to_string(r.stop_finding.column);
        return "would stop: at the error [" + r.stop_finding.kind + "] of " + at + ", with \"" + r.stop + "\"";
    }
    if (r.findings.any(FINDING_SEVERITY::ERROR)) return "would run with errors: the job is not read as it is written";
    if (r.findings.any(FINDING_SEVERITY::WARNING)) return "would run with warnings";
    return "would run";
}

std::string plain_text(const CHECK_RESULT& r, const std::string& slot)
{
    std::map<std::string, long long> more;
    const std::vector<XML_FINDING> shown = shown_findings(r, more);
    std::string out;
    for (const XML_FINDING& f : shown) {
        out += r.file;
        if (f.line > 0) out += ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
        out += std::string(": ") + severity_word(f.severity) + ": " + f.text + " [" + f.kind + "]\n";
    }
    for (const auto& m : more)
        out += r.file + ": note: " + std::to_string(m.second) + " more [" + m.first + "] not shown\n";
    if (r.load_result == E_FOPEN_FAILED) return out + "\n" + verdict_line(r) + "\n";

    out += (shown.empty() ? "" : "\n") + r.file + " of " + slot + "\n";
    out += "  " + std::to_string(count_of(shown, FINDING_SEVERITY::ERROR)) + " errors, " +
        std::to_string(count_of(shown, FINDING_SEVERITY::WARNING)) + " warnings\n";
    for (size_t i = 0; i < r.daemons.size(); ++i) print_program_table(out, "daemon", i, r.daemons.size(), r.daemons[i], r.job.confined);
    for (size_t i = 0; i < r.tasks.size(); ++i) print_program_table(out, "task", i, r.tasks.size(), r.tasks[i], r.job.confined);
    if (r.load_result == 0) {
        for (const std::string& name : r.job.unzip_list)
            out += "\ninput archive   " + name + ": " +
                (!path_exists(name.c_str())      ? "absent, nothing to unpack"
                     : r.refused_archives.count(name) ? "present, refused: the run stops there"
                                                      : "present, unpacked at the start") +
                "\n";
        if (!r.job.zip_file_name.empty()) {
            out += "\noutput archive  " + r.job.zip_file_name + "\n";
            for (const std::string& pattern : r.job.zip_pattern_texts)
                out += "  pattern         " + pattern + ": compiled\n";
            for (size_t i = 0; i < r.selected.size(); ++i)
                out +=
                    std::string("  ") + (i == 0 ? "selects now    " : "               ") + " " + r.selected[i] + "\n";
            if (r.selected.empty()) out += "  selects now     no file\n";
            if (!r.initial_list_present)
                out += "  (no initial_file_list yet: at the job's first start the files present then are recorded "
                       "and never packed)\n";
        }
    }
    if (!confinement_text(r).empty()) out += "\n" + confinement_text(r) + "\n";
    out += "\n" + verdict_line(r) + "\n";
    return out;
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
        ",\"stderr\":" + json_string(t.stderr_filename) + ",\"weight\":" + json_number(t.weight) +
        ",\"time_limit\":" + json_number(t.time_limit) +
        ",\"fraction_done_filename\":" + json_string(t.fraction_done_filename) +
        ",\"checkpoint_filename\":" + json_string(t.checkpoint_filename) +
        ",\"multi_process\":" + (t.multi_process ? "true" : "false") +
        ",\"append_cmdline_args\":" + (t.append_cmdline_args ? "true" : "false") +
        ",\"allow_network\":" + (t.network_allowed ? "true" : "false") + ",\"allow_read\":" + json_list(t.read_folders) +
        "}";
    return out;
}

std::string json_findings(const std::vector<XML_FINDING>& shown, const std::string& file)
{
    std::string out = "[";
    for (size_t i = 0; i < shown.size(); ++i) {
        const XML_FINDING& f = shown[i];
        out += std::string(i ? "," : "") + "{\"severity\":\"" + severity_word(f.severity) +
            "\",\"file\":" + json_string(file) + ",\"line\":" + std::to_string(f.line) +
            ",\"column\":" + std::to_string(f.column) + ",\"element\":" + json_string(f.element) +
            ",\"kind\":" + json_string(f.kind) + ",\"text\":" + json_string(f.text) + "}";
    }
    return out + "]";
}

std::string json_text(const CHECK_RESULT& r, const std::string& slot)
{
    std::map<std::string, long long> more;
    const std::vector<XML_FINDING> shown = shown_findings(r, more);
    std::string out = "{\"status\":" + std::to_string(exit_status(r)) + ",\"slot\":" + json_string(slot) +
        ",\"file\":" + json_string(r.file) + ",\"accepted\":" + (r.stop.empty() ? "true" : "false") +
        ",\"stop\":" + (r.stop.empty() ? "null" : json_string(r.stop)) +
        ",\"stop_kind\":" + (r.stop.empty() ? "null" : json_string(r.stop_finding.kind)) +
        ",\"verdict\":" + json_string(verdict_line(r)) +
        ",\"errors\":" + std::to_string(count_of(shown, FINDING_SEVERITY::ERROR)) +
        ",\"warnings\":" + std::to_string(count_of(shown, FINDING_SEVERITY::WARNING)) +
        ",\"findings\":" + json_findings(shown, r.file) + ",\"not_shown\":{";
    bool first = true;
    for (const auto& m : more) {
        out += (first ? "" : ",") + json_string(m.first) + ":" + std::to_string(m.second);
        first = false;
    }
    out += "},\"daemons\":[";
    for (size_t i = 0; i < r.daemons.size(); ++i) out += (i ? "," : "") + json_program(r.daemons[i]);
    out += "],\"tasks\":[";
    for (size_t i = 0; i < r.tasks.size(); ++i) out += (i ? "," : "") + json_program(r.tasks[i]);
    out += "],\"unzip_input\":" + json_list(r.load_result == 0 ? r.job.unzip_list : std::vector<std::string>{});
    out += ",\"zip_output\":";
    if (r.load_result != 0 || r.job.zip_file_name.empty()) {
        out += "null";
    } else {
        out += "{\"archive\":" + json_string(r.job.zip_file_name) + ",\"patterns\":" + json_list(r.job.zip_pattern_texts) +
            ",\"selected\":" + json_list(r.selected) +
            ",\"initial_file_list\":" + (r.initial_list_present ? "true" : "false") + "}";
    }
    const std::string confinement = confinement_text(r);
    out += ",\"confinement\":" + (confinement.empty() ? std::string("null") : json_string(confinement));
    return out + "}\n";
}

}  // namespace

std::string json_number(double v)
{
    // JSON has no word for infinity or NaN: such a value is shown as null.
    if (!(v == v) || v > 1.7976931348623157e308 || v < -1.7976931348623157e308) return "null";
    return number_text(v);
}

std::string check_usage_error(const std::string& message, bool json)
{
    if (json)
        return "{\"status\":" + std::to_string(CHECK_USAGE) + ",\"error\":" + json_string(message) +
            ",\"findings\":[]}\n";
    return "kalto_slot: " + message + "\n";
}

int check_job_text(const CHECK_OPTIONS& given, std::string& out)
{
    CHECK_OPTIONS options = given;
    std::error_code ec;
    std::string init_data;
    if (!options.init_data.empty()) {
        init_data = fs::absolute(options.init_data, ec).string();
        if (!fs::is_regular_file(init_data, ec)) {
            out = check_usage_error("no init data file " + options.init_data, options.json);
            return CHECK_USAGE;
        }
    }
    // The target is a slot directory, or a job file whose directory is the slot.
    std::string slot_dir = options.target.empty() ? "." : options.target;
    std::string job_file = "job.xml";
    bool named_file = false;
    if (!fs::exists(slot_dir, ec)) {
        out = check_usage_error("no such slot directory or job file: " + slot_dir, options.json);
        return CHECK_USAGE;
    }
    if (!fs::is_directory(slot_dir, ec)) {
        fs::path file(slot_dir);
        job_file = file.filename().string();
        slot_dir = file.has_parent_path() ? file.parent_path().string() : ".";
        named_file = true;
    }
    fs::current_path(slot_dir, ec);
    if (ec) {
        out = check_usage_error("cannot enter the slot directory " + slot_dir, options.json);
        return CHECK_USAGE;
    }
    std::string slot = fs::current_path(ec).generic_string();
    if (options.shown_file.empty())
        options.shown_file = named_file ? given.target
                                        : (options.target.empty() || options.target == "."
                                               ? std::string("job.xml")
                                               : (fs::path(options.target) / "job.xml").generic_string());
    CHECK_RESULT result;
    if (!options.nthreads.empty()) {
        char name[] = "kalto_supervisor";
        char option[] = "--nthreads";
        std::string value = options.nthreads;
        char* words[] = {name, option, &value[0], nullptr};
        read_thread_count_option(3, words, result.job);
    }
    // A job file named for itself is read as it is; the slot's job.xml goes through its logical name, as the
    // supervisor reads it.
    examine(options, named_file ? job_file : std::string(), init_data, result);
    out = options.json ? json_text(result, slot) : plain_text(result, slot);
    return exit_status(result);
}

int check_job(const CHECK_OPTIONS& options)
{
    std::string out;
    int status = check_job_text(options, out);
    std::fputs(out.c_str(), stdout);
    return status;
}
