// The job checker's examination: job.xml read by the supervisor's own reader into its own job record, with the
// reader's findings; each program found the way a launch finds it, each working directory and input archive judged
// the way the run would judge it; nothing is started or written.
#include "check_examine.h"

#include "client_data/init_data_parse.h"
#include "platform/files.h"
#include "supervisor/archives.h"
#include "supervisor/run.h"
#include "support/file_helpers.h"
#include "support/slot_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Fills the CHECK_RESULT from which the report and the exit status are made, without running the
// job. examine reads the job, then the init data, then judges archives, progress file, daemons and
// tasks in the order a run would meet them. That order carries meaning: add lists a finding, while
// add_stop also keeps the first message as the point where the run would end. judge_archives must
// come before the programs are looked up, since they may be found among its archive_entries.
// Relative names are taken from the current directory, which has to be the slot.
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
    // The finding above is listed in any case; just the first stop is kept. A non-empty message is
    // what marks the stop as taken, so callers must not pass an empty one.
    if (!r.stop.empty()) return;
    r.stop = std::move(message);
    r.stop_finding.kind = kind;
    r.stop_finding.line = place.line;
    r.stop_finding.column = place.column;
}

// The place of a task's element, or of the task itself when the element is not written.
TASK::PLACE place_of(const TASK& t, TASK::PLACE element) { return element.line > 0 ? element : t.element_place; }

// Returns false, with init_data untouched, when the file cannot be opened. examine ignores the
// result, and the record then keeps its initial values.
bool read_init_data(const std::string& path, APP_INIT_DATA& init_data)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    parse_init_data_file(file, init_data);
    std::fclose(file);
    return true;
}

// Brings a name to the form in which archive entries are stored and looked up: ".\bin\app" becomes
// "./bin/app" and then "bin/app". Both sides of a comparison must pass through here, or equal
// files would not match. A bare "./" stays as it is because of the length test.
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

// Finds the program of a daemon or task without starting it, checking name length, presence,
// executability and script line in turn. judge_program compares state word by word, so a new state
// needs a branch there. The finding points at the given task, so the job's lists must not change
// while findings are in use.
PROGRAM_FINDING find_program(const CHECK_RESULT& r, const TASK& task)
{
    PROGRAM_FINDING finding;
    finding.task = &task;
    if (!task_program_path(task.application, r.init_data.project_dir, finding.path)) {
        finding.state = "name too long";
        finding.path.clear();
        return finding;
    }
    // Composed before the file is looked for, so the finding for a missing program still shows its
    // command.
    finding.command = task_command_line(finding.path, task.command_line);
    if (task.application.empty()) {
        finding.state = "no <application>";
    } else if (!path_exists(finding.path.c_str())) {
        // A file absent from the slot but listed in an input archive counts as arriving with the
        // unpacking. Its executable mode and script line are then not examined.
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
    // Tasks that the progress file counts as completed stay in the result but are not judged.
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
    // The states let through are those with a program file, present or expected from an archive.
    // For them the working directory is the next thing that can stop the launch; the others have
    // already been given their stop.
    if (p.state != "ok" && p.state != "not executable" && p.state != "interpreter fails" &&
        p.state != "from an input archive")
        return;
    if (!t.exec_dir.empty()) {
        const std::string dir = entry_key(t.exec_dir);
        const bool made_by_archive =
            std::any_of(r.archive_entries.begin(), r.archive_entries.end(), [&](const std::string& entry) {
                // An archive need not have an entry for the directory itself. For "data", the
                // entry "data/in.txt" is enough, while "database/x" does not count, because the
                // slash is part of the comparison.
                return entry.compare(0, dir.size() + 1, dir + "/") == 0 || entry == dir;
            });
        std::error_code ec;
        if (!fs::is_directory(fs::u8path(t.exec_dir), ec) && !made_by_archive)
            add_stop(r, "exec-dir-missing",
                     "the working directory " + t.exec_dir + " of this " + kind_name +
                         " does not exist in the slot: the " + kind_name + " cannot be started",
                     place_of(t, t.exec_dir_place), "job_desc/task/exec_dir", "can't run app");
    }
    // Follows the check of the working directory: when both are wrong, the directory is the stop
    // and this is just one more finding.
    if (p.state == "not executable")
        add_stop(r, "program-not-executable",
                 "the program " + named + " of this " + kind_name + " is not an executable file", at, where,
                 "can't run app");
    if (p.state == "interpreter fails") {
        // The case is told from the words in script_problem, here and in the choice of kind below.
        // Whoever rewords the messages of script_line_problem must change these searches too.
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

// Warns when the file for standard input is neither in the slot nor in an input archive, trying
// both the resolved name and the name as written. It is no stop, because the launch goes on
// without the file.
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
    // A running total across the archives. Each judgement starts from the bytes of the accepted
    // ones before it and returns the new sum, so an archive is judged on top of its predecessors.
    // A refused one adds nothing.
    std::uint64_t unpacked = 0;
    for (const std::string& name : r.job.unzip_list) {
        // The presence test uses the name as written, the listing the resolved one. An archive
        // that is not there is passed over without a finding.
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
            // The names are taken from a refused archive as well, so the programs and inputs it
            // holds are not reported missing on top of the refusal.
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

}  // namespace

// Runs the whole examination and leaves early if the job cannot be read or is refused. An empty
// job_file stands for the slot's own job.xml, an empty init_data for the default file. A thread
// count from the command line must already be in r.job when this is called.
void examine(const CHECK_OPTIONS& options, const std::string& job_file, const std::string& init_data, CHECK_RESULT& r)
{
    r.file = options.shown_file;
    r.load_result = read_job_description(r.job, r.findings, job_file.empty() ? nullptr : job_file.c_str());
    // As in the supervisor, the client's project directory arrives only after job.xml has been read: it serves
    // the program names, while the macros of the other values have already become ".".
    read_init_data(init_data.empty() ? INIT_DATA_FILE : init_data, r.init_data);
    if (!options.nthreads.empty()) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older value would
        // be mistaken for a range error.
        errno = 0;
        std::strtol(options.nthreads.c_str(), &end, 10);
        // end marks where the number stops: "8" reaches the terminator, "8x" stops at the x and
        // gets the warning, and so does a number too large for a long.
        if (*end != '\0' || errno != 0 || options.nthreads.empty())
            add(r, FINDING_SEVERITY::WARNING, "nthreads-not-a-number",
                "--nthreads " + options.nthreads + " is not a whole number: $NTHREADS becomes " +
                    std::to_string(r.job.thread_count));
    }
    if (r.job.refusal != JOB_REFUSAL::NONE) {
        for (const XML_FINDING& f : r.findings.list()) {
            if (f.kind != "rejected-pattern" && f.kind != "name-not-utf8") continue;
            // Takes the first finding with a log text and passes over the rest. A log without a
            // line break is used whole, since npos + 1 is 0.
            if (f.log.empty() || !r.stop.empty()) continue;
            // A pattern's lines are the engine's and then the supervisor's own: the stop is the last one.
            r.stop = f.log.substr(f.log.rfind('\n') + 1);
            r.stop_finding = f;
        }
        return;
    }
    if (r.load_result != 0) {
        r.stop = "can't parse job file: " + std::to_string(r.load_result);
        // The stop message comes from the reader's result; the first finding of severity ERROR
        // supplies its place, and warnings before it are passed over.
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
    // Equality is allowed: with 3 tasks, a count of 3 means that none is left to run, while 4
    // cannot belong to this job.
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
        // With 2 tasks completed out of 3, indexes 0 and 1 are marked as not running and index 2
        // as running. The count has no effect on daemons.
        r.tasks.back().runs = static_cast<std::int32_t>(i) >= r.tasks_completed;
    }
    for (const PROGRAM_FINDING& p : r.daemons) {
        judge_program(r, p, "daemon");
        judge_stdin(r, *p.task, "daemon");
    }
    for (const PROGRAM_FINDING& p : r.tasks) {
        judge_program(r, p, "task");
        // judge_program tests runs itself, but judge_stdin gets the bare task and cannot, so the
        // test stands here.
        if (p.runs) judge_stdin(r, *p.task, "task");
    }
    r.initial_list_present = path_exists(INITIAL_FILE_LIST);
    if (!r.job.zip_file_name.empty()) select_output_files(r.job, r.selected);
}

// Gives the status for the worst thing found: an error or a stop comes before warnings. The stop
// is tested by itself because examine can set it from the reader's result without adding a
// finding.
int exit_status(const CHECK_RESULT& r)
{
    if (r.findings.any(FINDING_SEVERITY::ERROR) || !r.stop.empty()) return CHECK_ERRORS;
    if (r.findings.any(FINDING_SEVERITY::WARNING)) return CHECK_WARNINGS;
    return CHECK_CLEAN;
}
