// The job checker's two ways of showing what it found: findings compiler style with a table of what would run,
// or one JSON document.
#include "check_render.h"

#include "json.h"

#include "supervisor/archives.h"
#include "supervisor/confinement.h"
#include "support/file_helpers.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Has only two words, so a QUIET finding would come out as "warning". It relies on shown_findings
// having dropped those before either output asks.
const char* severity_word(FINDING_SEVERITY s) { return s == FINDING_SEVERITY::ERROR ? "error" : "warning"; }

// The findings the checker shows, in the order of the file (those with no place first), each kind at most
// XML_FINDINGS::KEPT_PER_KIND times; `more` counts the others by kind.
std::vector<XML_FINDING> shown_findings(const CHECK_RESULT& r, std::map<std::string, long long>& more)
{
    // Filters and caps first and sorts last. Which findings of a crowded kind survive therefore
    // depends on their order in the collection, not on their place in the job file.
    std::vector<XML_FINDING> shown;
    std::map<std::string, long long> count;
    for (const XML_FINDING& f : r.findings.list()) {
        // Skipped before the count below, so quiet findings neither use up their kind's allowance
        // nor appear among the ones "not shown".
        if (f.severity == FINDING_SEVERITY::QUIET) continue;
        // The count is raised before it is compared, so exactly KEPT_PER_KIND findings of a kind
        // pass. With two beyond the limit, `more` holds 2 for that kind.
        if (++count[f.kind] > XML_FINDINGS::KEPT_PER_KIND) {
            ++more[f.kind];
            continue;
        }
        shown.push_back(f);
    }
    // The collection has a tally of dropped findings as well. Adding it to the ones cut above
    // gives one figure per kind, hence += and not a plain assignment.
    for (const auto& dropped : r.findings.dropped()) more[dropped.first] += dropped.second;
    // Lines are compared as numbers and columns break ties, so 3:9 comes before 12:1. The stable
    // sort keeps findings at the same place in the order they were collected.
    std::stable_sort(shown.begin(), shown.end(), [](const XML_FINDING& a, const XML_FINDING& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return shown;
}

// Works on the capped list, so the error and warning figures in both outputs leave out whatever is
// reported as not shown.
int count_of(const std::vector<XML_FINDING>& shown, FINDING_SEVERITY s)
{
    return static_cast<int>(
        std::count_if(shown.begin(), shown.end(), [&](const XML_FINDING& f) { return f.severity == s; }));
}

std::string number_text(double v)
{
    // %g keeps six significant digits and drops trailing zeros: 1 gives "1", 0.25 gives "0.25" and
    // 1234567 gives "1.23457e+06". Only the table uses this; the JSON goes through json_number.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string or_none(const std::string& text, const char* none) { return text.empty() ? none : text; }

// The stream file a launch opens for a logical name (a file that an input archive wrote stands for itself).
std::string stream_file(const std::string& logical)
{
    std::string physical;
    resolve_job_file_name(logical.c_str(), physical);
    // Both names are given only when resolving changed something. A logical name "in" resolved to
    // "../data" reads "../data (logical name in)".
    return physical == logical ? logical : physical + " (logical name " + logical + ")";
}

std::string flags_text(const TASK& t)
{
    // Each flag is added with a leading space and substr(1) removes the first one, so both set
    // give "multi_process append_cmdline_args". The test for empty has to stay, as substr(1) on an
    // empty string throws.
    std::string flags;
    if (t.multi_process) flags += " multi_process";
    if (t.append_cmdline_args) flags += " append_cmdline_args";
    return flags.empty() ? "none" : flags.substr(1);
}

void print_program_table(std::string& out, const char* kind, size_t index, size_t count, const PROGRAM_FINDING& p,
                         bool confined)
{
    // Dereferenced without a test, so a PROGRAM_FINDING must have its task set before it is
    // rendered; the member starts as nullptr.
    const TASK& t = *p.task;
    auto line = [&](const std::string& text) { out += text + "\n"; };
    // The index counts from 0 and is shown from 1. The newline in front leaves a blank line
    // between one program's block and the text above it.
    line("\n" + std::string(kind) + " " + std::to_string(index + 1) + " of " + std::to_string(count) +
         (p.runs ? "" : " (completed: a restart skips it)"));
    // An empty path means the name did not fit, so the application name stands in and the logical
    // name is not repeated. The test for an empty application comes last, because it must override
    // both with "none".
    std::string program = p.path.empty() ? t.application : p.path;
    if (program != t.application) program += " (logical name " + t.application + ")";
    if (t.application.empty()) program = "none";
    line("  program         " + program + ": " + p.state +
         (p.script_problem.empty() ? "" : " (a script: " + p.script_problem + ")"));
    line("  command line    " + p.command);
    line("  working dir     " + or_none(t.exec_dir, "the slot"));
    if (t.env_vars.empty()) {
        line("  environment     the supervisor's own");
    } else {
        // The first variable shares the line with the label. The later ones get blanks of the same
        // width, so the values line up in one column.
        for (size_t i = 0; i < t.env_vars.size(); ++i)
            line(std::string("  ") + (i == 0 ? "environment    " : "               ") + " " + t.env_vars[i]);
    }
    line("  stdin           " + (t.stdin_filename.empty() ? std::string("none") : stream_file(t.stdin_filename)));
    line("  stdout          " + (t.stdout_filename.empty() ? std::string("none") : stream_file(t.stdout_filename)));
    line("  stderr          " +
         (t.stderr_filename.empty() ? std::string("stderr.txt (the supervisor's)") : stream_file(t.stderr_filename)));
    if (!t.daemon) line("  weight          " + number_text(t.weight));
    // Zero and negative limits both read "none" here, while the JSON gives the number as it is
    // stored.
    line("  time limit      " + (t.time_limit > 0 ? number_text(t.time_limit) + " s" : std::string("none")));
    line("  fraction file   " + or_none(t.fraction_done_filename, "none"));
    line("  checkpoint file " + or_none(t.checkpoint_filename, "none"));
    line("  flags           " + flags_text(t));
    if (confined) {
        // Builds one comma-separated list whose separator depends on what is already there:
        // network plus folders a and b gives "network, read a, read b", and without network "read
        // a, read b".
        std::string loosened = t.network_allowed ? "network" : "";
        for (const std::string& folder : t.read_folders) loosened += (loosened.empty() ? "read " : ", read ") + folder;
        line("  loosened        " + or_none(loosened, "nothing"));
    }
}

// What a confined job gets on this machine, as the supervisor's start would tell it; empty for a job without.
std::string confinement_text(const CHECK_RESULT& r)
{
    // An empty result is the signal for "nothing to tell": the plain text then leaves the
    // paragraph out and the JSON writes null. A job that was not fully read counts as having no
    // confinement.
    if (!r.job_read() || !r.job.confined) return "";
    return confinement_story(platform::confinement_support(), confined_file_size_limit(r.init_data));
}

// The closing line: what the run would do, one line for each outcome.
std::string verdict_line(const CHECK_RESULT& r)
{
    // The order of the tests is the ranking: a stop outweighs errors, and errors outweigh
    // warnings. The position is added only when the finding has a line, as in "job.xml:12:5".
    if (!r.stop.empty()) {
        std::string at = r.file;
        if (r.stop_finding.line > 0)
            at += ":" + std::to_string(r.stop_finding.line) + ":" + std::to_string(r.stop_finding.column);
        return "would stop: at the error [" + r.stop_finding.kind + "] of " + at + ", with \"" + r.stop + "\"";
    }
    // Asks the whole collection, not the capped list the figures come from. Quiet findings alone
    // still end in "would run".
    if (r.findings.any(FINDING_SEVERITY::ERROR)) return "would run with errors: the job is not read as it is written";
    if (r.findings.any(FINDING_SEVERITY::WARNING)) return "would run with warnings";
    return "would run";
}

}  // namespace

std::string plain_text(const CHECK_RESULT& r, const std::string& slot)
{
    std::map<std::string, long long> more;
    const std::vector<XML_FINDING> shown = shown_findings(r, more);
    std::string out;
    for (const XML_FINDING& f : shown) {
        out += r.file;
        if (f.line > 0) out += ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
        out += std::string(": ") + severity_word(f.severity) + ": " + f.text + " [" + f.kind + "]\n";
    }
    for (const auto& m : more)
        out += r.file + ": note: " + std::to_string(m.second) + " more [" + m.first + "] not shown\n";
    // With a job file that could not be opened there is nothing to tabulate, so the findings
    // gathered so far and the verdict are the whole output.
    if (r.load_result == E_FOPEN_FAILED) return out + "\n" + verdict_line(r) + "\n";

    out += (shown.empty() ? "" : "\n") + r.file + " of " + slot + "\n";
    out += "  " + std::to_string(count_of(shown, FINDING_SEVERITY::ERROR)) + " errors, " +
        std::to_string(count_of(shown, FINDING_SEVERITY::WARNING)) + " warnings\n";
    for (size_t i = 0; i < r.daemons.size(); ++i) print_program_table(out, "daemon", i, r.daemons.size(), r.daemons[i], r.job.confined);
    for (size_t i = 0; i < r.tasks.size(); ++i) print_program_table(out, "task", i, r.tasks.size(), r.tasks[i], r.job.confined);
    // The program tables above are printed from whatever was found, but archives count only when
    // the whole job was read and not refused.
    if (r.job_read()) {
        // Absence is tested first, so an archive is called refused only when it is there. The name
        // is looked up relative to the current directory, which has to be the slot.
        for (const std::string& name : r.job.unzip_list)
            out += "\ninput archive   " + name + ": " +
                (!path_exists(name.c_str())      ? "absent, nothing to unpack"
                     : r.refused_archives.count(name) ? "present, refused: the run stops there"
                                                      : "present, unpacked at the start") +
                "\n";
        if (!r.job.zip_file_name.empty()) {
            out += "\noutput archive  " + r.job.zip_file_name + "\n";
            for (const std::string& pattern : r.job.zip_pattern_texts)
                out += "  pattern         " + pattern + ": compiled\n";
            for (size_t i = 0; i < r.selected.size(); ++i)
                out +=
                    std::string("  ") + (i == 0 ? "selects now    " : "               ") + " " + r.selected[i] + "\n";
            if (r.selected.empty()) out += "  selects now     no file\n";
            if (!r.initial_list_present)
                out += "  (no initial_file_list yet: at the job's first start the files present then are recorded "
                       "and never packed)\n";
        }
    }
    if (!confinement_text(r).empty()) out += "\n" + confinement_text(r) + "\n";
    out += "\n" + verdict_line(r) + "\n";
    return out;
}

namespace {

std::string json_program(const PROGRAM_FINDING& p)
{
    // Unlike the table, this gives the stored values: stream names are not resolved, a daemon has
    // its weight too, and an empty path is not replaced by the application name. An empty
    // environment becomes null, meaning the supervisor's own.
    const TASK& t = *p.task;
    std::string out = "{\"application\":" + json_string(t.application) + ",\"program\":" + json_string(p.path) +
        ",\"state\":" + json_string(p.state) + ",\"runs\":" + (p.runs ? "true" : "false") +
        ",\"command_line\":" + json_string(p.command) + ",\"exec_dir\":" + json_string(t.exec_dir) +
        ",\"environment\":" + (t.env_vars.empty() ? "null" : json_list(t.env_vars)) +
        ",\"stdin\":" + json_string(t.stdin_filename) + ",\"stdout\":" + json_string(t.stdout_filename) +
        ",\"stderr\":" + json_string(t.stderr_filename) + ",\"weight\":" + json_number(t.weight) +
        ",\"time_limit\":" + json_number(t.time_limit) +
        ",\"fraction_done_filename\":" + json_string(t.fraction_done_filename) +
        ",\"checkpoint_filename\":" + json_string(t.checkpoint_filename) +
        ",\"multi_process\":" + (t.multi_process ? "true" : "false") +
        ",\"append_cmdline_args\":" + (t.append_cmdline_args ? "true" : "false") +
        ",\"allow_network\":" + (t.network_allowed ? "true" : "false") + ",\"allow_read\":" + json_list(t.read_folders) +
        "}";
    return out;
}

std::string json_findings(const std::vector<XML_FINDING>& shown, const std::string& file)
{
    std::string out = "[";
    for (size_t i = 0; i < shown.size(); ++i) {
        const XML_FINDING& f = shown[i];
        // Line and column are written even for a finding with no place, where the plain text
        // leaves them out, so a reader has to treat a line of 0 as "no position".
        out += std::string(i ? "," : "") + "{\"severity\":\"" + severity_word(f.severity) +
            "\",\"file\":" + json_string(file) + ",\"line\":" + std::to_string(f.line) +
            ",\"column\":" + std::to_string(f.column) + ",\"element\":" + json_string(f.element) +
            ",\"kind\":" + json_string(f.kind) + ",\"text\":" + json_string(f.text) + "}";
    }
    return out + "]";
}

}  // namespace

std::string json_text(const CHECK_RESULT& r, const std::string& slot)
{
    std::map<std::string, long long> more;
    const std::vector<XML_FINDING> shown = shown_findings(r, more);
    // "accepted" follows only from the absence of a stop, so a job with errors that would still
    // run has accepted true and errors above 0. The stop fields are null in just that case.
    std::string out = "{\"status\":" + std::to_string(exit_status(r)) + ",\"slot\":" + json_string(slot) +
        ",\"file\":" + json_string(r.file) + ",\"accepted\":" + (r.stop.empty() ? "true" : "false") +
        ",\"stop\":" + (r.stop.empty() ? "null" : json_string(r.stop)) +
        ",\"stop_kind\":" + (r.stop.empty() ? "null" : json_string(r.stop_finding.kind)) +
        ",\"verdict\":" + json_string(verdict_line(r)) +
        ",\"errors\":" + std::to_string(count_of(shown, FINDING_SEVERITY::ERROR)) +
        ",\"warnings\":" + std::to_string(count_of(shown, FINDING_SEVERITY::WARNING)) +
        ",\"findings\":" + json_findings(shown, r.file) + ",\"not_shown\":{";
    bool first = true;
    // The map is walked in key order, so the kinds come out sorted. It has no index to test, hence
    // the flag that holds back the first comma.
    for (const auto& m : more) {
        out += (first ? "" : ",") + json_string(m.first) + ":" + std::to_string(m.second);
        first = false;
    }
    out += "},\"daemons\":[";
    for (size_t i = 0; i < r.daemons.size(); ++i) out += (i ? "," : "") + json_program(r.daemons[i]);
    out += "],\"tasks\":[";
    for (size_t i = 0; i < r.tasks.size(); ++i) out += (i ? "," : "") + json_program(r.tasks[i]);
    // A job that was not fully read gives an empty list here but null for zip_output below. Null
    // there also stands for a job without an output archive.
    out += "],\"unzip_input\":" + json_list(r.job_read() ? r.job.unzip_list : std::vector<std::string>{});
    out += ",\"zip_output\":";
    if (!r.job_read() || r.job.zip_file_name.empty()) {
        out += "null";
    } else {
        out += "{\"archive\":" + json_string(r.job.zip_file_name) + ",\"patterns\":" + json_list(r.job.zip_pattern_texts) +
            ",\"selected\":" + json_list(r.selected) +
            ",\"initial_file_list\":" + (r.initial_list_present ? "true" : "false") + "}";
    }
    const std::string confinement = confinement_text(r);
    out += ",\"confinement\":" + (confinement.empty() ? std::string("null") : json_string(confinement));
    return out + "}\n";
}
