// Reading job.xml: the document's top level and the task elements, into the job record.
#include "supervisor/task.h"

#include "supervisor/ending.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"
#include "support/xml.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The loops compare and print at most this much of an item, whatever the reader keeps.
void cut_item(XML_READER& reader) { reader.item_text[JOB_ITEM_CUT] = '\0'; }

// Reads a macro-expanded text element into `out`; false when the tag is not `name` or the element is malformed.
// The text is read whole, so that a value longer than its buffer, as read or as expanded, is cut at the limit
// with a message instead of being lost.
bool match_expanded(XML_READER& reader, const char* name, std::string& out)
{
    std::string value;
    if (!reader.match_string(name, value)) return false;
    char text[JOB_TEXT_SIZE];
    bool cut = text_copy(text, value.c_str(), sizeof text) >= sizeof text;
    if (expand_job_macros(text) != 0) cut = true;
    if (cut) log_line("TASK::parse(): %s cut to %d characters\n", name, JOB_TEXT_SIZE - 1);
    out = text;
    return true;
}

// Offers the tag just read to the task's elements in their fixed order; true when one consumed it.
bool read_task_element(XML_READER& reader, TASK& task)
{
    std::string env_entry;
    if (reader.match_string("application", task.application)) return true;
    if (match_expanded(reader, "exec_dir", task.exec_dir)) return true;
    if (match_expanded(reader, "setenv", env_entry)) {
        task.env_vars.push_back(env_entry);
        return true;
    }
    if (reader.match_string("stdin_filename", task.stdin_filename)) return true;
    if (reader.match_string("stdout_filename", task.stdout_filename)) return true;
    if (reader.match_string("stderr_filename", task.stderr_filename)) return true;
    if (match_expanded(reader, "command_line", task.command_line)) return true;
    if (reader.match_string("checkpoint_filename", task.checkpoint_filename)) return true;
    if (reader.match_string("fraction_done_filename", task.fraction_done_filename)) return true;
    if (reader.match_double("weight", task.weight)) return true;
    if (reader.match_bool("daemon", task.daemon)) return true;
    if (reader.match_bool("multi_process", task.multi_process)) return true;
    if (reader.match_bool("append_cmdline_args", task.append_cmdline_args)) return true;
    if (reader.match_double("time_limit", task.time_limit)) return true;
    return false;
}

}  // namespace

int TASK::parse(XML_READER& reader)
{
    *this = TASK();
    for (;;) {
        if (reader.read_item() == XML_STOP) return E_XML_SYNTAX;
        cut_item(reader);
        if (!reader.item_is_tag) {
            log_line("TASK::parse(): unexpected text %s\n", reader.item_text);
            continue;
        }
        if (std::strcmp(reader.item_text, "/task") == 0) return 0;
        // A tag that no element takes is passed over quietly; its content comes up as items of the task.
        read_task_element(reader, *this);
    }
}

int load_job_description()
{
    char path[1024];
    resolve_logical_name("job.xml", path, sizeof path);
    FILE* file = kalto_open_regular(path, false, platform::LINKS::FOLLOW);
    if (file == nullptr) {
        log_line("can't open job file %s\n", path);
        return E_FOPEN_FAILED;
    }
    TEXT_SOURCE source;
    source.use_file(file);
    XML_READER reader(source);
    int result = E_XML_SYNTAX;
    if (reader.expect_root("job_desc")) {
        while (reader.read_item() == XML_ITEM) {
            cut_item(reader);
            const char* item = reader.item_text;
            if (!reader.item_is_tag) {
                log_line("unexpected text in job.xml: %s\n", item);
            } else if (std::strcmp(item, "/job_desc") == 0) {
                result = 0;
                break;
            } else if (std::strcmp(item, "task") == 0) {
                TASK task;
                if (task.parse(reader) == 0) (task.daemon ? job.daemon_list : job.task_list).push_back(std::move(task));
            } else if (std::strcmp(item, "unzip_input") == 0) {
                read_unzip_input(reader);
            } else if (std::strcmp(item, "zip_output") == 0) {
                if (read_zip_output(reader) == JOB_PATTERN_REJECTED) {
                    result = JOB_PATTERN_REJECTED;
                    break;
                }
            } else {
                log_line("unexpected tag in job.xml: %s\n", item);
            }
        }
    }
    std::fclose(file);
    return result;
}
