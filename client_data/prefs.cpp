// Reading the computing preferences nested in the init data file, with their venues and day-by-day hours.
#include "client_data/prefs.h"

#include "client_data/record_reading.h"
#include "platform/errors.h"
#include "support/text.h"
#include "support/time_helpers.h"

#include <cstring>
#include <type_traits>

void WEEK_HOURS::clear() { *this = WEEK_HOURS(); }

void PREFS_SEEN::clear() { *this = PREFS_SEEN(); }

void GLOBAL_PREFS::defaults()
{
    GLOBAL_PREFS fresh;
    fresh.mod_time = mod_time;
    text_copy(fresh.source_project, source_project, sizeof fresh.source_project);
    text_copy(fresh.source_scheduler, source_scheduler, sizeof fresh.source_scheduler);
    fresh.host_specific = host_specific;
    fresh.override_file_present = override_file_present;
    *this = fresh;
}

void GLOBAL_PREFS::start_reading(PREFS_SEEN& seen)
{
    defaults();
    // Flags the file must set explicitly to be on; Wi-Fi-only must be switched off explicitly.
    confirm_before_connecting = false;
    dont_verify_images = false;
    hangup_if_dialed = false;
    leave_apps_in_memory = false;
    run_if_user_active = false;
    run_on_batteries = false;
    network_wifi_only = true;
    seen.clear();
}

namespace {

// Each of these takes the preference `name` when the tag just read is it, and stores its value (and marks it
// seen) when the value is well-formed; a malformed value is not stored, and the reading goes on after it.
bool seen_double(XML_READER& xp, const char* name, double& out, bool& seen)
{
    if (!opens_element(xp, name)) return false;
    if (xp.match_double(name, out)) seen = true;
    return true;
}

bool seen_bool(XML_READER& xp, const char* name, bool& out, bool& seen)
{
    if (!opens_element(xp, name)) return false;
    if (xp.match_bool(name, out)) seen = true;
    return true;
}

// A quantity that cannot be negative: a negative value is stored as 0.
bool seen_non_negative(XML_READER& xp, const char* name, double& out, bool& seen)
{
    if (!opens_element(xp, name)) return false;
    double value;
    if (xp.match_double(name, value)) {
        out = value < 0 ? 0 : value;
        seen = true;
    }
    return true;
}

// A percentage stored as a fraction; with `zero_is_all`, 0 stands for 100.
bool seen_fraction(XML_READER& xp, const char* name, double& out, bool& seen, bool zero_is_all)
{
    if (!opens_element(xp, name)) return false;
    double value;
    if (xp.match_double(name, value)) {
        if (zero_is_all && value == 0) value = 100;
        out = value / 100;
        seen = true;
    }
    return true;
}

// A value that is stored only when `accept` takes it.
template <typename T, typename ACCEPT> bool seen_if(XML_READER& xp, const char* name, T& out, bool& seen, ACCEPT accept)
{
    if (!opens_element(xp, name)) return false;
    T value;
    bool ok;
    if constexpr (std::is_same_v<T, int>) {
        ok = xp.match_int(name, value);
    } else {
        ok = xp.match_double(name, value);
    }
    if (ok && accept(value)) {
        out = value;
        seen = true;
    }
    return true;
}

}  // namespace

bool GLOBAL_PREFS::parse_override(XML_READER& xp, PREFS_SEEN& seen)
{
    if (opens_element(xp, "source_project")) {
        xp.match_text("source_project", source_project, sizeof source_project);
        return true;
    }
    if (opens_element(xp, "source_scheduler")) {
        xp.match_text("source_scheduler", source_scheduler, sizeof source_scheduler);
        return true;
    }
    if (opens_element(xp, "mod_time")) {
        double value;
        if (xp.match_double("mod_time", value)) {
            // Preferences stamped by a clock that runs ahead must not look newer than any that come later.
            double now = now_seconds();
            mod_time = value > now ? now : value;
        }
        return true;
    }
    if (tag_is(xp, "day_prefs")) {
        // A day without a valid weekday is simply not stored.
        parse_day(xp);
        return true;
    }
    if (opens_element(xp, "max_ncpus_pct")) {
        double value;
        if (xp.match_double("max_ncpus_pct", value)) {
            max_ncpus_pct = value < 0 ? 0 : value > 100 ? 100 : value;
            seen.max_ncpus_pct = true;
        }
        return true;
    }
    if (opens_element(xp, "max_cpus")) {
        int value;
        if (xp.match_int("max_cpus", value)) {
            max_cpus = value < 0 ? 0 : value;
            seen.max_cpus = true;
        }
        return true;
    }
    if (opens_element(xp, "cpu_scheduling_period_minutes")) {
        double value;
        if (xp.match_double("cpu_scheduling_period_minutes", value)) {
            cpu_scheduling_period_minutes = value < 0.0001 ? 60 : value;
            seen.cpu_scheduling_period_minutes = true;
        }
        return true;
    }
    if (opens_element(xp, "network_wifi_only")) {
        xp.match_bool("network_wifi_only", network_wifi_only);
        return true;
    }
    if (opens_element(xp, "host_specific")) {
        xp.match_bool("host_specific", host_specific);
        return true;
    }
    return seen_double(xp, "battery_charge_min_pct", battery_charge_min_pct, seen.battery_charge_min_pct) ||
        seen_double(xp, "battery_max_temperature", battery_max_temperature, seen.battery_max_temperature) ||
        seen_bool(xp, "run_on_batteries", run_on_batteries, seen.run_on_batteries) ||
        seen_bool(xp, "run_if_user_active", run_if_user_active, seen.run_if_user_active) ||
        seen_bool(xp, "run_gpu_if_user_active", run_gpu_if_user_active, seen.run_gpu_if_user_active) ||
        seen_double(xp, "idle_time_to_run", idle_time_to_run, seen.idle_time_to_run) ||
        seen_double(xp, "suspend_if_no_recent_input", suspend_if_no_recent_input, seen.suspend_if_no_recent_input) ||
        seen_double(xp, "suspend_cpu_usage", suspend_cpu_usage, seen.suspend_cpu_usage) ||
        seen_double(xp, "start_hour", cpu_times.start_hour, seen.start_hour) ||
        seen_double(xp, "end_hour", cpu_times.end_hour, seen.end_hour) ||
        seen_double(xp, "net_start_hour", net_times.start_hour, seen.net_start_hour) ||
        seen_double(xp, "net_end_hour", net_times.end_hour, seen.net_end_hour) ||
        seen_bool(xp, "leave_apps_in_memory", leave_apps_in_memory, seen.leave_apps_in_memory) ||
        seen_bool(xp, "confirm_before_connecting", confirm_before_connecting, seen.confirm_before_connecting) ||
        seen_bool(xp, "hangup_if_dialed", hangup_if_dialed, seen.hangup_if_dialed) ||
        seen_bool(xp, "dont_verify_images", dont_verify_images, seen.dont_verify_images) ||
        seen_double(xp, "disk_max_used_gb", disk_max_used_gb, seen.disk_max_used_gb) ||
        seen_double(xp, "disk_max_used_pct", disk_max_used_pct, seen.disk_max_used_pct) ||
        seen_double(xp, "disk_min_free_gb", disk_min_free_gb, seen.disk_min_free_gb) ||
        seen_non_negative(xp, "work_buf_min_days", work_buf_min_days, seen.work_buf_min_days) ||
        seen_non_negative(xp, "work_buf_additional_days", work_buf_additional_days, seen.work_buf_additional_days) ||
        seen_non_negative(xp, "max_bytes_sec_up", max_bytes_sec_up, seen.max_bytes_sec_up) ||
        seen_non_negative(xp, "max_bytes_sec_down", max_bytes_sec_down, seen.max_bytes_sec_down) ||
        seen_non_negative(xp, "disk_interval", disk_interval, seen.disk_interval) ||
        seen_fraction(xp, "vm_max_used_pct", vm_max_used_pct, seen.vm_max_used_pct, false) ||
        seen_fraction(xp, "ram_max_used_busy_pct", ram_max_used_busy_pct, seen.ram_max_used_busy_pct, true) ||
        seen_fraction(xp, "ram_max_used_idle_pct", ram_max_used_idle_pct, seen.ram_max_used_idle_pct, true) ||
        seen_if(xp, "cpu_usage_limit", cpu_usage_limit, seen.cpu_usage_limit,
                [](double v) { return v > 0 && v <= 100; }) ||
        seen_if(xp, "daily_xfer_limit_mb", daily_xfer_limit_mb, seen.daily_xfer_limit_mb,
                [](double v) { return v >= 0; }) ||
        seen_if(xp, "daily_xfer_period_days", daily_xfer_period_days, seen.daily_xfer_period_days,
                [](int v) { return v >= 0; });
}

int GLOBAL_PREFS::parse_day(XML_READER& xp)
{
    int day_of_week = -1;
    bool has_cpu = false, has_net = false;
    HOUR_RANGE cpu, net;
    for (;;) {
        if (!next_tag(xp)) return E_XML_SYNTAX;
        if (tag_is(xp, "/day_prefs")) break;
        if (opens_element(xp, "day_of_week")) {
            xp.match_int("day_of_week", day_of_week);
            continue;
        }
        if (opens_element(xp, "start_hour") || opens_element(xp, "end_hour")) {
            if (xp.match_double("start_hour", cpu.start_hour) || xp.match_double("end_hour", cpu.end_hour)) {
                has_cpu = true;
            }
            continue;
        }
        if (opens_element(xp, "net_start_hour") || opens_element(xp, "net_end_hour")) {
            if (xp.match_double("net_start_hour", net.start_hour) || xp.match_double("net_end_hour", net.end_hour)) {
                has_net = true;
            }
            continue;
        }
        // An end tag (of a value that was malformed, say) is no element to report.
        if (xp.item_text[0] == '/') continue;
        xp.skip_element(xp.item_text, true, "GLOBAL_PREFS::parse_day");
    }
    if (day_of_week < 0 || day_of_week > 6) return E_XML_SYNTAX;
    if (has_cpu) {
        cpu.present = true;
        cpu_times.days[day_of_week] = cpu;
    }
    if (has_net) {
        net.present = true;
        net_times.days[day_of_week] = net;
    }
    return 0;
}

int GLOBAL_PREFS::parse(XML_READER& xp, const char* venue, bool& venue_found, PREFS_SEEN& seen)
{
    start_reading(seen);
    mod_time = 0;
    source_project[0] = '\0';
    source_scheduler[0] = '\0';
    host_specific = false;
    venue_found = false;

    bool in_venue = false;
    bool venue_matches = false;
    char attributes[4096];
    for (;;) {
        if (!next_tag(xp, attributes, sizeof attributes)) return E_XML_SYNTAX;
        if (in_venue) {
            if (tag_is(xp, "/venue")) {
                if (venue_matches) return 0;
                in_venue = false;
                continue;
            }
            if (!venue_matches) continue;
        }
        if (tag_is(xp, "global_preferences")) continue;
        if (tag_is(xp, "/global_preferences")) return 0;
        if (!in_venue && std::strstr(xp.item_text, "venue")) {
            char name[256];
            find_attribute_value(attributes, "name", name, sizeof name);
            in_venue = true;
            venue_matches = std::strcmp(name, venue) == 0;
            if (venue_matches) {
                // The venue's own preferences replace everything read before it.
                start_reading(seen);
                venue_found = true;
            }
            continue;
        }
        if (parse_override(xp, seen)) continue;
        xp.skip_element(xp.item_text, false, "GLOBAL_PREFS::parse_override");
    }
}
