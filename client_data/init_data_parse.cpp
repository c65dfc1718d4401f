// Reading "init_data.xml" into the init data record, element by element in any order; a later element overwrites
// an earlier one, and unknown elements are passed over quietly.
#include "client_data/init_data_parse.h"

#include "client_data/record_reading.h"
#include "platform/errors.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/slot_files.h"
#include "support/text.h"
#include "support/time_helpers.h"
#include "support/xml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each of these takes the element `name` when the tag just read is it, and stores its value when the value is
// well-formed; a malformed value is not stored, and the reading goes on with what follows it.
bool field(XML_READER& xp, const char* name, int& out)
{
    if (!opens_element(xp, name)) return false;
    xp.match_int(name, out);
    return true;
}

bool field(XML_READER& xp, const char* name, double& out)
{
    if (!opens_element(xp, name)) return false;
    xp.match_double(name, out);
    return true;
}

bool field(XML_READER& xp, const char* name, bool& out)
{
    if (!opens_element(xp, name)) return false;
    xp.match_bool(name, out);
    return true;
}

template <size_t N> bool field(XML_READER& xp, const char* name, char (&out)[N])
{
    if (!opens_element(xp, name)) return false;
    xp.match_text(name, out, N);
    return true;
}

// The client writes the names with their character references escaped once more, so they are decoded twice.
template <size_t N> bool name_field(XML_READER& xp, const char* name, char (&out)[N])
{
    if (!opens_element(xp, name)) return false;
    if (xp.match_text(name, out, N)) decode_entities(out);
    return true;
}

// The elements of the record's own table; false when the tag names none of them.
bool plain_field(XML_READER& xp, INIT_DATA_FIELDS& r)
{
    return field(xp, "major_version", r.major_version) || field(xp, "minor_version", r.minor_version) ||
        field(xp, "release", r.release) || field(xp, "app_version", r.app_version) ||
        field(xp, "app_name", r.app_name) || field(xp, "symstore", r.symstore) ||
        field(xp, "acct_mgr_url", r.acct_mgr_url) || field(xp, "userid", r.userid) || field(xp, "teamid", r.teamid) ||
        field(xp, "hostid", r.hostid) || name_field(xp, "user_name", r.user_name) ||
        name_field(xp, "team_name", r.team_name) || field(xp, "project_dir", r.project_dir) ||
        field(xp, "kalto_dir", r.kalto_dir) || field(xp, "wu_name", r.wu_name) ||
        field(xp, "result_name", r.result_name) || field(xp, "slot", r.slot) || field(xp, "client_pid", r.client_pid) ||
        field(xp, "user_total_credit", r.user_total_credit) || field(xp, "user_expavg_credit", r.user_expavg_credit) ||
        field(xp, "host_total_credit", r.host_total_credit) || field(xp, "host_expavg_credit", r.host_expavg_credit) ||
        field(xp, "resource_share_fraction", r.resource_share_fraction) ||
        field(xp, "starting_elapsed_time", r.starting_elapsed_time) || field(xp, "using_sandbox", r.using_sandbox) ||
        field(xp, "rsc_fpops_est", r.rsc_fpops_est) || field(xp, "rsc_fpops_bound", r.rsc_fpops_bound) ||
        field(xp, "rsc_memory_bound", r.rsc_memory_bound) || field(xp, "rsc_disk_bound", r.rsc_disk_bound) ||
        field(xp, "computation_deadline", r.computation_deadline) ||
        field(xp, "fraction_done_start", r.fraction_done_start) ||
        field(xp, "fraction_done_end", r.fraction_done_end) || field(xp, "gpu_type", r.gpu_type) ||
        field(xp, "gpu_device_num", r.gpu_device_num) || field(xp, "gpu_opencl_dev_index", r.gpu_opencl_dev_index) ||
        field(xp, "gpu_usage", r.gpu_usage) || field(xp, "ncpus", r.ncpus) || field(xp, "vbox_window", r.vbox_window) ||
        field(xp, "checkpoint_period", r.checkpoint_period) || field(xp, "comm_obj_name", r.comm_obj_name) ||
        field(xp, "wu_cpu_time", r.wu_cpu_time);
}

// The project preferences element is copied for the application as text, up to this many bytes between its tags;
// a longer one is passed over whole with a message.
constexpr size_t PROJECT_PREFERENCES_LIMIT = 16u * 1024 * 1024;
const char PREFERENCES_START[] = "<project_preferences>\n";
const char PREFERENCES_END[] = "</project_preferences>";
constexpr size_t PREFERENCES_END_LENGTH = sizeof PREFERENCES_END - 1;

bool blank(const char* from, const char* to)
{
    for (; from < to; ++from)
        if (!is_space_byte(static_cast<unsigned char>(*from))) return false;
    return true;
}

// The copy of an element whose body is [body, body_end): its start tag and its end tag each on a line of its own.
// Blank text beside a tag on the tag's own line is no line of the element and is left out; other text there is
// kept, on a line of its own.
char* format_preferences(const char* body, const char* body_end)
{
    const char* first_break = static_cast<const char*>(std::memchr(body, '\n', static_cast<size_t>(body_end - body)));
    if (first_break && blank(body, first_break)) body = first_break + 1;
    const char* last_line = body_end;
    while (last_line > body && last_line[-1] != '\n') --last_line;
    if (blank(last_line, body_end)) body_end = last_line;
    const bool needs_break = body_end > body && body_end[-1] != '\n';
    const size_t start_length = sizeof PREFERENCES_START - 1;
    const size_t body_length = static_cast<size_t>(body_end - body);
    char* copy = static_cast<char*>(
        std::malloc(start_length + body_length + (needs_break ? 1 : 0) + PREFERENCES_END_LENGTH + 2));
    if (!copy) return nullptr;
    char* at = copy;
    std::memcpy(at, PREFERENCES_START, start_length);
    at += start_length;
    std::memcpy(at, body, body_length);
    at += body_length;
    if (needs_break) *at++ = '\n';
    std::memcpy(at, PREFERENCES_END, PREFERENCES_END_LENGTH);
    at += PREFERENCES_END_LENGTH;
    *at++ = '\n';
    *at = '\0';
    return copy;
}

// Copies the project preferences element whose start tag was just read, through its end tag, leaving the stream
// just after that end tag: whatever follows it, on its line too, is read as the next elements. One pass over the
// bytes, however the lines fall. 0 with `out` set (null when the element was over the limit and passed over);
// E_XML_SYNTAX when the input ends first; E_MALLOC_FAILED.
int copy_project_preferences(FILE* file, char*& out)
{
    out = nullptr;
    char* body = nullptr;
    size_t size = 0;
    size_t room = 0;
    size_t matched = 0;  // how much of the end tag the last bytes read are
    bool over = false;
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF) {
            std::free(body);
            return E_XML_SYNTAX;
        }
        // The text is kept as a C string, which a NUL byte would cut: it is passed over, as the reader passes it.
        if (c == '\0') continue;
        if (!over) {
            if (size == room) {
                const size_t grown = room == 0 ? 4096 : room * 2;
                char* bigger = static_cast<char*>(std::realloc(body, grown));
                if (!bigger) {
                    std::free(body);
                    return E_MALLOC_FAILED;
                }
                body = bigger;
                room = grown;
            }
            body[size++] = static_cast<char>(c);
            if (size > PROJECT_PREFERENCES_LIMIT + PREFERENCES_END_LENGTH) {
                over = true;
                std::free(body);
                body = nullptr;
            }
        }
        // The end tag holds no second '<', so a mismatch can only restart the match at this byte.
        if (c == PREFERENCES_END[matched]) {
            if (++matched == PREFERENCES_END_LENGTH) break;
        } else {
            matched = c == '<' ? 1 : 0;
        }
    }
    if (over) {
        log_bare_line("init_data.xml: <project_preferences> too long, skipped\n");
        return 0;
    }
    out = format_preferences(body, body + size - PREFERENCES_END_LENGTH);
    std::free(body);
    return out ? 0 : E_MALLOC_FAILED;
}

// What the reading learns of the elements passed over for their length.
struct OVERLONG_LOG {
    int count = 0;
};

// One message per element too long to read, naming it: its value may be a secret and is never shown.
void report_overlong(const char* element, bool is_tag, void* context)
{
    if (is_tag) {
        log_bare_line("init_data.xml: a tag after <%s> too long, skipped\n", element);
    } else {
        log_bare_line("init_data.xml: <%s> too long, skipped\n", element);
    }
    ++static_cast<OVERLONG_LOG*>(context)->count;
}

}  // namespace

int parse_init_data_file(FILE* file, APP_INIT_DATA& record)
{
    TEXT_SOURCE source;
    source.use_file(file);
    (void)source.skip_byte_order_mark();
    // The client writes this file: a stray NUL byte in one value must not cost the segment's name after it, and
    // with it every report, suspension and quit.
    source.pass_over_nul_bytes();
    XML_READER xp(source);
    // A value longer than its field (a CDATA section over about 244 characters, a text over 4 KB) costs that
    // element only, not the whole file: without the file the client would never hear from the application.
    OVERLONG_LOG overlong;
    xp.on_overlong = report_overlong;
    xp.overlong_context = &overlong;

    if (!xp.expect_root("app_init_data")) {
        log_bare_line("no start tag in app init data\n");
        return E_XML_SYNTAX;
    }
    record.free_project_preferences();
    record.clear();
    record.fraction_done_start = 0;
    record.fraction_done_end = 1.0;

    // After a malformed authenticator or a proxy description that broke off, the reading may stand inside a
    // secret: stray text is not shown until that element's end tag, so no piece of it reaches the standard error.
    const char* quiet_until = nullptr;

    for (;;) {
        if (xp.read_item() == XML_STOP) {
            log_bare_line("parse_init_data_file: no end tag\n");
            return E_XML_SYNTAX;
        }
        if (!xp.item_is_tag) {
            if (!quiet_until) log_bare_line("unexpected text in init_data.xml: %s\n", xp.item_text);
            continue;
        }
        if (tag_is(xp, "/app_init_data")) return 0;
        if (quiet_until && tag_is(xp, quiet_until)) quiet_until = nullptr;

        if (tag_is(xp, "project_preferences")) {
            char* text = nullptr;
            int retval = copy_project_preferences(file, text);
            if (retval) return retval;
            if (text) {
                record.free_project_preferences();
                record.project_preferences = text;
            }
            continue;
        }
        if (tag_is(xp, "global_preferences")) {
            bool venue_found;
            PREFS_SEEN seen;
            int retval = record.global_preferences.parse(xp, "", venue_found, seen);
            if (retval) return retval;
            continue;
        }
        if (tag_is(xp, "host_info")) {
            record.host_info.parse(xp, false);
            continue;
        }
        if (tag_is(xp, "proxy_info")) {
            if (record.proxy_info.parse(xp) != 0) quiet_until = "/proxy_info";
            continue;
        }
        if (opens_element(xp, "authenticator")) {
            const int skipped = overlong.count;
            // Skipped for its length, the element is over, end tag and all: nothing of it can come as text.
            if (!xp.match_text("authenticator", record.authenticator, sizeof record.authenticator) &&
                overlong.count == skipped) {
                quiet_until = "/authenticator";
            }
            continue;
        }
        if (plain_field(xp, record)) continue;
        xp.skip_element(xp.item_text, false, "parse_init_data_file");
    }
}

namespace {


// A reading of load_init_data_ahead that the next load_init_data takes.
bool read_ahead = false;
bool read_ahead_opened = false;
int read_ahead_result = 0;

// The reading itself, with the parser's own messages: 0, E_FOPEN_FAILED (and `opened` false) when there is no
// readable file, or the parser's error.
int read_init_data_file(bool& opened)
{
    opened = false;
    APP_INIT_DATA& record = runtime_init_data();
    record.free_project_preferences();
    record.clear();
    // Without a file the runtime still checkpoints at the usual interval.
    record.checkpoint_period = 300;

    FILE* file = kalto_open_regular(INIT_DATA_FILE, platform::READ_AS::TEXT, platform::LINKS::FOLLOW);
    if (!file) return E_FOPEN_FAILED;
    opened = true;
    int retval = parse_init_data_file(file, record);
    std::fclose(file);
    return retval;
}

}  // namespace

int load_init_data_ahead()
{
    read_ahead_result = read_init_data_file(read_ahead_opened);
    read_ahead = true;
    return read_ahead_result;
}

int load_init_data()
{
    bool opened = read_ahead_opened;
    const int retval = read_ahead ? read_ahead_result : read_init_data_file(opened);
    read_ahead = false;
    if (!opened) {
        log_line("Can't open init data file - running in standalone mode\n");
        return E_FOPEN_FAILED;
    }
    if (retval) {
        log_line("Can't parse init data file - running in standalone mode\n");
        return retval;
    }
    return 0;
}
