// Fuzzes the job checker's whole path: the input is written as job.xml into a scratch slot, and the checker reads
// it with the supervisor's reader, judges its programs, folders and archives, and writes its report, plain and as
// JSON. Nothing may crash or hang, the status must be one of the documented ones, and the JSON report must be
// one document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "../tools/kalto_slot/check.h"

namespace {

std::string slot_dir;

bool one_json_document(const std::string& text)
{
    if (text.size() < 3 || text.front() != '{' || text.compare(text.size() - 2, 2, "}\n") != 0) return false;
    // Braces and brackets balance outside strings, and nothing follows the document's close.
    long depth = 0;
    bool in_string = false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            else if (static_cast<unsigned char>(c) < 0x20)
                return false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            if (--depth < 0) return false;
            if (depth == 0 && i + 2 != text.size()) return false;
        }
    }
    return depth == 0 && !in_string;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz_check_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    slot_dir = dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string job = slot_dir + "/job.xml";
    FILE* file = std::fopen(job.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    // A job.xml that is a soft-link file sends the reading to another file of the machine, which the checker opens
    // as the supervisor does, with its retries; that is not the checker's path.
    char first[512] = "";
    if (FILE* again = std::fopen(job.c_str(), "rb")) {
        if (!std::fgets(first, sizeof first, again)) first[0] = '\0';
        std::fclose(again);
    }
    if (std::strstr(first, "<soft_link>")) return -1;
    for (bool json : {false, true}) {
        CHECK_OPTIONS options;
        options.target = slot_dir;
        options.json = json;
        std::string out;
        const int status = check_job_text(options, out);
        if (status != CHECK_CLEAN && status != CHECK_ERRORS && status != CHECK_WARNINGS) std::abort();
        if (out.empty()) std::abort();
        if (json && !one_json_document(out)) std::abort();
    }
    return 0;
}
