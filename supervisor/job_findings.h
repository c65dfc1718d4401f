// What the job reader finds in job.xml beside what it reads: the findings its loops share (unknown elements with
// the nearest known name, stray text, macros the supervisor does not expand) and the supervisor's lines for them.
// Private to supervisor/.
#pragma once
#include <string>
#include <vector>

#include "support/xml.h"

// The heads of the supervisor's reading messages, by which repeats are counted.
extern const char* const UNEXPECTED_TEXT;       // "unexpected text in job.xml"
extern const char* const UNEXPECTED_TAG;        // "unexpected tag in job.xml"
extern const char* const TASK_UNEXPECTED_TEXT;  // "TASK::parse(): unexpected text"

// One level of job.xml whose stray items the reader reports: its name and the element names it knows. A stray
// start tag opens an unknown element; what stands inside it is the same fault and is said once.
struct JOB_LEVEL {
    const char* name;                  // "job_desc", "task", ...
    std::vector<const char*> known;    // the elements this level reads
    std::vector<std::string> unknown;  // the unknown elements open at this level, innermost last
};

// The names of the elements of <task>, in the order the reader offers a tag to them: job_description.cpp's table
// of them, which the advice on a misplaced element shares.
const std::vector<const char*>& task_element_names();

// A finding at the reader's last item, with the supervisor's line for it when `log_kind` is given.
void job_finding(const XML_READER& reader, FINDING_SEVERITY severity, const char* kind, std::string text,
                 const char* log_kind = nullptr, std::string log = "");

// A finding about the value of the element just read, at the value.
void value_finding(const XML_READER& reader, const char* kind, std::string text);

// Reports the item just read, which `level` does not read: a stray text, an unknown element (with the nearest
// known name) or what stands inside one. `log_kind` and `log` are the supervisor's line for it; with a null
// log_kind the item has no line at run time.
void report_stray_item(const XML_READER& reader, JOB_LEVEL& level, const char* log_kind, const std::string& log);

// Whether the value of `element` just read is UTF-8, as every name, path, command line and environment value inside
// the program is. When it is not: a finding at its start tag that shows the bytes as \xNN; where the system's
// names are Unicode (Windows) an error with the supervisor's line, since no file has such a name and no program
// can be given it, elsewhere a warning, since the bytes are used as they are. False only for the error.
bool name_is_usable(const XML_READER& reader, const char* element, const std::string& value);

// Warns of each "$WORD" in the value of `element` that looks like a macro but is none of `macros`, which the
// supervisor leaves as written.
void report_unknown_macros(const XML_READER& reader, const char* element, const std::string& value,
                           const std::vector<const char*>& macros);
