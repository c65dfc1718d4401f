// The record of "init_data.xml": what the client tells the application about its work unit, user, host and
// preferences, and the name of the shared-memory segment. Read once at start-up; applications get a copy.
#pragma once
#include "client_data/host_info.h"
#include "client_data/prefs.h"
#include "client_data/proxy_info.h"

// The fields of the record, in the file's vocabulary. Kept apart from APP_INIT_DATA so that the record's copy
// can take them all at once and then give the preferences text an owner of its own.
struct INIT_DATA_FIELDS {
    int major_version = 0;  // of the client
    int minor_version = 0;
    int release = 0;
    int app_version = 0;
    char app_name[256] = "";
    char symstore[256] = "";  // where crash reports find symbols
    char acct_mgr_url[256] = "";
    char* project_preferences = nullptr;  // the whole element, start and end tag on lines of their own; owned
    int userid = 0;
    int teamid = 0;
    int hostid = 0;
    char user_name[256] = "";
    char team_name[256] = "";
    char project_dir[256] = "";
    char kalto_dir[256] = "";  // the client's data directory
    char wu_name[256] = "";
    char result_name[256] = "";
    char authenticator[256] = "";  // secret: never printed
    int slot = 0;
    int client_pid = 0;  // 0: the client is not watched through its process
    double user_total_credit = 0;
    double user_expavg_credit = 0;
    double host_total_credit = 0;
    double host_expavg_credit = 0;
    double resource_share_fraction = 0;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_preferences;
    double starting_elapsed_time = 0;  // seconds of earlier runs of the job
    bool using_sandbox = false;
    double rsc_fpops_est = 0;
    double rsc_fpops_bound = 0;
    double rsc_memory_bound = 0;
    double rsc_disk_bound = 0;
    double computation_deadline = 0;
    double fraction_done_start = 0;  // the reported fraction done is mapped into [start, end]
    double fraction_done_end = 0;
    char gpu_type[64] = "";
    int gpu_device_num = -1;
    int gpu_opencl_dev_index = -1;
    double gpu_usage = 0;
    double ncpus = 0;
    bool vbox_window = false;
    double checkpoint_period = 0;  // seconds
    char comm_obj_name[256] = "";  // the shared-memory segment is "shm_" + this
    double wu_cpu_time = 0;        // CPU seconds of earlier runs of the job
};

// The record itself. It owns its project preferences text and frees it when it ends; it is copied only through
// copy(), never by value, so two records never share that text.
struct APP_INIT_DATA : INIT_DATA_FIELDS {
    APP_INIT_DATA() = default;
    ~APP_INIT_DATA();
    APP_INIT_DATA(const APP_INIT_DATA&) = delete;
    APP_INIT_DATA& operator=(const APP_INIT_DATA&) = delete;

    // Every field to its cleared value. The project preferences pointer becomes null without being freed: a
    // caller that holds text there frees it first (free_project_preferences).
    void clear();
    // Frees the project preferences text, if any, and leaves the pointer null.
    void free_project_preferences();
    // Every field of `from`; the project preferences text is duplicated (null stays null) and this record's own
    // text is freed first. 0, or E_MALLOC_FAILED with the text null and every other field copied.
    int copy(const APP_INIT_DATA& from);
};

// The runtime's own record, filled by load_init_data (client_data/init_data_parse.h) at the runtime's start, or
// earlier by load_init_data_ahead, and read by the runtime.
APP_INIT_DATA& runtime_init_data();
