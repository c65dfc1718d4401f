// The findings that the loops of the job reader share.
#include "supervisor/job_findings.h"

#include "platform/unicode_paths.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

const char* const UNEXPECTED_TEXT = "unexpected text in job.xml";
const char* const UNEXPECTED_TAG = "unexpected tag in job.xml";
const char* const TASK_UNEXPECTED_TEXT = "TASK::parse(): unexpected text";

namespace {

// Where each element the reader knows outside <task> belongs, for an element met at another level; the task's own
// elements belong inside <task>.
const struct {
    const char* name;
    const char* parent;
} HOMES[] = {
    {"task", "job_desc"},
    {"unzip_input", "job_desc"},
    {"zip_output", "job_desc"},
    {"zipfilename", "unzip_input or zip_output"},
    {"filename", "zip_output"},
};

// Edits (insert, delete, change, swap of neighbours) that turn one name into the other, without regard to case;
// names are short, so the square table costs nothing.
size_t edit_distance(const std::string& a, const std::string& b)
{
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            size_t change = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// What to tell about an element `name` that `level` does not read.
std::string advice(const JOB_LEVEL& level, const std::string& name)
{
    for (const auto& home : HOMES)
        if (name == home.name) return "; <" + name + "> belongs inside <" + home.parent + ">";
    for (const char* element : task_element_names())
        if (name == element) return "; <" + name + "> belongs inside <task>";
    // Beyond a third of the name's length a "nearest" name is no longer what the author meant; no element name
    // is half as long as this, so a longer name has none.
    if (name.size() > 64) return "";
    const char* best = nullptr;
    size_t best_distance = std::max<size_t>(2, name.size() / 3) + 1;
    for (const char* known : level.known) {
        size_t d = edit_distance(name, known);
        if (d < best_distance) {
            best_distance = d;
            best = known;
        }
    }
    if (best) return std::string("; did you mean <") + best + ">?";
    std::string names;
    for (const char* known : level.known) names += std::string(names.empty() ? "" : ", ") + "<" + known + ">";
    return names.empty() ? "" : "; <" + std::string(level.name) + "> reads " + names;
}

}  // namespace

void job_finding(const XML_READER& reader, FINDING_SEVERITY severity, const char* kind, std::string text,
                 const char* log_kind, std::string log)
{
    XML_FINDING f;
    f.severity = severity;
    f.kind = kind;
    f.text = std::move(text);
    if (log_kind) {
        f.log_kind = log_kind;
        f.log = std::move(log);
    }
    reader.add_finding(std::move(f));
}

void value_finding(const XML_READER& reader, const char* kind, std::string text)
{
    XML_FINDING f;
    f.severity = FINDING_SEVERITY::WARNING;
    f.kind = kind;
    f.text = std::move(text);
    f.line = reader.value_line();
    f.column = reader.value_column();
    reader.add_finding(std::move(f));
}

bool name_is_usable(const XML_READER& reader, const char* element, const std::string& value)
{
    if (platform::utf8_valid(value.data(), value.size())) return true;
    std::string shown;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        char escaped[8];
        if (byte >= 0x80 || byte < 0x20) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    const bool refused = platform::names_are_unicode();
    XML_FINDING f;
    f.severity = refused ? FINDING_SEVERITY::ERROR : FINDING_SEVERITY::WARNING;
    f.kind = "name-not-utf8";
    f.line = reader.tag_line();
    f.column = reader.tag_column();
    f.text = std::string("<") + element + "> " + shown + " is not valid UTF-8, the encoding of job.xml: " +
        (refused ? "no file of this system has that name, and the supervisor stops with status 1"
                 : "the bytes are used as they are, and a system whose names are Unicode has no such name");
    if (refused) {
        f.log = std::string("job.xml: <") + element + "> on line " + std::to_string(f.line) + " is not valid UTF-8: " +
            shown;
        f.log_kind = "job.xml: name not valid UTF-8";
    }
    reader.add_finding(std::move(f));
    return !refused;
}

void report_stray_item(const XML_READER& reader, JOB_LEVEL& level, const char* log_kind, const std::string& log)
{
    const char* item = reader.item_text;
    const bool inside_unknown = !level.unknown.empty();
    if (!reader.item_is_tag) {
        if (inside_unknown) {
            job_finding(reader, FINDING_SEVERITY::QUIET, "stray-text", "", log_kind, log);
        } else {
            job_finding(reader, FINDING_SEVERITY::WARNING, "stray-text",
                        std::string("text where <") + level.name + "> holds none: it is passed over", log_kind, log);
        }
        return;
    }
    if (item[0] == '/') {
        if (inside_unknown && level.unknown.back() == item + 1) level.unknown.pop_back();
        job_finding(reader, FINDING_SEVERITY::QUIET, "end-tag", "", log_kind, log);
        return;
    }
    if (item[0] == '?' || item[0] == '!') {
        job_finding(reader, FINDING_SEVERITY::QUIET, "declaration", "", log_kind, log);
        return;
    }
    std::string name = item;
    const bool self_closing = !name.empty() && name.back() == '/';
    if (self_closing) name.pop_back();
    bool known = false;
    for (const char* element : level.known) known = known || name == element;
    if (known) {
        // The level reads this element, but the reader could not take its value and has said why.
        job_finding(reader, FINDING_SEVERITY::QUIET, "bad-value", "", log_kind, log);
        return;
    }
    if (inside_unknown) {
        job_finding(reader, FINDING_SEVERITY::QUIET, "unknown-element", "", log_kind, log);
    } else {
        // Past the findings of this kind that are kept, the advice would be looked for in vain: a huge file of
        // unknown tags is read as fast as ever.
        const bool kept = reader.keeps_finding("unknown-element");
        job_finding(reader, FINDING_SEVERITY::WARNING, "unknown-element",
                    "<" + name + "> is not an element of <" + level.name + ">: it is passed over" +
                        (kept ? advice(level, name) : ""),
                    log_kind, log);
    }
    if (!self_closing) level.unknown.push_back(name);
}

void report_unknown_macros(const XML_READER& reader, const char* element, const std::string& value,
                           const std::vector<const char*>& macros)
{
    for (size_t at = value.find('$'); at != std::string::npos; at = value.find('$', at + 1)) {
        bool known = false;
        for (const char* macro : macros) known = known || value.compare(at, std::strlen(macro), macro) == 0;
        if (known) continue;
        size_t end = at + 1;
        while (end < value.size() &&
               (std::isupper(static_cast<unsigned char>(value[end])) || value[end] == '_' ||
                (end > at + 1 && std::isdigit(static_cast<unsigned char>(value[end])))))
            ++end;
        // "$1" or "$x" is not written as one of the macros; an upper-case word is.
        if (end - at < 3) continue;
        const std::string word = value.substr(at, end - at);
        std::string names;
        const char* nearest = nullptr;
        for (const char* macro : macros) {
            names += std::string(names.empty() ? "" : " and ") + macro;
            if (edit_distance(word, macro) <= 2) nearest = macro;
        }
        value_finding(reader, "unknown-macro",
                      "<" + std::string(element) + ">: " + word + " is no macro and stays as written" +
                          (nearest ? std::string("; did you mean ") + nearest + "?"
                                   : "; the supervisor expands " + names + " here"));
    }
}
