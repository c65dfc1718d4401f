// Fuzzes the reading of job.xml as the supervisor does it: the input is written to job.xml in a scratch working
// directory and read with load_job_description into a job record of its own.
//
// A zip_output pattern that the engine rejects ends the program by design, which the fuzzer would report as a
// crash. So the document is first walked the way load_job_description walks it, over the same bytes in memory,
// and an input with such a pattern is left out; the walk exercises the same readers on the way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/errors.h"
#include "regex/regex.h"
#include "supervisor/task.h"
#include "support/logical_names.h"
#include "supervisor/job.h"
#include "support/file_helpers.h"
#include "support/xml.h"

namespace {

constexpr std::size_t PATTERN_LIMIT = 255;  // the longest pattern the job description takes

bool pattern_accepted(const std::string& pattern)
{
    if (pattern.size() > PATTERN_LIMIT) return false;
    regexp* compiled = nullptr;
    if (re_comp_w(&compiled, pattern.c_str()) != 0) return false;
    re_free(compiled);
    return true;
}

// The zip_output loop of the job description, without its side effects; false when a pattern would end the
// program.
bool zip_output_patterns_accepted(XML_READER& reader)
{
    for (;;) {
        if (reader.read_item() == XML_STOP) return true;
        reader.item_text[JOB_ITEM_CUT] = '\0';
        if (reader.item_is_tag && std::strcmp(reader.item_text, "/zip_output") == 0) return true;
        std::string text;
        if (reader.item_is_tag && reader.match_string("zipfilename", text)) continue;
        if (reader.item_is_tag && reader.match_string("filename", text) && !pattern_accepted(text)) return false;
    }
}

// The top level of load_job_description over the same bytes.
bool every_pattern_accepted(const uint8_t* data, size_t size)
{
    if (size == 0) return true;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!stream) return false;
    TEXT_SOURCE source;
    source.use_file(stream);
    XML_READER reader(source);
    JOB_RECORD job;
    bool accepted = true;
    if (reader.expect_root("job_desc")) {
        while (accepted && reader.read_item() == XML_ITEM) {
            reader.item_text[JOB_ITEM_CUT] = '\0';
            if (!reader.item_is_tag) continue;
            const char* item = reader.item_text;
            if (std::strcmp(item, "/job_desc") == 0) break;
            if (std::strcmp(item, "task") == 0) {
                TASK task;
                task.parse(reader, JOB_MACROS());
            } else if (std::strcmp(item, "unzip_input") == 0) {
                read_unzip_input(reader, job);
            } else if (std::strcmp(item, "zip_output") == 0) {
                accepted = zip_output_patterns_accepted(reader);
            }
        }
    }
    std::fclose(stream);
    return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every run writes job.xml into a directory of its own, so parallel runs do not share it.
    char dir[] = "/tmp/fuzz_job_description_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!every_pattern_accepted(data, size)) return -1;
    FILE* file = std::fopen("job.xml", "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    // A job.xml that is a soft-link file would send the reading to another file of the machine, unchecked.
    char path[1024];
    resolve_logical_name("job.xml", path, sizeof path);
    if (std::strcmp(path, "job.xml") != 0) return -1;
    JOB_RECORD job;
    const int result = load_job_description(job);
    if (result != 0 && result != E_XML_SYNTAX && result != E_FOPEN_FAILED) std::abort();
    for (const TASK& task : job.task_list) {
        if (task.daemon) std::abort();
    }
    for (const TASK& task : job.daemon_list) {
        if (!task.daemon) std::abort();
    }
    return 0;
}
