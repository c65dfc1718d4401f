// Reading "init_data.xml" into the init data record, element by element in any order; a later element overwrites
// an earlier one, and unknown elements are passed over quietly.
#include "runtime/init_data_parse.h"

#include "runtime/record_reading.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"
#include "support/xml.h"

#include <cstring>

namespace {

// Each of these takes the element `name` when the tag just read is it, and stores its value when the value is
// well-formed; a malformed value is not stored, and the reading goes on with what follows it.
bool field(XML_READER& xp, const char* name, int& out)
{
    if (!names(xp, name)) return false;
    xp.match_int(name, out);
    return true;
}

bool field(XML_READER& xp, const char* name, double& out)
{
    if (!names(xp, name)) return false;
    xp.match_double(name, out);
    return true;
}

bool field(XML_READER& xp, const char* name, bool& out)
{
    if (!names(xp, name)) return false;
    xp.match_bool(name, out);
    return true;
}

template <size_t N> bool field(XML_READER& xp, const char* name, char (&out)[N])
{
    if (!names(xp, name)) return false;
    xp.match_text(name, out, N);
    return true;
}

// The client writes the names with their character references escaped once more, so they are decoded twice.
template <size_t N> bool name_field(XML_READER& xp, const char* name, char (&out)[N])
{
    if (!names(xp, name)) return false;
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

// The copy starts with the start tag on a line of its own and then takes the rest of the start tag's line as a
// line. When that rest is only white space it is no line of the element: dropped, so the start tag is followed
// directly by the element's first content line.
void drop_blank_rest_of_start_line(char* copy)
{
    char* rest = std::strchr(copy, '\n');
    if (!rest) return;
    ++rest;
    char* end = rest;
    while (*end && *end != '\n' && is_space_byte(static_cast<unsigned char>(*end))) ++end;
    if (*end != '\n') return;
    std::memmove(rest, end + 1, std::strlen(end + 1) + 1);
}

// What the reading learns of the elements passed over for their length.
struct OVERLONG_LOG {
    int count = 0;
};

// One message per element too long to read, naming it: its value may be a secret and is never shown.
void report_overlong(const char* element, bool is_tag, void* context)
{
    if (is_tag) {
        std::fprintf(stderr, "init_data.xml: a tag after <%s> too long, skipped\n", element);
    } else {
        std::fprintf(stderr, "init_data.xml: <%s> too long, skipped\n", element);
    }
    ++static_cast<OVERLONG_LOG*>(context)->count;
}

}  // namespace

int parse_init_data_file(FILE* file, APP_INIT_DATA& record)
{
    TEXT_SOURCE source;
    source.use_file(file);
    XML_READER xp(source);
    // A value longer than its field (a CDATA section over about 244 characters, a text over 4 KB) costs that
    // element only, not the whole file: without the file the client would never hear from the application.
    OVERLONG_LOG overlong;
    xp.on_overlong = report_overlong;
    xp.overlong_context = &overlong;

    if (!xp.expect_root("app_init_data")) {
        std::fprintf(stderr, "no start tag in app init data\n");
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
            std::fprintf(stderr, "parse_init_data_file: no end tag\n");
            return E_XML_SYNTAX;
        }
        if (!xp.item_is_tag) {
            if (!quiet_until) std::fprintf(stderr, "unexpected text in init_data.xml: %s\n", xp.item_text);
            continue;
        }
        if (tag_is(xp, "/app_init_data")) return 0;
        if (quiet_until && tag_is(xp, quiet_until)) quiet_until = nullptr;

        if (tag_is(xp, "project_preferences")) {
            char* text = nullptr;
            int retval = dup_element(file, "project_preferences", &text);
            if (retval) return retval;
            drop_blank_rest_of_start_line(text);
            record.free_project_preferences();
            record.project_preferences = text;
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
        if (names(xp, "authenticator")) {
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

const char init_data_file_name[] = "init_data.xml";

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

    FILE* file = kalto_open_regular(init_data_file_name, false, platform::LINKS::FOLLOW);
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
    char prefix[256];
    bool opened = read_ahead_opened;
    const int retval = read_ahead ? read_ahead_result : read_init_data_file(opened);
    read_ahead = false;
    if (!opened) {
        std::fprintf(stderr, "%s Can't open init data file - running in standalone mode\n",
                     log_line_prefix(prefix, sizeof prefix));
        return E_FOPEN_FAILED;
    }
    if (retval) {
        std::fprintf(stderr, "%s Can't parse init data file - running in standalone mode\n",
                     log_line_prefix(prefix, sizeof prefix));
        return retval;
    }
    return 0;
}
