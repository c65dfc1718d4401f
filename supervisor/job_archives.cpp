// Reading the archive elements of job.xml: the input archives to unpack and the output archive with its patterns.
#include "supervisor/task.h"

#include "regex/regex.h"
#include "supervisor/ending.h"
#include "support/errors.h"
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

void report_unexpected(const XML_READER& reader) { log_line("unexpected tag in job.xml: %s\n", reader.item_text); }

// Compiles one output pattern into the job record; false, with the message, for a pattern the engine rejects and
// for one beyond the length limit: cut, it would select other files than the job asks for.
bool add_zip_pattern(const std::string& pattern)
{
    if (pattern.size() > PATTERN_LIMIT) {
        log_line("zip_output: filename pattern longer than %d characters\n", static_cast<int>(PATTERN_LIMIT));
        return false;
    }
    regexp* compiled = nullptr;
    int result = re_comp_w(&compiled, pattern.c_str());
    if (result != 0) {
        std::fprintf(stderr, "re_comp_w() failed: %d\n", result);
        return false;
    }
    job.zip_patterns.push_back(compiled);
    job.zip_pattern_texts.push_back(pattern);
    return true;
}

}  // namespace

int read_unzip_input(XML_READER& reader)
{
    while (next_item(reader)) {
        if (is_tag(reader, "/unzip_input")) return 0;
        std::string name;
        if (reader.item_is_tag && reader.match_string("zipfilename", name)) {
            job.unzip_list.push_back(name);
        } else {
            report_unexpected(reader);
        }
    }
    return E_XML_SYNTAX;
}

int read_zip_output(XML_READER& reader)
{
    while (next_item(reader)) {
        if (is_tag(reader, "/zip_output")) return 0;
        std::string pattern;
        if (reader.item_is_tag && reader.match_string("zipfilename", job.zip_file_name)) continue;
        if (reader.item_is_tag && reader.match_string("filename", pattern)) {
            if (!add_zip_pattern(pattern)) return JOB_PATTERN_REJECTED;
            continue;
        }
        report_unexpected(reader);
    }
    return E_XML_SYNTAX;
}
