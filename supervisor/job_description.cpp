// Reading job.xml: the document's top level and the task elements, into the job record, with what the reading
// finds wrong beside it.
#include "supervisor/job.h"

#include "platform/errors.h"
#include "supervisor/ending.h"
#include "supervisor/job_findings.h"
#include "support/file_helpers.h"
#include "support/logical_names.h"
#include "support/log.h"
#include "support/slot_files.h"
#include "support/text.h"
#include "support/xml.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace {

const std::vector<const char*> MACRO_NAMES = {"$PROJECT_DIR", "$NTHREADS"};

// The loops compare and print at most this much of an item, whatever the reader keeps.
void cut_item(XML_READER& reader) { reader.item_text[JOB_ITEM_CUT] = '\0'; }

// Reads a macro-expanded text element into `out`; false when the tag is not `name` or the element is malformed.
// The text is read whole, so that a value longer than its buffer, as read or as expanded, is cut at the limit
// with a message instead of being lost.
bool match_expanded(XML_READER& reader, const char* name, std::string& out, const JOB_MACROS& macros)
{
    std::string value;
    if (!reader.match_string(name, value)) return false;
    report_unknown_macros(reader, name, value, MACRO_NAMES);
    char text[JOB_TEXT_SIZE];
    bool cut = text_copy(text, value.c_str(), sizeof text) >= sizeof text;
    if (expand_job_macros(text, macros) != 0) cut = true;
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

// One element of <task>: its name, how its value is read into the task (false when the tag is not this element
// or its value is malformed), and what the reading keeps of where it stands.
struct TASK_ELEMENT {
    const char* name;
    bool (*read)(XML_READER& reader, const char* name, TASK& task, const JOB_MACROS& macros);
    TASK::PLACE TASK::*place;  // where the last of it stands, for the checker's findings; null: not kept
    bool repeats;              // each one adds to the task, so a second is no repetition
    bool loosens;              // it loosens the job's confinement
};

// A name, path or command line element: the value, then its name check.
template <std::string TASK::*FIELD>
bool read_name(XML_READER& reader, const char* name, TASK& task, const JOB_MACROS&)
{
    if (!reader.match_string(name, task.*FIELD)) return false;
    name_is_usable(reader, name, task.*FIELD);
    return true;
}

// The same for an element whose value's macros are expanded.
template <std::string TASK::*FIELD>
bool read_expanded_name(XML_READER& reader, const char* name, TASK& task, const JOB_MACROS& macros)
{
    if (!match_expanded(reader, name, task.*FIELD, macros)) return false;
    name_is_usable(reader, name, task.*FIELD);
    return true;
}

template <bool TASK::*FIELD>
bool read_flag(XML_READER& reader, const char* name, TASK& task, const JOB_MACROS&)
{
    return reader.match_bool(name, task.*FIELD);
}

// The elements of <task> in the order a tag is offered to them: the one list of their names, which the findings'
// advice shares (task_element_names).
const TASK_ELEMENT TASK_ELEMENTS[] = {
    {"application",
     [](XML_READER& reader, const char* name, TASK& task, const JOB_MACROS&) {
         if (!reader.match_string(name, task.application)) return false;
         report_unknown_macros(reader, name, task.application, {"$PROJECT_DIR"});
         name_is_usable(reader, name, task.application);
         return true;
     },
     &TASK::application_place, false, false},
    {"exec_dir", read_expanded_name<&TASK::exec_dir>, &TASK::exec_dir_place, false, false},
    {"setenv",
     [](XML_READER& reader, const char* name, TASK& task, const JOB_MACROS& macros) {
         std::string env_entry;
         if (!match_expanded(reader, name, env_entry, macros)) return false;
         name_is_usable(reader, name, env_entry);
         if (env_entry.find('=') == std::string::npos)
             value_finding(reader, "setenv-without-equals",
                           "<setenv>" + env_entry + "</setenv> has no '=': an entry is written name=value");
         task.env_vars.push_back(env_entry);
         return true;
     },
     nullptr, true, false},
    {"stdin_filename", read_name<&TASK::stdin_filename>, &TASK::stdin_place, false, false},
    {"stdout_filename", read_name<&TASK::stdout_filename>, nullptr, false, false},
    {"stderr_filename", read_name<&TASK::stderr_filename>, nullptr, false, false},
    {"command_line", read_expanded_name<&TASK::command_line>, nullptr, false, false},
    {"checkpoint_filename", read_name<&TASK::checkpoint_filename>, nullptr, false, false},
    {"fraction_done_filename", read_name<&TASK::fraction_done_filename>, nullptr, false, false},
    {"weight",
     [](XML_READER& reader, const char* name, TASK& task, const JOB_MACROS&) {
         if (!reader.match_double(name, task.weight)) return false;
         if (!std::isfinite(task.weight))
             value_finding(reader, "number-out-of-range",
                           "<weight> is not a finite number: the job's fraction done cannot be counted with it");
         else if (task.weight < 0)
             value_finding(reader, "negative-number",
                           "<weight> is negative: a task's share of the job's progress is 0 or more");
         return true;
     },
     nullptr, false, false},
    {"daemon", read_flag<&TASK::daemon>, nullptr, false, false},
    {"multi_process", read_flag<&TASK::multi_process>, nullptr, false, false},
    {"append_cmdline_args", read_flag<&TASK::append_cmdline_args>, nullptr, false, false},
    {"time_limit",
     [](XML_READER& reader, const char* name, TASK& task, const JOB_MACROS&) {
         if (!reader.match_double(name, task.time_limit)) return false;
         // Below zero a limit would stop the task at once and count that as a good end: it means no limit.
         if (task.time_limit < 0) {
             value_finding(reader, "negative-number", "<time_limit> is negative: it counts as no limit");
             task.time_limit = 0;
         }
         return true;
     },
     nullptr, false, false},
    {"allow_network", read_flag<&TASK::network_allowed>, nullptr, false, true},
    {"allow_read",
     [](XML_READER& reader, const char* name, TASK& task, const JOB_MACROS& macros) {
         std::string folder;
         if (!match_expanded(reader, name, folder, macros)) return false;
         // A relative folder would be read from wherever the task happens to stand; none is taken.
         if (folder.empty() || folder[0] != '/') {
             job_finding(reader, FINDING_SEVERITY::WARNING, "relative-folder",
                         "<allow_read>" + folder + "</allow_read> is not an absolute path: the task is not given it",
                         "TASK::parse(): allow_read not absolute",
                         "TASK::parse(): allow_read not absolute, left out: " + folder);
         } else {
             task.read_folders.push_back(folder);
         }
         return true;
     },
     nullptr, true, true},
};

// Offers the tag just read to the task's elements in their fixed order; the one that consumed it, or null.
const TASK_ELEMENT* read_task_element(XML_READER& reader, TASK& task, const JOB_MACROS& macros)
{
    for (const TASK_ELEMENT& element : TASK_ELEMENTS)
        if (element.read(reader, element.name, task, macros)) return &element;
    return nullptr;
}

// What a task's elements would loosen means nothing in a job that is not confined: the task may do all of it
// anyway, which the project may not know.
void report_unused_loosening(const JOB_RECORD& job, XML_FINDINGS& findings)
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

const std::vector<const char*>& task_element_names()
{
    static const std::vector<const char*> names = [] {
        std::vector<const char*> list;
        for (const TASK_ELEMENT& element : TASK_ELEMENTS) list.push_back(element.name);
        return list;
    }();
    return names;
}

int TASK::parse(XML_READER& reader)
{
    JOB_MACROS macros;
    macros.thread_count = running_job().thread_count;
    return parse(reader, macros);
}

int TASK::parse(XML_READER& reader, const JOB_MACROS& macros)
{
    *this = TASK();
    element_place = {reader.item_line(), reader.item_column()};
    JOB_LEVEL level{"task", task_element_names(), {}};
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
        if (const TASK_ELEMENT* element = read_task_element(reader, *this, macros)) {
            const char* name = element->name;
            const PLACE place{reader.tag_line(), reader.tag_column()};
            if (element->place) this->*element->place = place;
            if (element->loosens && loosening_place.line == 0) loosening_place = place;
            auto earlier = seen.find(name);
            if (earlier != seen.end() && !element->repeats) {
                std::string text = std::string("<") + name + "> is given again in this task (first on line " +
                    std::to_string(earlier->second) + "): the later value replaces the earlier";
                if (element->place == &TASK::application_place)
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
        for (const TASK_ELEMENT& element : TASK_ELEMENTS) known = known || std::strcmp(item, element.name) == 0;
        // A known element whose value could not be taken has had its finding from the reader; its end tag, and
        // the end tags of an unknown element, are passed over quietly.
        if (known || item[0] == '/') continue;
        report_stray_item(reader, level, nullptr, "");
    }
}

int read_job_description(JOB_RECORD& job, XML_FINDINGS& findings, const char* file_name, const char* project_dir)
{
    job.refusal = JOB_REFUSAL::NONE;
    char path[1024];
    if (file_name)
        text_copy(path, file_name, sizeof path);
    else
        resolve_logical_name(JOB_FILE, path, sizeof path);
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
    JOB_MACROS macros;
    macros.project_dir = project_dir ? project_dir : "";
    macros.thread_count = job.thread_count;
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
                if (task.parse(reader, macros) == 0) (task.daemon ? job.daemon_list : job.task_list).push_back(std::move(task));
            } else if (std::strcmp(item, "unzip_input") == 0) {
                read_unzip_input(reader, job);
            } else if (reader.match_bool("confine", job.confined)) {
            } else if (std::strcmp(item, "zip_output") == 0) {
                if (first_output_line == 0) {
                    first_output_line = reader.item_line();
                    first_output_column = reader.item_column();
                }
                read_zip_output(reader, job);
                if (job.refusal != JOB_REFUSAL::NONE) break;
            } else {
                report_stray_item(reader, level, UNEXPECTED_TAG, std::string("unexpected tag in job.xml: ") + item);
            }
        }
    }
    // The reading stops at a NUL byte as at the end of the file; the finding names the byte, which the findings of
    // what it left open do not.
    if (result == E_XML_SYNTAX && job.refusal == JOB_REFUSAL::NONE && source.ended_at_nul()) {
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
    if (result == 0 && !job.confined) report_unused_loosening(job, findings);
    // A name the system cannot take stops the job before anything runs, as a rejected pattern does.
    if (result == 0) {
        for (const XML_FINDING& f : findings.list())
            if (f.kind == "name-not-utf8" && f.severity == FINDING_SEVERITY::ERROR) job.refusal = JOB_REFUSAL::NAME_REFUSED;
    }
    // A document that stopped short always says where, even when the reader saw nothing else wrong.
    if (result == E_XML_SYNTAX && job.refusal == JOB_REFUSAL::NONE && !findings.any(FINDING_SEVERITY::ERROR)) {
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

int load_job_description(JOB_RECORD& job, const char* project_dir)
{
    XML_FINDINGS findings;
    int result = read_job_description(job, findings, nullptr, project_dir);
    print_job_messages(findings);
    return result;
}

int load_job_description() { return load_job_description(running_job()); }
