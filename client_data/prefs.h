// The user's computing preferences as the client passes them in the init data file: limits on CPU, memory, disk
// and network use, computing and network hours day by day, and the venue (home, work, ...) they apply to.
#pragma once

class XML_READER;

// Hours of one weekday.
struct HOUR_RANGE {
    bool present = false;  // a "day_prefs" element gave hours for this day
    double start_hour = 0;
    double end_hour = 0;
};

// Hours of every day, and the hours of each weekday (0 to 6) that differ from them.
struct WEEK_HOURS {
    double start_hour = 0;
    double end_hour = 0;
    HOUR_RANGE days[7];

    // Zero hours and no day set.
    void clear();
};

// Which preferences a read stored, one flag per element.
struct PREFS_SEEN {
    bool battery_charge_min_pct = false;
    bool battery_max_temperature = false;
    bool confirm_before_connecting = false;
    bool cpu_scheduling_period_minutes = false;
    bool cpu_usage_limit = false;
    bool daily_xfer_limit_mb = false;
    bool daily_xfer_period_days = false;
    bool disk_interval = false;
    bool disk_max_used_gb = false;
    bool disk_max_used_pct = false;
    bool disk_min_free_gb = false;
    bool dont_verify_images = false;
    bool end_hour = false;
    bool hangup_if_dialed = false;
    bool idle_time_to_run = false;
    bool leave_apps_in_memory = false;
    bool max_bytes_sec_down = false;
    bool max_bytes_sec_up = false;
    bool max_cpus = false;
    bool max_ncpus_pct = false;
    bool net_end_hour = false;
    bool net_start_hour = false;
    bool network_wifi_only = false;  // never set by a read
    bool ram_max_used_busy_pct = false;
    bool ram_max_used_idle_pct = false;
    bool run_if_user_active = false;
    bool run_gpu_if_user_active = false;
    bool run_on_batteries = false;
    bool start_hour = false;
    bool suspend_cpu_usage = false;
    bool suspend_if_no_recent_input = false;
    bool vm_max_used_pct = false;
    bool work_buf_additional_days = false;
    bool work_buf_min_days = false;

    void clear();
};

// The computing preferences. A default-constructed record holds the defaults, with mod_time 0, no source and
// nothing host-specific.
struct GLOBAL_PREFS {
    double mod_time = 0;  // seconds since 1970, never later than the moment of reading
    double battery_charge_min_pct = 90;
    double battery_max_temperature = 40;
    bool confirm_before_connecting = true;
    double cpu_scheduling_period_minutes = 60;
    WEEK_HOURS cpu_times;          // computing hours
    double cpu_usage_limit = 100;  // percent
    double daily_xfer_limit_mb = 0;
    int daily_xfer_period_days = 0;
    double disk_interval = 60;
    double disk_max_used_gb = 0;
    double disk_max_used_pct = 90;
    double disk_min_free_gb = 0.1;
    bool dont_verify_images = false;
    bool hangup_if_dialed = false;
    double idle_time_to_run = 3;
    bool leave_apps_in_memory = false;
    double max_bytes_sec_down = 0;
    double max_bytes_sec_up = 0;
    int max_cpus = 0;
    double max_ncpus_pct = 0;
    WEEK_HOURS net_times;  // network hours
    bool network_wifi_only = false;
    double ram_max_used_busy_pct = 0.5;  // a fraction; the file gives percent
    double ram_max_used_idle_pct = 0.9;  // a fraction; the file gives percent
    bool run_gpu_if_user_active = false;
    bool run_if_user_active = true;
    bool run_on_batteries = true;
    double suspend_cpu_usage = 25;
    double suspend_if_no_recent_input = 0;
    double vm_max_used_pct = 0.75;  // a fraction; the file gives percent
    double work_buf_additional_days = 0.5;
    double work_buf_min_days = 0.1;
    char source_project[256] = "";
    char source_scheduler[256] = "";
    bool host_specific = false;
    bool override_file_present = false;  // never read from the file

    // Every preference to its default and both week hours to none; mod_time, the two sources, host_specific and
    // override_file_present keep their values.
    void defaults();
    // Reads the element whose "global_preferences" start tag was just read, through "</global_preferences>", or
    // through the "</venue>" of the venue named `venue` (empty: a venue without a name), whose preferences then
    // replace the ones read before it. Other venues are passed over. `venue_found` tells whether that venue was
    // there; `seen` which preferences were stored. 0, or E_XML_SYNTAX when the input ends first.
    int parse(XML_READER& xp, const char* venue, bool& venue_found, PREFS_SEEN& seen);

private:
    // The state a read starts from, and starts again from at the requested venue.
    void start_reading(PREFS_SEEN& seen);
    // Stores the preference whose start tag was just read; false when the tag is not one (or is malformed).
    bool parse_override(XML_READER& xp, PREFS_SEEN& seen);
    // Reads a "day_prefs" element into the week hours; E_XML_SYNTAX for a day without a valid weekday too.
    int parse_day(XML_READER& xp);
};
