// Reading job.xml: the document's top level and the task elements, into the job record, with what the reading
// finds wrong beside it.
#include "supervisor/job.h"

#include "platform/errors.h"
#include "supervisor/ending.h"
#include "supervisor/job_findings.h"
#include "support/file_helpers.h"
#include "support/logical_names.h"
#include "support/log.h"
#include "support/text.h"
#include "support/xml.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace {

const std::vector<const char*> TASK_ELEMENTS = {
    "application",
    "exec_dir",
    "setenv",
    "stdin_filename",
    "stdout_filename",
    "stderr_filename",
    "command_line",
    "checkpoint_filename",
    "fraction_done_filename",
    "weight",
    "daemon",
    "multi_process",
    "append_cmdline_args",
    "time_limit",
    "allow_network",
    "allow_read",
};
const std::vector<const char*> JOB_MACROS = {"$PROJECT_DIR", "$NTHREADS"};

// The loops compare and print at most this much of an item, whatever the reader keeps.
void cut_item(XML_READER& reader) { reader.item_text[JOB_ITEM_CUT] = '\0'; }

// Reads a macro-expanded text element into `out`; false when the tag is not `name` or the element is malformed.
// The text is read whole, so that a value longer than its buffer, as read or as expanded, is cut at the limit
// with a message instead of being lost.
bool match_expanded(XML_READER& reader, const char* name, std::string& out)
{
    std::string value;
    if (!reader.match_string(name, value)) return false;
    report_unknown_macros(reader, name, value, JOB_MACROS);
    char text[JOB_TEXT_SIZE];
    bool cut = text_copy(text, value.c_str(), sizeof text) >= sizeof text;
    if (expand_job_macros(text) != 0) cut = true;
    if (cut) {
        char log[128];
        std::snprintf(log, sizeof log, "TASK::parse(): %s cut to %d characters", name, JOB_TEXT_SIZE - 1);
        job_finding(reader, FINDING_SEVERITY::WARNING, "value-cut",
                    std::string("<") + name + "> is longer than " + std::to_string(JOB_TEXT_SIZE - 1) +
                        " characters (after its macros): only the first " + std::to_string(JOB_TEXT_SIZE - 1) +
                        " are used",
                    "TASK::parse(): cut to", log);
    }
    out = text;
    return true;
}

// `element`, after the name check of its value.
const char* named(const XML_READER& reader, const char* element, const std::string& value)
{
    name_is_usable(reader, element, value);
    return element;
}

// Offers the tag just read to the task's elements in their fixed order; the name of the one that consumed it, or
// null.
const char* read_task_element(XML_READER& reader, TASK& task)
{
    std::string env_entry;
    if (reader.match_string("application", task.application)) {
        report_unknown_macros(reader, "application", task.application, {"$PROJECT_DIR"});
        name_is_usable(reader, "application", task.application);
        return "application";
    }
    if (match_expanded(reader, "exec_dir", task.exec_dir)) return named(reader, "exec_dir", task.exec_dir);
    if (match_expanded(reader, "setenv", env_entry)) {
        name_is_usable(reader, "setenv", env_entry);
        if (env_entry.find('=') == std::string::npos)
            value_finding(reader, "setenv-without-equals",
                          "<setenv>" + env_entry + "</setenv> has no '=': an entry is written name=value");
        task.env_vars.push_back(env_entry);
        return "setenv";
    }
    if (reader.match_string("stdin_filename", task.stdin_filename))
        return named(reader, "stdin_filename", task.stdin_filename);
    if (reader.match_string("stdout_filename", task.stdout_filename))
        return named(reader, "stdout_filename", task.stdout_filename);
    if (reader.match_string("stderr_filename", task.stderr_filename))
        return named(reader, "stderr_filename", task.stderr_filename);
    if (match_expanded(reader, "command_line", task.command_line))
        return named(reader, "command_line", task.command_line);
    if (reader.match_string("checkpoint_filename", task.checkpoint_filename))
        return named(reader, "checkpoint_filename", task.checkpoint_filename);
    if (reader.match_string("fraction_done_filename", task.fraction_done_filename))
        return named(reader, "fraction_done_filename", task.fraction_done_filename);
    if (reader.match_double("weight", task.weight)) {
        if (!std::isfinite(task.weight))
            value_finding(reader, "number-out-of-range",
                          "<weight> is not a finite number: the job's fraction done cannot be counted with it");
        else if (task.weight < 0)
            value_finding(reader, "negative-number",
                          "<weight> is negative: a task's share of the job's progress is 0 or more");
        return "weight";
    }
    if (reader.match_bool("daemon", task.daemon)) return "daemon";
    if (reader.match_bool("multi_process", task.multi_process)) return "multi_process";
    if (reader.match_bool("append_cmdline_args", task.append_cmdline_args)) return "append_cmdline_args";
    if (reader.match_double("time_limit", task.time_limit)) {
        // Below zero a limit would stop the task at once and count that as a good end: it means no limit.
        if (task.time_limit < 0) {
            value_finding(reader, "negative-number", "<time_limit> is negative: it counts as no limit");
            task.time_limit = 0;
        }
        return "time_limit";
    }
    if (reader.match_bool("allow_network", task.network_allowed)) {
        return "allow_network";
    }
    std::string folder;
    if (match_expanded(reader, "allow_read", folder)) {
        // A relative folder would be read from wherever the task happens to stand; none is taken.
        if (folder.empty() || folder[0] != '/') {
            job_finding(reader, FINDING_SEVERITY::WARNING, "relative-folder",
                        "<allow_read>" + folder + "</allow_read> is not an absolute path: the task is not given it",
                        "TASK::parse(): allow_read not absolute",
                        "TASK::parse(): allow_read not absolute, left out: " + folder);
        } else {
            task.read_folders.push_back(folder);
        }
        return "allow_read";
    }
    return nullptr;
}

// What a task's elements would loosen means nothing in a job that is not confined: the task may do all of it
// anyway, which the project may not know.
void report_unused_loosening(XML_FINDINGS& findings)
{
    for (const std::vector<TASK>* list : {&job.daemon_list, &job.task_list}) {
        for (const TASK& task : *list) {
            if (task.loosening_place.line == 0) continue;
            XML_FINDING f;
            f.severity = FINDING_SEVERITY::WARNING;
            f.line = task.loosening_place.line;
            f.column = task.loosening_place.column;
            f.element = "job_desc/task";
            f.kind = "not-confined";
            f.text = "<allow_network> and <allow_read> loosen a confinement the job does not ask for (no <confine/>): "
                     "the task may do all of it anyway";
            findings.add(std::move(f));
        }
    }
}

}  // namespace

int TASK::parse(XML_READER& reader)
{
    *this = TASK();
    element_place = {reader.item_line(), reader.item_column()};
    JOB_LEVEL level{"task", TASK_ELEMENTS, {}};
    std::map<std::string, int> seen;  // the line of each element given so far
    const int start_line = reader.item_line();
    for (;;) {
        if (reader.read_item() == XML_STOP) return E_XML_SYNTAX;
        cut_item(reader);
        const char* item = reader.item_text;
        if (!reader.item_is_tag) {
            report_stray_item(reader, level, TASK_UNEXPECTED_TEXT,
                              std::string("TASK::parse(): unexpected text ") + item);
            continue;
        }
        if (std::strcmp(item, "/task") == 0) return 0;
        if (!level.unknown.empty()) {
            // Inside an element that no one reads, the task's own elements are still taken, as they always were.
            if (item[0] == '/') {
                report_stray_item(reader, level, nullptr, "");
                continue;
            }
        }
        const int line = reader.item_line();
        const char* name = read_task_element(reader, *this);
        if (name) {
            const PLACE place{reader.tag_line(), reader.tag_column()};
            if (std::strcmp(name, "application") == 0) application_place = place;
            if (std::strcmp(name, "exec_dir") == 0) exec_dir_place = place;
            if (std::strcmp(name, "stdin_filename") == 0) stdin_place = place;
            const bool loosens = std::strcmp(name, "allow_network") == 0 || std::strcmp(name, "allow_read") == 0;
            if (loosens && loosening_place.line == 0) loosening_place = place;
            auto earlier = seen.find(name);
            if (earlier != seen.end() && std::strcmp(name, "setenv") != 0 && std::strcmp(name, "allow_read") != 0) {
                std::string text = std::string("<") + name + "> is given again in this task (first on line " +
                    std::to_string(earlier->second) + "): the later value replaces the earlier";
                if (std::strcmp(name, "application") == 0)
                    text += "; two programs in one task are the mark of a missing </task> before line " +
                        std::to_string(line);
                XML_FINDING f;
                f.kind = "repeated-element";
                f.text = std::move(text);
                f.line = place.line;
                f.column = place.column;
                reader.add_finding(std::move(f));
            } else {
                seen.emplace(name, line);
            }
            continue;
        }
        if (std::strcmp(item, "task") == 0) {
            // The reader passes over the tag, so the next task's elements land in this one.
            job_finding(reader, FINDING_SEVERITY::WARNING, "task-in-task",
                        "<task> inside the <task> of line " + std::to_string(start_line) +
                            ": a </task> is missing before it, and the two are read as one task");
            continue;
        }
        bool known = false;
        for (const char* element : TASK_ELEMENTS) known = known || std::strcmp(item, element) == 0;
        // A known element whose value could not be taken has had its finding from the reader; its end tag, and
        // the end tags of an unknown element, are passed over quietly.
        if (known || item[0] == '/') continue;
        report_stray_item(reader, level, nullptr, "");
    }
}

int read_job_description(XML_FINDINGS& findings, const char* file_name)
{
    char path[1024];
    if (file_name)
        text_copy(path, file_name, sizeof path);
    else
        resolve_logical_name("job.xml", path, sizeof path);
    FILE* file = kalto_open_regular(path, platform::READ_AS::TEXT, platform::LINKS::FOLLOW);
    if (file == nullptr) {
        XML_FINDING f;
        f.severity = FINDING_SEVERITY::ERROR;
        f.kind = "no-job-file";
        f.text = std::string("cannot open ") + path + ": there is no job to run";
        f.log = std::string("can't open job file ") + path;
        f.log_kind = "can't open job file";
        findings.add(std::move(f));
        return E_FOPEN_FAILED;
    }
    TEXT_SOURCE source;
    source.use_file(file);
    if (source.skip_byte_order_mark()) {
        XML_FINDING f;
        f.severity = FINDING_SEVERITY::WARNING;
        f.line = 1;
        f.column = 1;
        f.kind = "byte-order-mark";
        f.text = "the file begins with a UTF-8 byte-order mark: it is passed over, and the document is read after it";
        findings.add(std::move(f));
    }
    XML_READER reader(source);
    reader.findings = &findings;
    JOB_LEVEL level{"job_desc", {"task", "unzip_input", "zip_output", "confine"}, {}};
    int result = E_XML_SYNTAX;
    int first_output_line = 0;
    int first_output_column = 0;
    if (reader.expect_root("job_desc")) {
        while (reader.read_item() == XML_ITEM) {
            cut_item(reader);
            const char* item = reader.item_text;
            if (!reader.item_is_tag) {
                report_stray_item(reader, level, UNEXPECTED_TEXT, std::string("unexpected text in job.xml: ") + item);
            } else if (std::strcmp(item, "/job_desc") == 0) {
                result = 0;
                break;
            } else if (std::strcmp(item, "task") == 0) {
                TASK task;
                if (task.parse(reader) == 0) (task.daemon ? job.daemon_list : job.task_list).push_back(std::move(task));
            } else if (std::strcmp(item, "unzip_input") == 0) {
                read_unzip_input(reader);
            } else if (reader.match_bool("confine", job.confined)) {
            } else if (std::strcmp(item, "zip_output") == 0) {
                if (first_output_line == 0) {
                    first_output_line = reader.item_line();
                    first_output_column = reader.item_column();
                }
                if (read_zip_output(reader) == JOB_PATTERN_REJECTED) {
                    result = JOB_PATTERN_REJECTED;
                    break;
                }
            } else {
                report_stray_item(reader, level, UNEXPECTED_TAG, std::string("unexpected tag in job.xml: ") + item);
            }
        }
    }
    // The reading stops at a NUL byte as at the end of the file; the finding names the byte, which the findings of
    // what it left open do not.
    if (result == E_XML_SYNTAX && source.ended_at_nul()) {
        XML_FINDING f;
        f.severity = FINDING_SEVERITY::ERROR;
        f.line = source.line();
        f.column = source.column() + 1;
        f.kind = "nul-byte";
        f.text = "a NUL byte stands here: the reading ends at it, as at the end of the file";
        findings.add(std::move(f));
    }
    std::fclose(file);
    if (result == 0 && first_output_line != 0 && job.zip_file_name.empty()) {
        XML_FINDING f;
        f.severity = FINDING_SEVERITY::WARNING;
        f.line = first_output_line;
        f.column = first_output_column;
        f.element = "job_desc/zip_output";
        f.kind = "output-dropped";
        f.text = job.zip_patterns.empty()
            ? "<zip_output> has no <zipfilename>: no output archive is made"
            : "<zip_output> has no <zipfilename>: no output archive is made, and its patterns select nothing";
        findings.add(std::move(f));
    }
    if (result == 0 && !job.confined) report_unused_loosening(findings);
    // A name the system cannot take stops the job before anything runs, as a rejected pattern does.
    if (result == 0) {
        for (const XML_FINDING& f : findings.list())
            if (f.kind == "name-not-utf8" && f.severity == FINDING_SEVERITY::ERROR) result = JOB_NAME_REFUSED;
    }
    // A document that stopped short always says where, even when the reader saw nothing else wrong.
    if (result == E_XML_SYNTAX && !findings.any(FINDING_SEVERITY::ERROR)) {
        XML_FINDING f;
        f.severity = FINDING_SEVERITY::ERROR;
        f.line = source.line();
        f.column = source.column() + 1;
        f.kind = "ends-early";
        f.text = "the file ends before </job_desc>";
        findings.add(std::move(f));
    }
    return result;
}

void print_job_messages(const XML_FINDINGS& findings)
{
    for (const XML_FINDING& f : findings.list()) {
        if (f.log.empty()) continue;
        if (f.log_raw)
            log_bare_line("%s\n", f.log.c_str());
        else
            log_line("%s\n", f.log.c_str());
    }
    // One line for each kind of message of which only the first were printed, so a job.xml of a million stray
    // tags costs a hundred lines of stderr.txt, not a million.
    for (const auto& dropped : findings.dropped_logs())
        log_line("%lld more lines of \"%s\" not shown\n", dropped.second, dropped.first.c_str());
}

int load_job_description()
{
    XML_FINDINGS findings;
    int result = read_job_description(findings);
    print_job_messages(findings);
    return result;
}
