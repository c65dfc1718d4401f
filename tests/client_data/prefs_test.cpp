// The computing preferences reader: the values a read starts from, clamps and conversions, venues and days.
#include "client_data/prefs.h"

#include "platform/errors.h"
#include "support/time_helpers.h"
#include "support/xml.h"
#include "xml_doc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Reads `body` (what follows the "<global_preferences>" start tag) for `venue`.
struct PREFS_READ {
    // The whole read happens here, so a test only looks at the fields afterwards. With no venue
    // given it asks for the empty name, which a venue element without a name also matches.
    explicit PREFS_READ(const std::string& body, const char* venue = "") : doc(body)
    {
        // The capture must be open before parse runs and be fetched right after it, so that
        // messages holds just what parse wrote to stderr. gtest allows one stderr capture at a
        // time, and the tests below build one PREFS_READ per case in a loop, so each has to close
        // its own.
        testing::internal::CaptureStderr();
        retval = prefs.parse(doc.reader, venue, venue_found, seen);
        messages = testing::internal::GetCapturedStderr();
    }
    // The tag that follows what the read consumed, or "" at the end.
    std::string next_tag() { return xml_testing::next_tag(doc.reader); }

    // Owns the reader that parse moves forward and next_tag then goes on reading from, so it has
    // to live as long as the struct.
    xml_testing::DOC doc;
    GLOBAL_PREFS prefs;
    // Starts at true, the opposite of what a read without a matching venue must report, so
    // EXPECT_FALSE shows that parse really wrote it.
    bool venue_found = true;
    PREFS_SEEN seen;
    // Not 0, so it can't be taken for a successful read before parse has returned.
    int retval = -1;
    std::string messages;
};

// These starting values are not simply those of defaults(): run_on_batteries is false after an
// empty element, while the next test expects defaults() alone to set it to true. A change to one
// of the two has to keep this difference.
TEST(GlobalPrefs, EmptyElementGivesTheStartingValues)
{
    PREFS_READ r("</global_preferences>");
    ASSERT_EQ(r.retval, 0);
    EXPECT_EQ(r.messages, "");
    EXPECT_FALSE(r.venue_found);
    const GLOBAL_PREFS& g = r.prefs;
    // Off unless the file switches them on; Wi-Fi only unless it switches it off.
    EXPECT_FALSE(g.run_on_batteries);
    EXPECT_FALSE(g.run_if_user_active);
    EXPECT_FALSE(g.confirm_before_connecting);
    EXPECT_FALSE(g.leave_apps_in_memory);
    EXPECT_TRUE(g.network_wifi_only);
    EXPECT_FALSE(g.run_gpu_if_user_active);
    EXPECT_DOUBLE_EQ(g.mod_time, 0);
    // The rest at the defaults.
    EXPECT_DOUBLE_EQ(g.battery_charge_min_pct, 90);
    EXPECT_DOUBLE_EQ(g.battery_max_temperature, 40);
    EXPECT_DOUBLE_EQ(g.cpu_scheduling_period_minutes, 60);
    EXPECT_DOUBLE_EQ(g.cpu_usage_limit, 100);
    EXPECT_DOUBLE_EQ(g.disk_interval, 60);
    EXPECT_DOUBLE_EQ(g.disk_max_used_pct, 90);
    EXPECT_DOUBLE_EQ(g.disk_min_free_gb, 0.1);
    EXPECT_DOUBLE_EQ(g.idle_time_to_run, 3);
    // The two RAM limits and the VM limit are held as fractions, 0.5 for 50 percent, while
    // disk_max_used_pct and battery_charge_min_pct above stay in percent, although the names look
    // alike.
    EXPECT_DOUBLE_EQ(g.ram_max_used_busy_pct, 0.5);
    EXPECT_DOUBLE_EQ(g.ram_max_used_idle_pct, 0.9);
    EXPECT_DOUBLE_EQ(g.suspend_cpu_usage, 25);
    EXPECT_DOUBLE_EQ(g.vm_max_used_pct, 0.75);
    EXPECT_DOUBLE_EQ(g.work_buf_additional_days, 0.5);
    EXPECT_DOUBLE_EQ(g.work_buf_min_days, 0.1);
    // The limit of 100 checked above is a default, not something read, so its flag must stay off.
    // The flag is how a caller tells the two apart.
    EXPECT_FALSE(r.seen.cpu_usage_limit);
}

// Each field gets a value that differs from its default, so that both a reset and a missed reset
// show. The modification time, the source project and the two file flags must survive the call;
// the preferences themselves must not.
TEST(GlobalPrefs, DefaultsKeepTimeSourcesAndHostFlag)
{
    GLOBAL_PREFS g;
    g.mod_time = 1000;
    std::snprintf(g.source_project, sizeof g.source_project, "https://p.example/");
    g.host_specific = true;
    g.override_file_present = true;
    g.max_cpus = 3;
    // Set to false because the default is true; starting from true would prove nothing.
    g.run_on_batteries = false;
    // One single day of the computing hours and one general hour of the network hours: together
    // they show that both schedules are cleared, and that clearing reaches the days as well as the
    // plain hours.
    g.cpu_times.days[2].present = true;
    g.net_times.start_hour = 4;
    g.defaults();
    EXPECT_DOUBLE_EQ(g.mod_time, 1000);
    EXPECT_STREQ(g.source_project, "https://p.example/");
    EXPECT_TRUE(g.host_specific);
    EXPECT_TRUE(g.override_file_present);
    EXPECT_EQ(g.max_cpus, 0);
    EXPECT_TRUE(g.run_on_batteries);
    EXPECT_FALSE(g.cpu_times.days[2].present);
    EXPECT_DOUBLE_EQ(g.net_times.start_hour, 0);
}

// One preference element, the value it leaves and whether it counts as seen.
struct VALUE_CASE {
    const char* element;
    // Gives every field as a double so that one table can hold numbers, counts and switches alike;
    // a switch that is on compares as 1.
    std::function<double(const GLOBAL_PREFS&)> value;
    double expected;
    std::function<bool(const PREFS_SEEN&)> seen;  // null: the element has no flag
    // Read only when the seen function is set; in rows with a null function the false here is a
    // filler.
    bool expected_seen;
};

// Three outcomes have to be kept apart: a value taken as it is, a value replaced or clamped but
// still counted as seen, and a value refused, which leaves the starting value and no flag. For
// example, max_cpus of -3 becomes 0 and is seen, while daily_xfer_limit_mb of -1 leaves 0 and is
// not seen.
TEST(GlobalPrefs, ClampsAndConversions)
{
    // Zero does not mean the same everywhere: for the RAM limits it becomes 1.0, for the VM limit
    // it stays 0, for the scheduling period it becomes 60, and for cpu_usage_limit it is refused.
    // Percentages turn into fractions on the way in, so 40 gives 0.4. A whole-number field refuses
    // 1.5 instead of cutting it to 1. Switching network_wifi_only off changes the value but leaves
    // its flag off.
    const VALUE_CASE cases[] = {
        {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>", [](auto& g) { return g.ram_max_used_busy_pct; }, 1.0,
         [](auto& s) { return s.ram_max_used_busy_pct; }, true},
        {"<ram_max_used_busy_pct>40</ram_max_used_busy_pct>", [](auto& g) { return g.ram_max_used_busy_pct; }, 0.4,
         [](auto& s) { return s.ram_max_used_busy_pct; }, true},
        {"<ram_max_used_idle_pct>0</ram_max_used_idle_pct>", [](auto& g) { return g.ram_max_used_idle_pct; }, 1.0,
         [](auto& s) { return s.ram_max_used_idle_pct; }, true},
        {"<vm_max_used_pct>80</vm_max_used_pct>", [](auto& g) { return g.vm_max_used_pct; }, 0.8,
         [](auto& s) { return s.vm_max_used_pct; }, true},
        {"<vm_max_used_pct>0</vm_max_used_pct>", [](auto& g) { return g.vm_max_used_pct; }, 0.0,
         [](auto& s) { return s.vm_max_used_pct; }, true},
        {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>",
         [](auto& g) { return g.cpu_scheduling_period_minutes; }, 60,
         [](auto& s) { return s.cpu_scheduling_period_minutes; }, true},
        {"<cpu_scheduling_period_minutes>0.00005</cpu_scheduling_period_minutes>",
         [](auto& g) { return g.cpu_scheduling_period_minutes; }, 60, nullptr, false},
        {"<cpu_scheduling_period_minutes>0.5</cpu_scheduling_period_minutes>",
         [](auto& g) { return g.cpu_scheduling_period_minutes; }, 0.5, nullptr, false},
        {"<max_ncpus_pct>150</max_ncpus_pct>", [](auto& g) { return g.max_ncpus_pct; }, 100,
         [](auto& s) { return s.max_ncpus_pct; }, true},
        {"<max_ncpus_pct>-5</max_ncpus_pct>", [](auto& g) { return g.max_ncpus_pct; }, 0, nullptr, false},
        {"<max_cpus>-3</max_cpus>", [](auto& g) { return g.max_cpus; }, 0, [](auto& s) { return s.max_cpus; }, true},
        {"<work_buf_min_days>-2</work_buf_min_days>", [](auto& g) { return g.work_buf_min_days; }, 0,
         [](auto& s) { return s.work_buf_min_days; }, true},
        {"<max_bytes_sec_up>-1</max_bytes_sec_up>", [](auto& g) { return g.max_bytes_sec_up; }, 0, nullptr, false},
        {"<disk_interval>-1</disk_interval>", [](auto& g) { return g.disk_interval; }, 0, nullptr, false},
        {"<cpu_usage_limit>0</cpu_usage_limit>", [](auto& g) { return g.cpu_usage_limit; }, 100,
         [](auto& s) { return s.cpu_usage_limit; }, false},
        {"<cpu_usage_limit>100.5</cpu_usage_limit>", [](auto& g) { return g.cpu_usage_limit; }, 100,
         [](auto& s) { return s.cpu_usage_limit; }, false},
        {"<cpu_usage_limit>100</cpu_usage_limit>", [](auto& g) { return g.cpu_usage_limit; }, 100,
         [](auto& s) { return s.cpu_usage_limit; }, true},
        {"<cpu_usage_limit>0.5</cpu_usage_limit>", [](auto& g) { return g.cpu_usage_limit; }, 0.5, nullptr, false},
        {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>", [](auto& g) { return g.daily_xfer_limit_mb; }, 0,
         [](auto& s) { return s.daily_xfer_limit_mb; }, false},
        {"<daily_xfer_limit_mb>0</daily_xfer_limit_mb>", [](auto& g) { return g.daily_xfer_limit_mb; }, 0,
         [](auto& s) { return s.daily_xfer_limit_mb; }, true},
        {"<daily_xfer_period_days>-1</daily_xfer_period_days>", [](auto& g) { return g.daily_xfer_period_days; }, 0,
         [](auto& s) { return s.daily_xfer_period_days; }, false},
        {"<daily_xfer_period_days>7</daily_xfer_period_days>", [](auto& g) { return g.daily_xfer_period_days; }, 7,
         [](auto& s) { return s.daily_xfer_period_days; }, true},
        {"<daily_xfer_period_days>1.5</daily_xfer_period_days>", [](auto& g) { return g.daily_xfer_period_days; }, 0,
         [](auto& s) { return s.daily_xfer_period_days; }, false},
        {"<network_wifi_only>0</network_wifi_only>", [](auto& g) { return g.network_wifi_only; }, 0,
         [](auto& s) { return s.network_wifi_only; }, false},
        {"<run_on_batteries/>", [](auto& g) { return g.run_on_batteries; }, 1,
         [](auto& s) { return s.run_on_batteries; }, true},
        {"<start_hour>7.5</start_hour>", [](auto& g) { return g.cpu_times.start_hour; }, 7.5,
         [](auto& s) { return s.start_hour; }, true},
        {"<net_end_hour>23</net_end_hour>", [](auto& g) { return g.net_times.end_hour; }, 23,
         [](auto& s) { return s.net_end_hour; }, true},
        {"<mod_time>1700000000</mod_time>", [](auto& g) { return g.mod_time; }, 1700000000, nullptr, false},
        {"<idle_time_to_run>abc</idle_time_to_run>", [](auto& g) { return g.idle_time_to_run; }, 3,
         [](auto& s) { return s.idle_time_to_run; }, false},
        {"<override_file_present>1</override_file_present>", [](auto& g) { return g.override_file_present; }, 0,
         nullptr, false},
    };
    for (const VALUE_CASE& c : cases) {
        SCOPED_TRACE(c.element);
        // The element under test is followed by a known one with the value 10, which differs from
        // the starting 25, so the check at the end of the loop can't pass by accident.
        PREFS_READ r(std::string(c.element) + "<suspend_cpu_usage>10</suspend_cpu_usage></global_preferences>");
        ASSERT_EQ(r.retval, 0);
        EXPECT_EQ(r.messages, "");
        EXPECT_DOUBLE_EQ(c.value(r.prefs), c.expected);
        // An empty std::function tests as false here; calling it would throw
        // std::bad_function_call.
        if (c.seen) {
            EXPECT_EQ(c.seen(r.seen), c.expected_seen);
        }
        // The element was read through its end tag: the next one is still taken.
        EXPECT_DOUBLE_EQ(r.prefs.suspend_cpu_usage, 10);
        EXPECT_TRUE(r.seen.suspend_cpu_usage);
    }
}

TEST(GlobalPrefs, ModificationTimeInTheFutureIsNow)
{
    // The clock is read on both sides of the parse, because the time that replaces a future one is
    // taken somewhere in between and can't be compared for equality.
    double before = now_seconds();
    PREFS_READ r("<mod_time>4102444800</mod_time></global_preferences>");
    double after = now_seconds();
    ASSERT_EQ(r.retval, 0);
    EXPECT_GE(r.prefs.mod_time, before);
    EXPECT_LE(r.prefs.mod_time, after);
}

// A venue that matches discards what was read before it, starts again from the starting values and
// ends the read at its own end tag. A venue that does not match is skipped whole, and the general
// preferences before and after it count.
TEST(GlobalPrefs, Venues)
{
    struct CASE {
        const char* name;
        std::string body;
        const char* venue;
        bool found;
        double max_cpus;  // 1 before any venue, 2 in "work", 3 in the unnamed one, 4 in "home"
        bool run_on_batteries;
        // Tells the two ways of stopping apart: after a match the rest of the preferences is still
        // unread, otherwise the read has gone through the closing global_preferences tag.
        std::string next;  // the tag after what the read consumed
    };
    // Switches run_on_batteries on ahead of any venue. If the result is still true the general
    // values were kept; if it is false, the matching venue started over, since no venue here sets
    // it.
    const std::string before = "<max_cpus>1</max_cpus><run_on_batteries>1</run_on_batteries>";
    const std::string work = "<venue name=\"work\"><max_cpus>2</max_cpus></venue>";
    const std::string home = "<venue name=\"home\"><max_cpus>4</max_cpus></venue>";
    // In the second case the 9 after the matching venue must stay unread, so max_cpus is 3 and the
    // next tag is that max_cpus. In the last case the closing tag inside the skipped venue must
    // not end the read, or the 5 would never arrive.
    const CASE cases[] = {
        {"other venue ignored", before + work + "</global_preferences><after/>", "", false, 1, true, "after/"},
        {"venue without a name matches the empty name",
         before + work + "<venue><max_cpus>3</max_cpus></venue><max_cpus>9</max_cpus></global_preferences>", "", true,
         3, false, "max_cpus"},
        {"empty name attribute matches", before + "<venue name=\"\"><max_cpus>3</max_cpus></venue><x/>", "", true, 3,
         false, "x/"},
        {"named venue asked for", before + work + home + "</global_preferences>", "home", true, 4, false,
         "/global_preferences"},
        {"named venue not there", before + work + "</global_preferences>", "home", false, 1, true, ""},
        {"end of the preferences inside another venue is ignored",
         before + "<venue name=\"work\"></global_preferences></venue><max_cpus>5</max_cpus></global_preferences>", "",
         false, 5, true, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PREFS_READ r(c.body, c.venue);
        ASSERT_EQ(r.retval, 0);
        EXPECT_EQ(r.venue_found, c.found);
        EXPECT_EQ(r.prefs.max_cpus, c.max_cpus);
        EXPECT_EQ(r.prefs.run_on_batteries, c.run_on_batteries);
        // A matching venue starts over: only its own preferences count as seen.
        if (c.found) {
            // The flag was set by the text before the venue, so it is off only if the match
            // cleared the flags together with the values.
            EXPECT_FALSE(r.seen.run_on_batteries);
        }
        // This takes a tag from the same reader, so it has to come after the parse and can be
        // asked only once per position.
        EXPECT_EQ(r.next_tag(), c.next);
    }
}

// A day's hours are stored only when a weekday from 0 to 6 is given. Computing and network hours
// are marked present separately, each as soon as one of its two hours was read.
TEST(GlobalPrefs, Days)
{
    struct CASE {
        const char* name;
        std::string day;
        int weekday;  // the day that must be set, or -1 for none
        bool cpu_present;
        double cpu_start, cpu_end;
        bool net_present;
        double net_start, net_end;
        // The exact stderr text, with its line end; an empty string demands silence.
        std::string messages;
    };
    // The weekday may come after the hours, as in the third case, so hours can't be stored as they
    // are read but only once the element ends. In the case with the unknown element, the 5 lies
    // inside what is skipped, so the start stays 0 and only the end, 3, is taken.
    const CASE cases[] = {
        {"computing and network hours",
         "<day_of_week>2</day_of_week><start_hour>9</start_hour><end_hour>17</end_hour>"
         "<net_start_hour>1</net_start_hour><net_end_hour>5</net_end_hour>",
         2, true, 9, 17, true, 1, 5, ""},
        {"network hours only", "<day_of_week>6</day_of_week><net_end_hour>4</net_end_hour>", 6, false, 0, 0, true, 0, 4,
         ""},
        {"an hour not given counts as 0", "<start_hour>20</start_hour><day_of_week>0</day_of_week>", 0, true, 20, 0,
         false, 0, 0, ""},
        {"no weekday", "<start_hour>1</start_hour><end_hour>2</end_hour>", -1, false, 0, 0, false, 0, 0, ""},
        {"weekday out of range", "<day_of_week>7</day_of_week><start_hour>1</start_hour>", -1, false, 0, 0, false, 0, 0,
         ""},
        {"negative weekday", "<day_of_week>-1</day_of_week><start_hour>1</start_hour>", -1, false, 0, 0, false, 0, 0,
         ""},
        {"unknown element is reported and skipped",
         "<day_of_week>1</day_of_week><bogus><start_hour>5</start_hour></bogus><end_hour>3</end_hour>", 1, true, 0, 3,
         false, 0, 0, "Unrecognized XML tag '<bogus>' in GLOBAL_PREFS::parse_day; skipping\n"},
        {"malformed hour is passed over quietly", "<day_of_week>4</day_of_week><start_hour>x</start_hour>", 4, false, 0,
         0, false, 0, 0, ""},
        // An end tag starts no element: only unknown elements are named.
        {"stray end tags draw no line", "</bogus><day_of_week>3</day_of_week></end_hour><other/></x>", 3, false, 0, 0,
         false, 0, 0, "Unrecognized XML tag '<other/>' in GLOBAL_PREFS::parse_day; skipping\n"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The max_cpus behind the day shows that the read goes on with the general preferences
        // after the day's end tag, even when the day was dropped or held stray tags.
        PREFS_READ r("<day_prefs>" + c.day + "</day_prefs><max_cpus>2</max_cpus></global_preferences>");
        ASSERT_EQ(r.retval, 0);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.prefs.max_cpus, 2);
        // All seven days are checked, so hours stored under the wrong day are noticed too. With a
        // weekday of -1 no index is equal to it, and every day must be empty.
        for (int d = 0; d < 7; ++d) {
            const HOUR_RANGE& cpu = r.prefs.cpu_times.days[d];
            const HOUR_RANGE& net = r.prefs.net_times.days[d];
            if (d != c.weekday) {
                EXPECT_FALSE(cpu.present) << d;
                EXPECT_FALSE(net.present) << d;
                continue;
            }
            EXPECT_EQ(cpu.present, c.cpu_present);
            EXPECT_DOUBLE_EQ(cpu.start_hour, c.cpu_start);
            EXPECT_DOUBLE_EQ(cpu.end_hour, c.cpu_end);
            EXPECT_EQ(net.present, c.net_present);
            EXPECT_DOUBLE_EQ(net.start_hour, c.net_start);
            EXPECT_DOUBLE_EQ(net.end_hour, c.net_end);
        }
        // Hours of a day are not the hours of every day.
        EXPECT_DOUBLE_EQ(r.prefs.cpu_times.start_hour, 0);
    }
}

// Input that runs out must give E_XML_SYNTAX and not 0, even when usable values were read first,
// so that a caller can tell a cut-off file from a complete one.
TEST(GlobalPrefs, EndsBeforeItsEndTag)
{
    // The text stops at a different depth each time: among the general preferences, in a skipped
    // venue, in a matching venue, in a day and in an unknown element.
    const char* bodies[] = {
        "<max_cpus>2</max_cpus>",
        "<venue name=\"work\"><max_cpus>2</max_cpus>",
        // Inside a venue that is not asked for, the end of the preferences is passed over like all but "</venue>".
        "<venue name=\"work\"><max_cpus>2</max_cpus></global_preferences><host_info></host_info>",
        "<venue><max_cpus>2</max_cpus>",
        "<day_prefs><day_of_week>1</day_of_week>",
        "<unknown><a>",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        PREFS_READ r(body);
        EXPECT_EQ(r.retval, E_XML_SYNTAX);
    }
}

}  // namespace
