// Reading the archive elements of job.xml: the input archives to unpack and the output archive with its patterns.
#include "supervisor/job.h"

#include "platform/errors.h"
#include "regex/regex.h"
#include "supervisor/job_findings.h"
#include "support/xml.h"

#include <cstdio>
#include <cstring>

namespace {

// Longest `filename` pattern.
constexpr std::size_t PATTERN_LIMIT = 255;

// Reads the next item of an archive element, cut for comparing and printing; false at the end of the input.
bool next_item(XML_READER& reader)
{
    if (reader.read_item() == XML_STOP) return false;
    reader.item_text[JOB_ITEM_CUT] = '\0';
    return true;
}

bool is_tag(const XML_READER& reader, const char* name)
{
    return reader.item_is_tag && std::strcmp(reader.item_text, name) == 0;
}

// Every item of an archive element but the ones it reads draws the same message, text and tags alike.
void report_unexpected(const XML_READER& reader, JOB_LEVEL& level)
{
    report_stray_item(reader, level, UNEXPECTED_TAG, std::string("unexpected tag in job.xml: ") + reader.item_text);
}

// Compiles one output pattern into `job`; false, with the message, for a pattern the engine rejects and
// for one beyond the length limit: cut, it would select other files than the job asks for.
bool add_zip_pattern(const XML_READER& reader, const std::string& pattern, JOB_RECORD& job)
{
    XML_FINDING f;
    f.severity = FINDING_SEVERITY::ERROR;
    f.kind = "rejected-pattern";
    f.line = reader.value_line();
    f.column = reader.value_column();
    if (pattern.size() > PATTERN_LIMIT) {
        char log[96];
        std::snprintf(log, sizeof log, "zip_output: filename pattern longer than %d characters",
                      static_cast<int>(PATTERN_LIMIT));
        f.text = "the pattern is longer than " + std::to_string(PATTERN_LIMIT) +
            " characters: the supervisor stops with status 1";
        f.log = log;
        f.log_kind = "zip_output: filename pattern longer";
        reader.add_finding(std::move(f));
        return false;
    }
    regexp* compiled = nullptr;
    const char* reason = nullptr;
    int result = re_comp_reason(&compiled, pattern.c_str(), &reason);
    if (result != 0) {
        const std::string why = reason != nullptr ? reason : "";
        f.text = "the pattern '" + pattern + "' is rejected by the pattern engine: " + why + " (" +
            std::to_string(result) + "): the supervisor stops with status 1";
        // The engine's line and the supervisor's, printed with the reader's other lines in the order found.
        f.log = "REGEXP ERROR: " + why + "\nre_comp_w() failed: " + std::to_string(result);
        f.log_kind = "re_comp_w() failed";
        f.log_raw = true;
        reader.add_finding(std::move(f));
        return false;
    }
    job.zip_patterns.push_back(compiled);
    job.zip_pattern_texts.push_back(pattern);
    return true;
}

}  // namespace

int read_unzip_input(XML_READER& reader, JOB_RECORD& job)
{
    JOB_LEVEL level{"unzip_input", {"zipfilename"}, {}};
    while (next_item(reader)) {
        if (is_tag(reader, "/unzip_input")) return 0;
        std::string name;
        if (reader.item_is_tag && reader.match_string("zipfilename", name)) {
            name_is_usable(reader, "zipfilename", name);
            job.unzip_list.push_back(name);
        } else {
            report_unexpected(reader, level);
        }
    }
    return E_XML_SYNTAX;
}

int read_zip_output(XML_READER& reader, JOB_RECORD& job)
{
    JOB_LEVEL level{"zip_output", {"zipfilename", "filename"}, {}};
    while (next_item(reader)) {
        if (is_tag(reader, "/zip_output")) return 0;
        std::string pattern;
        if (reader.item_is_tag && reader.match_string("zipfilename", job.zip_file_name)) {
            name_is_usable(reader, "zipfilename", job.zip_file_name);
            continue;
        }
        if (reader.item_is_tag && reader.match_string("filename", pattern)) {
            name_is_usable(reader, "filename", pattern);
            if (!add_zip_pattern(reader, pattern, job)) {
                job.refusal = JOB_REFUSAL::PATTERN_REJECTED;
                return E_XML_SYNTAX;
            }
            continue;
        }
        report_unexpected(reader, level);
    }
    return E_XML_SYNTAX;
}
