// Reading "init_data.xml": a realistic file field by field, the record's clear and copy, the loading by the
// runtime with its messages, and small malformed files with their messages and results.
#include "init_data_reading.h"

#include "client_data/init_data_parse.h"
#include "platform/errors.h"
#include "scratch.h"
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using init_data_testing::fixture_path;
using init_data_testing::parse_doc;
using init_data_testing::PARSE_RESULT;

namespace {

// The realistic fixture read once per test through parse_init_data_file.
class RealisticFile : public testing::Test {
protected:
    // GoogleTest builds a new object for each test, so the file is read again each time and a test
    // may change the record freely. A failed assertion in here keeps the test body from running on
    // a half-read record.
    void SetUp() override
    {
        FILE* file = std::fopen(fixture_path("init_data.xml").c_str(), "r");
        ASSERT_NE(file, nullptr);
        // The two times enclose the parse. The file's modification time lies in the future and is
        // replaced by the moment of reading, which can only be checked as a range.
        before = now_seconds();
        // The capture starts after the check of the file, because that check may return early and
        // would leave the standard error captured.
        testing::internal::CaptureStderr();
        retval = parse_init_data_file(file, record);
        messages = testing::internal::GetCapturedStderr();
        after = now_seconds();
        std::fclose(file);
        ASSERT_EQ(retval, 0);
    }

    APP_INIT_DATA record;
    int retval = -1;
    std::string messages;
    double before = 0, after = 0;
};

TEST_F(RealisticFile, TopLevelFields)
{
    // The file also holds an unknown element with a <userid> in it, so the silence covers elements
    // that are passed over as well as those that are stored.
    EXPECT_EQ(messages, "");
    const APP_INIT_DATA& r = record;
    EXPECT_EQ(r.major_version, 7);
    EXPECT_EQ(r.minor_version, 24);
    EXPECT_EQ(r.release, 1);
    EXPECT_EQ(r.app_version, 812);
    EXPECT_STREQ(r.app_name, "climate_sim");
    EXPECT_STREQ(r.symstore, "https://symbols.example.org/climate");
    EXPECT_STREQ(r.acct_mgr_url, "https://manager.example.net/");
    ASSERT_NE(r.project_preferences, nullptr);
    // The text keeps its own start and end tags, each on a line of its own, and the markup between
    // them is not interpreted: <shadows/> and the nested <graphics> stay as written.
    EXPECT_STREQ(r.project_preferences,
                 "<project_preferences>\n"
                 "<color_scheme>Tahiti Sunset</color_scheme>\n"
                 "<max_frames_sec>30</max_frames_sec>\n"
                 "<graphics><detail>high</detail><shadows/></graphics>\n"
                 "</project_preferences>\n");
    EXPECT_EQ(r.userid, 41872);  // the <userid> nested in an unknown element is not taken
    EXPECT_EQ(r.teamid, 305);
    EXPECT_EQ(r.hostid, 99812);
    // Character references decoded twice: "&amp;#233;" ends as the single byte 233.
    EXPECT_STREQ(r.user_name,
                 "Ren\xE9"
                 "e & Co");
    EXPECT_STREQ(r.team_name, "Friends of <b> \"bold\"");
    EXPECT_STREQ(r.project_dir, "../../projects/example.org_climate");
    EXPECT_STREQ(r.kalto_dir, "/var/lib/kalto-client");
    EXPECT_STREQ(r.wu_name, "clim_2026_12_0042");
    EXPECT_STREQ(r.result_name, "clim_2026_12_0042_1");
    EXPECT_STREQ(r.authenticator, "9f2c41d7e0b8a3c5d6e7f8091a2b3c4d");
    EXPECT_EQ(r.slot, 3);
    EXPECT_EQ(r.client_pid, 4242);
    EXPECT_DOUBLE_EQ(r.user_total_credit, 123456.789);
    EXPECT_DOUBLE_EQ(r.user_expavg_credit, 321.5);
    EXPECT_DOUBLE_EQ(r.host_total_credit, 98765.4321);
    EXPECT_DOUBLE_EQ(r.host_expavg_credit, 88.25);
    EXPECT_DOUBLE_EQ(r.resource_share_fraction, 0.25);
    // The elements after the nested records are still read.
    EXPECT_DOUBLE_EQ(r.starting_elapsed_time, 5321.25);
    EXPECT_TRUE(r.using_sandbox);
    EXPECT_DOUBLE_EQ(r.rsc_fpops_est, 1e12);
    EXPECT_DOUBLE_EQ(r.rsc_fpops_bound, 1e13);
    EXPECT_DOUBLE_EQ(r.rsc_memory_bound, 524288000);
    EXPECT_DOUBLE_EQ(r.rsc_disk_bound, 1e9);
    EXPECT_DOUBLE_EQ(r.computation_deadline, 1767225600);
    EXPECT_DOUBLE_EQ(r.fraction_done_start, 0.2);
    EXPECT_DOUBLE_EQ(r.fraction_done_end, 0.6);
    EXPECT_STREQ(r.gpu_type, "NVIDIA");
    // Zero is a real device number here; a cleared record holds -1, so the two states can be told
    // apart.
    EXPECT_EQ(r.gpu_device_num, 0);
    EXPECT_EQ(r.gpu_opencl_dev_index, 1);
    EXPECT_DOUBLE_EQ(r.gpu_usage, 0.5);
    EXPECT_DOUBLE_EQ(r.ncpus, 2);
    EXPECT_FALSE(r.vbox_window);
    EXPECT_DOUBLE_EQ(r.checkpoint_period, 600);
    EXPECT_STREQ(r.comm_obj_name, "kalto_3");
    EXPECT_DOUBLE_EQ(r.wu_cpu_time, 1234.5);
}

TEST_F(RealisticFile, HostDescription)
{
    const HOST_INFO& h = record.host_info;
    EXPECT_EQ(h.timezone, 3600);
    EXPECT_STREQ(h.domain_name, "volunteer-pc");
    EXPECT_STREQ(h.ip_addr, "192.168.1.20");
    EXPECT_STREQ(h.host_cpid, "0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    EXPECT_EQ(h.p_ncpus, 8);
    EXPECT_STREQ(h.p_vendor, "GenuineIntel");
    EXPECT_STREQ(h.p_model, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz [Family 6 Model 158 Stepping 10]");
    EXPECT_STREQ(h.p_features, "fpu vme de pse tsc msr sse sse2 sse4_1 avx2 aes");
    EXPECT_DOUBLE_EQ(h.p_fpops, 4123456789.5);  // written negative
    EXPECT_DOUBLE_EQ(h.p_iops, 16543210987.25);
    EXPECT_DOUBLE_EQ(h.p_membw, 1e9);
    EXPECT_DOUBLE_EQ(h.p_calculated, 1766300000);
    EXPECT_FALSE(h.p_vm_extensions_disabled);
    EXPECT_DOUBLE_EQ(h.m_nbytes, 17079869440.0);
    EXPECT_DOUBLE_EQ(h.m_cache, 262144);
    EXPECT_DOUBLE_EQ(h.m_swap, 19327352832.0);
    EXPECT_DOUBLE_EQ(h.d_total, 511101108224.0);
    EXPECT_DOUBLE_EQ(h.d_free, 123456789012.0);
    EXPECT_STREQ(h.os_name, "Microsoft Windows 10");
    EXPECT_STREQ(h.os_version, "Professional x64 Edition, (10.00.19045.00)");
    EXPECT_STREQ(h.product_name, "");  // never read
    EXPECT_STREQ(h.mac_address, "");
    EXPECT_STREQ(h.virtualbox_version, "7.0.12");

    const COPROC_SET& set = h.coprocs;
    // The count includes the CPU entry at index 0, so the two coprocessors that follow stand at 1
    // and 2.
    ASSERT_EQ(set.count, 3);
    EXPECT_STREQ(set.coprocs[0].type, "CPU");
    const COPROC& cuda = set.coprocs[1];
    // The type is not simply the element's name: a CUDA coprocessor is stored as "NVIDIA", while
    // the Intel one below keeps "intel_gpu".
    EXPECT_STREQ(cuda.type, "NVIDIA");
    EXPECT_STREQ(cuda.name, "GeForce GTX 1080");
    EXPECT_EQ(cuda.count, 1);
    EXPECT_DOUBLE_EQ(cuda.available_ram, 8589934592.0);
    EXPECT_TRUE(cuda.have_cuda);
    EXPECT_FALSE(cuda.have_cal);
    EXPECT_TRUE(cuda.have_opencl);
    EXPECT_DOUBLE_EQ(cuda.peak_flops, 8.873e12);
    EXPECT_TRUE(cuda.pci_info.present);
    EXPECT_EQ(cuda.pci_info.bus_id, 1);
    EXPECT_STREQ(cuda.opencl_prop.name, "GeForce GTX 1080");
    EXPECT_STREQ(cuda.opencl_prop.vendor, "NVIDIA Corporation");
    EXPECT_EQ(cuda.opencl_prop.vendor_id, 4318u);
    EXPECT_TRUE(cuda.opencl_prop.available);
    EXPECT_DOUBLE_EQ(cuda.opencl_prop.local_mem_size, 49152);
    EXPECT_EQ(cuda.opencl_prop.max_clock_frequency, 1733);
    EXPECT_EQ(cuda.opencl_prop.max_compute_units, 20);
    EXPECT_STREQ(cuda.opencl_prop.opencl_platform_version, "OpenCL 3.0 CUDA 11.2.109");
    EXPECT_STREQ(cuda.opencl_prop.opencl_driver_version, "460.89");
    EXPECT_STREQ(cuda.opencl_prop.extensions, "cl_khr_global_int32_base_atomics cl_khr_fp64");
    const COPROC& intel = set.coprocs[2];
    EXPECT_STREQ(intel.type, "intel_gpu");
    EXPECT_STREQ(intel.name, "Intel(R) UHD Graphics 630");
    // This coprocessor has no PCI description, and present tells that apart from a description
    // whose numbers are zero.
    EXPECT_FALSE(intel.pci_info.present);
    EXPECT_EQ(intel.opencl_prop.vendor_id, 0x8086u);
    EXPECT_EQ(intel.opencl_prop.device_num, 1);

    // Four places: the fifth element is read and dropped.
    ASSERT_EQ(h.num_opencl_cpu_platforms, 4);
    EXPECT_STREQ(h.opencl_cpu_prop[0].platform_vendor, "Intel(R) Corporation");
    EXPECT_STREQ(h.opencl_cpu_prop[0].opencl_prop.name, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(h.opencl_cpu_prop[0].opencl_prop.max_compute_units, 12);
    EXPECT_STREQ(h.opencl_cpu_prop[0].opencl_prop.opencl_device_version, "OpenCL 2.1 (Build 0)");
    EXPECT_STREQ(h.opencl_cpu_prop[1].platform_vendor, "Advanced Micro Devices, Inc.");
    EXPECT_STREQ(h.opencl_cpu_prop[3].platform_vendor, "Portable Vendor Four");
    EXPECT_STREQ(h.opencl_cpu_prop[3].opencl_prop.name, "cpu four");
}

// The HTTP and SOCKS settings have different names, ports, users and passwords throughout, so a
// value stored in the wrong half of the record would show.
TEST_F(RealisticFile, ProxySettings)
{
    const PROXY_INFO& p = record.proxy_info;
    EXPECT_TRUE(p.present);
    EXPECT_TRUE(p.use_http_proxy);  // the self-closing form
    EXPECT_TRUE(p.use_http_auth);
    EXPECT_STREQ(p.http_server_name, "proxy.example.net");
    EXPECT_EQ(p.http_server_port, 3128);
    EXPECT_STREQ(p.http_user_name, "alice");
    EXPECT_STREQ(p.http_user_passwd, "h77p-pa55-Wd");
    EXPECT_FALSE(p.use_socks_proxy);
    EXPECT_STREQ(p.socks_server_name, "socks.example.net");
    EXPECT_EQ(p.socks_server_port, 1080);
    EXPECT_STREQ(p.socks5_user_name, "bob");
    EXPECT_STREQ(p.socks5_user_passwd, "s0cks-pa55-Wd");
    EXPECT_STREQ(p.no_proxy, "localhost,.example.org");
    // Never read, and a read starts them from zero.
    EXPECT_EQ(p.autodetect_protocol, 0);
    EXPECT_STREQ(p.autodetect_server_name, "");
    EXPECT_EQ(p.autodetect_port, 0);
}

// The venue without a name replaces the settings read before it: they go back to their defaults,
// and then the venue's own values are stored. A value from before the venue must therefore not
// survive unless it is one of the few kept on purpose, and a value after the venue must not be
// taken.
TEST_F(RealisticFile, PreferencesOfTheUnnamedVenue)
{
    const GLOBAL_PREFS& g = record.global_preferences;
    // Kept through the venue: read before it and untouched by the defaults.
    EXPECT_STREQ(g.source_project, "https://example.org/climate/");
    EXPECT_STREQ(g.source_scheduler, "https://example.org/climate_cgi/cgi");
    EXPECT_TRUE(g.host_specific);
    // A modification time in the future is the moment of reading.
    EXPECT_GE(g.mod_time, before);
    EXPECT_LE(g.mod_time, after);
    EXPECT_FALSE(g.override_file_present);

    EXPECT_DOUBLE_EQ(g.battery_charge_min_pct, 80);  // 95 before the venue is replaced
    EXPECT_DOUBLE_EQ(g.battery_max_temperature, 45);
    EXPECT_TRUE(g.confirm_before_connecting);
    EXPECT_DOUBLE_EQ(g.cpu_scheduling_period_minutes, 60);  // 0 given
    EXPECT_DOUBLE_EQ(g.cpu_times.start_hour, 8);
    EXPECT_DOUBLE_EQ(g.cpu_times.end_hour, 22);
    EXPECT_DOUBLE_EQ(g.cpu_usage_limit, 75);  // the 10 after the venue is not the preferences' any more
    EXPECT_DOUBLE_EQ(g.daily_xfer_limit_mb, 2000);
    EXPECT_EQ(g.daily_xfer_period_days, 30);
    EXPECT_DOUBLE_EQ(g.disk_interval, 0);  // -5 given
    EXPECT_DOUBLE_EQ(g.disk_max_used_gb, 50);
    EXPECT_DOUBLE_EQ(g.disk_max_used_pct, 70);
    EXPECT_DOUBLE_EQ(g.disk_min_free_gb, 2.5);
    EXPECT_TRUE(g.dont_verify_images);
    EXPECT_TRUE(g.hangup_if_dialed);
    EXPECT_DOUBLE_EQ(g.idle_time_to_run, 5);
    EXPECT_TRUE(g.leave_apps_in_memory);
    EXPECT_DOUBLE_EQ(g.max_bytes_sec_down, 500000);
    EXPECT_DOUBLE_EQ(g.max_bytes_sec_up, 0);  // -1 given
    EXPECT_EQ(g.max_cpus, 6);
    // Too large a percentage is cut to 100, while the negative values above, such as -5 for the
    // disk interval, become 0.
    EXPECT_DOUBLE_EQ(g.max_ncpus_pct, 100);  // 150 given; the "work" venue's 25 ignored
    EXPECT_DOUBLE_EQ(g.net_times.start_hour, 1);
    EXPECT_DOUBLE_EQ(g.net_times.end_hour, 6);
    EXPECT_FALSE(g.network_wifi_only);
    EXPECT_DOUBLE_EQ(g.ram_max_used_busy_pct, 1.0);  // 0 counts as 100 percent
    // The memory limits are stored as fractions, so 95 percent is 0.95, while max_ncpus_pct and
    // disk_max_used_pct stay percentages. Code that uses these fields must not mix the two scales.
    EXPECT_DOUBLE_EQ(g.ram_max_used_idle_pct, 0.95);
    EXPECT_TRUE(g.run_gpu_if_user_active);
    EXPECT_TRUE(g.run_if_user_active);
    EXPECT_FALSE(g.run_on_batteries);
    EXPECT_DOUBLE_EQ(g.suspend_cpu_usage, 50);
    EXPECT_DOUBLE_EQ(g.suspend_if_no_recent_input, 30);
    EXPECT_DOUBLE_EQ(g.vm_max_used_pct, 0.8);
    EXPECT_DOUBLE_EQ(g.work_buf_additional_days, 0.25);
    EXPECT_DOUBLE_EQ(g.work_buf_min_days, 0.5);

    // Day 3 was set before the venue and is gone; day 5 belongs to the "work" venue.
    for (int day : {1, 2, 3, 4, 5}) {
        EXPECT_FALSE(g.cpu_times.days[day].present) << day;
        EXPECT_FALSE(g.net_times.days[day].present) << day;
    }
    // The processor and network hours of a day are present independently of each other: day 0 has
    // both, day 6 only the network's.
    EXPECT_TRUE(g.cpu_times.days[0].present);
    EXPECT_DOUBLE_EQ(g.cpu_times.days[0].start_hour, 9);
    EXPECT_DOUBLE_EQ(g.cpu_times.days[0].end_hour, 17);
    EXPECT_TRUE(g.net_times.days[0].present);
    EXPECT_DOUBLE_EQ(g.net_times.days[0].start_hour, 0);
    EXPECT_DOUBLE_EQ(g.net_times.days[0].end_hour, 8);
    EXPECT_FALSE(g.cpu_times.days[6].present);
    EXPECT_TRUE(g.net_times.days[6].present);
    EXPECT_DOUBLE_EQ(g.net_times.days[6].start_hour, 10);
    // Hours may have a fraction: 12.5 is half past twelve.
    EXPECT_DOUBLE_EQ(g.net_times.days[6].end_hour, 12.5);
}

// The preferences text is the one member held through a pointer. If both records pointed to the
// same text, freeing it through one would leave the other with a dangling pointer.
TEST_F(RealisticFile, CopyOwnsItsPreferencesText)
{
    APP_INIT_DATA copy;
    ASSERT_EQ(copy.copy(record), 0);
    ASSERT_NE(copy.project_preferences, nullptr);
    // Different addresses with equal contents: the copy has a text of its own.
    EXPECT_NE(copy.project_preferences, record.project_preferences);
    EXPECT_STREQ(copy.project_preferences, record.project_preferences);
    EXPECT_STREQ(copy.user_name, record.user_name);
    EXPECT_STREQ(copy.comm_obj_name, "kalto_3");
    EXPECT_EQ(copy.host_info.num_opencl_cpu_platforms, 4);
    // A value deep inside the nested records shows that they are copied whole, with their arrays.
    EXPECT_STREQ(copy.host_info.coprocs.coprocs[1].opencl_prop.name, "GeForce GTX 1080");
    EXPECT_STREQ(copy.proxy_info.socks5_user_passwd, "s0cks-pa55-Wd");
    EXPECT_DOUBLE_EQ(copy.global_preferences.vm_max_used_pct, 0.8);

    // The original's text may go away: the copy keeps its own. Copying again replaces (and frees) it.
    record.free_project_preferences();
    // The start tag has 21 characters and the newline makes 22. Reading them after the original's
    // text is freed would touch freed memory if the copy shared it.
    EXPECT_EQ(std::strncmp(copy.project_preferences, "<project_preferences>\n", 22), 0);
    // The original has no text any more, so this copy must accept a null pointer and pass it on,
    // instead of keeping the text from the first copy.
    ASSERT_EQ(copy.copy(record), 0);
    EXPECT_EQ(copy.project_preferences, nullptr);
}

TEST(InitDataRecord, ClearedValues)
{
    APP_INIT_DATA r;
    r.slot = 5;
    r.gpu_device_num = 2;
    r.fraction_done_end = 1;
    r.proxy_info.http_server_port = 3128;
    r.global_preferences.run_on_batteries = false;
    r.host_info.coprocs.count = 3;
    // An array on the stack, which must not be freed, so the test only ends well if clear() just
    // drops the pointer. A record that owns its text has to call free_project_preferences before
    // clear(), or the text is lost.
    char text[] = "<project_preferences/>";
    r.project_preferences = text;
    r.clear();
    EXPECT_EQ(r.project_preferences, nullptr);  // not freed: the caller owned it
    EXPECT_EQ(r.slot, 0);
    // The device numbers are cleared to -1 and not to 0, because 0 names a device.
    EXPECT_EQ(r.gpu_device_num, -1);
    EXPECT_EQ(r.gpu_opencl_dev_index, -1);
    // A cleared record has 0 here, but a parse that has found its root sets 1.0 before it reads
    // on, so the two starting states are not the same.
    EXPECT_DOUBLE_EQ(r.fraction_done_end, 0);
    EXPECT_DOUBLE_EQ(r.checkpoint_period, 0);
    // clear() gives the proxy ports 80. Reading a <proxy_info> starts them from 0 instead, so an
    // absent port differs between a record without that element and one with it.
    EXPECT_EQ(r.proxy_info.http_server_port, 80);
    EXPECT_EQ(r.proxy_info.socks_server_port, 80);
    EXPECT_EQ(r.proxy_info.autodetect_port, 80);
    EXPECT_TRUE(r.global_preferences.run_on_batteries);
    EXPECT_EQ(r.host_info.coprocs.count, 0);
}

// A small file read through parse_init_data_file: its result, its messages, and a look at the record.
struct MALFORMED_CASE {
    const char* name;
    std::string doc;
    int retval;
    // The whole of the standard error, newlines included: an additional message fails the case
    // just as a missing one does.
    std::string messages;
    // May be null when a row has nothing to look at in the record.
    std::function<void(const APP_INIT_DATA&)> check;
};

// The rows follow one rule about the record. Until the root is recognised it is left as the caller
// prepared it; from then on it is cleared and filled, and a later failure keeps what was read so
// far. An error in a single value does not fail the read: the value is skipped or left at zero and
// the next element is read.
TEST(InitDataFile, MalformedFiles)
{
    // Longer than the 246 characters that the message about stray text shows, so the cut is
    // visible.
    const std::string long_text(300, 't');
    // Among the rows at the root, a declaration and a comment may stand before it, but text may
    // not. That is why the two byte-order mark rows differ: skip_byte_order_mark takes the mark
    // only when all three bytes are there. With two it seeks back, and they count as text before
    // the root.
    const MALFORMED_CASE cases[] = {
        {"root of another document", "<job_desc><slot>4</slot></job_desc>", E_XML_SYNTAX,
         "no start tag in app init data\n",
         [](const APP_INIT_DATA& r) {
             // Unchanged: the record was prepared with slot 7 and a checkpoint period of 300.
             EXPECT_EQ(r.slot, 7);
             EXPECT_DOUBLE_EQ(r.checkpoint_period, 300);
         }},
        {"empty file", "", E_XML_SYNTAX, "no start tag in app init data\n",
         [](const APP_INIT_DATA& r) { EXPECT_EQ(r.slot, 7); }},
        {"text before the root", "hello <app_init_data></app_init_data>", E_XML_SYNTAX,
         "no start tag in app init data\n", nullptr},
        {"declaration and comment before the root",
         "<?xml version=\"1.0\"?>\n<!-- c -->\n<app_init_data><slot>2</slot></app_init_data>", 0, "",
         [](const APP_INIT_DATA& r) { EXPECT_EQ(r.slot, 2); }},
        {"ends before its end tag", "<app_init_data>\n<slot>4</slot>\n<wu_name>wu_1</wu_name>\n", E_XML_SYNTAX,
         "parse_init_data_file: no end tag\n",
         [](const APP_INIT_DATA& r) {
             // The elements read before the input ended stay, although the result is an error. The
             // period prepared as 300 is 0 because the clearing had already taken place, and the
             // end fraction has the parser's 1.0.
             EXPECT_EQ(r.slot, 4);
             EXPECT_STREQ(r.wu_name, "wu_1");
             EXPECT_DOUBLE_EQ(r.checkpoint_period, 0);
             EXPECT_DOUBLE_EQ(r.fraction_done_end, 1.0);
         }},
        {"nothing but the root", "<app_init_data></app_init_data>", 0, "",
         [](const APP_INIT_DATA& r) {
             // Cleared by the read, with the fraction range 0 to 1.
             EXPECT_EQ(r.slot, 0);
             EXPECT_DOUBLE_EQ(r.checkpoint_period, 0);
             EXPECT_DOUBLE_EQ(r.fraction_done_start, 0);
             EXPECT_DOUBLE_EQ(r.fraction_done_end, 1.0);
             EXPECT_EQ(r.gpu_device_num, -1);
         }},
        {"stray text", "<app_init_data>\nhello  there\n<slot>2</slot></app_init_data>", 0,
         "unexpected text in init_data.xml: hello  there\n", [](const APP_INIT_DATA& r) { EXPECT_EQ(r.slot, 2); }},
        {"stray text cut to 246", "<app_init_data>" + long_text + "<slot>2</slot></app_init_data>", 0,
         "unexpected text in init_data.xml: " + std::string(246, 't') + "\n", nullptr},
        {"unknown element with children",
         "<app_init_data><future><slot>9</slot><deeper><hostid>1</hostid></deeper></future><slot>2</slot>"
         "</app_init_data>",
         0, "",
         [](const APP_INIT_DATA& r) {
             // The unknown element holds a <slot> of 9 and, one level deeper, a <hostid>. Both
             // belong to it and are passed over, so 2 comes from the slot behind it and hostid
             // stays 0.
             EXPECT_EQ(r.slot, 2);
             EXPECT_EQ(r.hostid, 0);
         }},
        {"later element overwrites", "<app_init_data><slot>1</slot><slot>2</slot></app_init_data>", 0, "",
         [](const APP_INIT_DATA& r) { EXPECT_EQ(r.slot, 2); }},
        {"malformed values", "<app_init_data><slot>abc</slot><ncpus>2x</ncpus><hostid>5</hostid></app_init_data>", 0,
         "",
         [](const APP_INIT_DATA& r) {
             // A number must be valid to its end: "2x" gives 0 and not 2. The valid hostid behind
             // the two bad values shows that the read goes on.
             EXPECT_EQ(r.slot, 0);
             EXPECT_DOUBLE_EQ(r.ncpus, 0);
             EXPECT_EQ(r.hostid, 5);
         }},
        {"user name decoded twice", "<app_init_data><user_name>&amp;lt;x&amp;gt;</user_name></app_init_data>", 0, "",
         [](const APP_INIT_DATA& r) { EXPECT_STREQ(r.user_name, "<x>"); }},
        {"user name of one reference", "<app_init_data><user_name>&amp;</user_name></app_init_data>", 0, "",
         [](const APP_INIT_DATA& r) { EXPECT_STREQ(r.user_name, "&"); }},
        {"text too long for its field",
         "<app_init_data><wu_name>" + std::string(300, 'w') +
             "</wu_name><slot>2</slot>"
             "</app_init_data>",
         0, "init_data.xml: <wu_name> too long, skipped\n",
         [](const APP_INIT_DATA& r) {
             // Not stored, not cut: a value that does not fit is passed over whole, and nothing of it is shown.
             EXPECT_STREQ(r.wu_name, "");
             EXPECT_EQ(r.slot, 2);
         }},
        {"values too long for their fields anywhere",
         "<app_init_data><user_name><![CDATA[" + std::string(245, 'u') +
             "]]></user_name><slot>2</slot>"
             "<unknown><![CDATA[" +
             std::string(300, 'c') +
             "]]></unknown><hostid>3</hostid>"
             "<host_info><p_vendor>" +
             std::string(5000, 'v') + "</p_vendor><future>" + std::string(5000, 'f') +
             "</future><p_ncpus>4</p_ncpus></host_info>"
             "<global_preferences><source_project><![CDATA[" +
             std::string(300, 's') +
             "]]></source_project><max_cpus>2</max_cpus></global_preferences>"
             "<ncpus>" +
             std::string(300, '1') + "</ncpus><team_name>t</team_name></app_init_data>",
         0,
         "init_data.xml: <user_name> too long, skipped\n"
         "init_data.xml: <p_vendor> too long, skipped\n"
         "init_data.xml: <future> too long, skipped\n"
         "init_data.xml: <source_project> too long, skipped\n"
         "init_data.xml: <ncpus> too long, skipped\n",
         [](const APP_INIT_DATA& r) {
             // Each over-long value is skipped through its own end, so its right-hand neighbour is
             // still stored: slot after user_name, p_ncpus after two values of 5000 characters,
             // team_name after ncpus. The 300 digits of ncpus would form a valid number, yet they
             // are not converted, because a value that does not fit is not used in part. The long
             // section inside <unknown> prints no line.
             EXPECT_STREQ(r.user_name, "");
             EXPECT_EQ(r.slot, 2);
             EXPECT_EQ(r.hostid, 3);
             EXPECT_STREQ(r.host_info.p_vendor, "");
             EXPECT_EQ(r.host_info.p_ncpus, 4);
             EXPECT_STREQ(r.global_preferences.source_project, "");
             EXPECT_EQ(r.global_preferences.max_cpus, 2);
             EXPECT_DOUBLE_EQ(r.ncpus, 0);
             EXPECT_STREQ(r.team_name, "t");
         }},
        // The limit of a text value is its field's size less the terminator: taken exactly, refused one above.
        {"text values at their limit are kept",
         "<app_init_data><project_dir>" + std::string(255, 'p') + "</project_dir><comm_obj_name>" +
             std::string(255, 'c') + "</comm_obj_name><wu_name>" + std::string(255, 'w') + "</wu_name></app_init_data>",
         0, "",
         [](const APP_INIT_DATA& r) {
             // In a buffer of 256 bytes next_item stores the first character itself, and read_text
             // adds up to 254 more before its room is used up: 255 characters and the terminator.
             // The '<' that ends the text is tested before the room, so a text of exactly that
             // length is still complete.
             EXPECT_EQ(std::string(r.project_dir), std::string(255, 'p'));
             EXPECT_EQ(std::string(r.comm_obj_name), std::string(255, 'c'));
             EXPECT_EQ(std::string(r.wu_name), std::string(255, 'w'));
         }},
        {"text values one above their limit are skipped",
         "<app_init_data><project_dir>" + std::string(256, 'p') + "</project_dir><comm_obj_name>" +
             std::string(256, 'c') + "</comm_obj_name><slot>4</slot></app_init_data>",
         0,
         "init_data.xml: <project_dir> too long, skipped\n"
         "init_data.xml: <comm_obj_name> too long, skipped\n",
         [](const APP_INIT_DATA& r) {
             // One character more than in the row above and the fields stay empty; a cut value of
             // 255 characters would be wrong here.
             EXPECT_STREQ(r.project_dir, "");
             EXPECT_STREQ(r.comm_obj_name, "");
             EXPECT_EQ(r.slot, 4);
         }},
        {"values that just fit are kept",
         "<app_init_data><user_name><![CDATA[" + std::string(244, 'u') + "]]></user_name><wu_name>" +
             std::string(240, 'w') + "</wu_name></app_init_data>",
         0, "",
         [](const APP_INIT_DATA& r) {
             // A CDATA section holds less than plain text. Of 256 bytes, read_tag has already
             // counted off 8 for "![CDATA[", which leaves 248, and read_cdata wants the content
             // and its "]]>" within 247. So 244 + 3 fits, while the 245 characters of the earlier
             // row do not.
             EXPECT_EQ(std::string(r.user_name), std::string(244, 'u'));
             EXPECT_EQ(std::string(r.wu_name), std::string(240, 'w'));
         }},
        {"project preferences never closed", "<app_init_data><slot>3</slot><project_preferences>\n<a>1</a>\n",
         E_XML_SYNTAX, "",
         [](const APP_INIT_DATA& r) {
             // An unfinished preferences text is not handed out in part: the pointer stays null,
             // while the slot read before it is kept. This failure prints no message.
             EXPECT_EQ(r.project_preferences, nullptr);
             EXPECT_EQ(r.slot, 3);
         }},
        {"project preferences twice: the later one",
         "<app_init_data>\n<project_preferences>\n<a>1</a>\n</project_preferences>\n"
         "<project_preferences><b>2</b>\n</project_preferences>\n</app_init_data>\n",
         0, "",
         [](const APP_INIT_DATA& r) {
             // The second element replaces the first and is not joined to it. Its first line began
             // right behind the start tag and is moved to a line of its own.
             EXPECT_STREQ(r.project_preferences, "<project_preferences>\n<b>2</b>\n</project_preferences>\n");
         }},
        {"global preferences cut short", "<app_init_data><slot>3</slot><global_preferences><max_cpus>2</max_cpus>",
         E_XML_SYNTAX, "",
         [](const APP_INIT_DATA& r) {
             // The failure inside the nested record ends the whole read, but the value it had
             // already stored stays, as at the top level.
             EXPECT_EQ(r.slot, 3);
             EXPECT_EQ(r.global_preferences.max_cpus, 2);
         }},
        {"host description cut short", "<app_init_data><host_info><p_ncpus>4</p_ncpus>", E_XML_SYNTAX,
         "parse_init_data_file: no end tag\n", [](const APP_INIT_DATA& r) { EXPECT_EQ(r.host_info.p_ncpus, 4); }},
        {"proxy description cut short", "<app_init_data><proxy_info><no_proxy>a</no_proxy>", E_XML_SYNTAX,
         "parse_init_data_file: no end tag\n", nullptr},
        {"tag too long for the reader", "<app_init_data><" + std::string(5000, 'x') + "><slot>2</slot></app_init_data>",
         0, "init_data.xml: a tag after <app_init_data> too long, skipped\n",
         [](const APP_INIT_DATA& r) { EXPECT_EQ(r.slot, 2); }},
        {"byte-order mark before the root, as Windows editors save the file",
         "\xef\xbb\xbf<app_init_data><slot>4</slot></app_init_data>", 0, "",
         [](const APP_INIT_DATA& r) { EXPECT_EQ(r.slot, 4); }},
        {"byte-order mark cut short is no mark", "\xef\xbb<app_init_data><slot>4</slot></app_init_data>",
         E_XML_SYNTAX, "no start tag in app init data\n", nullptr},
        {"day without a weekday is not a failure",
         "<app_init_data><global_preferences><day_prefs><start_hour>3</start_hour></day_prefs>"
         "<max_cpus>2</max_cpus></global_preferences><slot>1</slot></app_init_data>",
         0, "",
         [](const APP_INIT_DATA& r) {
             // The day is dropped because nothing says which one it is. The next preference and
             // the slot behind the whole element are still read.
             EXPECT_EQ(r.global_preferences.max_cpus, 2);
             EXPECT_EQ(r.slot, 1);
             // The loop looks at all the days, since an hour without a weekday could have landed
             // on whichever one a wrong index picked.
             for (const HOUR_RANGE& day : r.global_preferences.cpu_times.days) EXPECT_FALSE(day.present);
         }},
    };
    for (const MALFORMED_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        APP_INIT_DATA record;
        // None of the documents above gives these two values, so 7 and 300 can only mean a record
        // that was not touched, and 0 one that was cleared.
        record.slot = 7;
        record.checkpoint_period = 300;
        PARSE_RESULT result = parse_doc(c.doc, record);
        EXPECT_EQ(result.retval, c.retval);
        // Compared as one text, so the order of the messages counts too.
        EXPECT_EQ(result.messages, c.messages);
        if (c.check) c.check(record);
    }
}

TEST(InitDataFile, AnyLengthOrDepthIsRead)
{
    // Deep enough that a parser calling itself once for each level would be likely to run out of
    // stack; the depth has to be counted or followed in a loop.
    const int depth = 100000;
    std::string open_tags, close_tags;
    for (int i = 0; i < depth; ++i) {
        open_tags += "<n>";
        close_tags += "</n>";
    }
    // One megabyte without a line break, far more than a fixed line buffer holds, so the line has
    // to be taken in pieces.
    std::string long_line(1 << 20, 'p');
    struct CASE {
        const char* name;
        std::string doc;
        int retval;
    };
    // The deep element is put into each of the nested records as well as the top level, as each
    // may pass over unknown elements on its own. The slot behind it shows that the end tags were
    // counted exactly: one too few or too many and it would be missed. The long venue attribute
    // works because read_tag cuts attribute text to its buffer without counting it against the
    // tag's length.
    const CASE cases[] = {
        {"deep unknown element", "<app_init_data>" + open_tags + close_tags + "<slot>2</slot></app_init_data>", 0},
        {"deep unknown element never closed", "<app_init_data>" + open_tags, E_XML_SYNTAX},
        {"deep in the host description",
         "<app_init_data><host_info>" + open_tags + close_tags + "</host_info><slot>2</slot></app_init_data>", 0},
        {"deep in the coprocessors",
         "<app_init_data><host_info><coprocs><coproc_ati>" + open_tags + close_tags +
             "</coproc_ati></coprocs></host_info><slot>2</slot></app_init_data>",
         0},
        {"deep in the preferences",
         "<app_init_data><global_preferences>" + open_tags + close_tags +
             "</global_preferences><slot>2</slot></app_init_data>",
         0},
        {"deep in a day",
         "<app_init_data><global_preferences><day_prefs><q>" + open_tags + close_tags +
             "</q></day_prefs></global_preferences><slot>2</slot></app_init_data>",
         0},
        {"long preferences line",
         "<app_init_data><project_preferences>\n" + long_line +
             "\n</project_preferences>\n<slot>2</slot>"
             "</app_init_data>",
         0},
        {"long venue attribute",
         "<app_init_data><global_preferences><venue name=\"" + long_line +
             "\"></venue></global_preferences><slot>2</slot></app_init_data>",
         0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        APP_INIT_DATA record;
        PARSE_RESULT result = parse_doc(c.doc, record);
        EXPECT_EQ(result.retval, c.retval);
        if (c.retval == 0) {
            // Checked for complete documents only; the one that is never closed has no slot in it.
            EXPECT_EQ(record.slot, 2);
        }
    }
}

// The preferences element reaches the application exactly, wherever its lines break, and the reading goes on right
// after its end tag.
TEST(InitDataFile, ProjectPreferencesCopiedExactly)
{
    // No newline follows the start tag, so a row decides for itself whether the content begins on
    // the same line.
    const std::string start = "<app_init_data><project_preferences>";
    // These two elements can stand on the same line as the end tag. A reader that took the element
    // line by line and dropped the remainder would lose them.
    const std::string rest =
        "<comm_obj_name>kalto_7</comm_obj_name><rsc_disk_bound>1e9</rsc_disk_bound></app_init_data>";
    // A line whose end tag begins a few bytes before a 255-byte piece of the line ends.
    const std::string long_value(240, 'v');
    // 16 MiB is 16777216; less 9, plus 3 for "<q>" and 5 for "</q>" with its newline, the line
    // comes to 16777215 bytes. That is kept, and the last row's single extra 'x' is enough to have
    // the element skipped.
    const std::string limit_body(16u * 1024 * 1024 - 9, 'q');  // with "<q>" and "</q>\n": exactly the bound
    struct CASE {
        const char* name;
        std::string doc;
        const char* messages;
        std::string preferences;  // empty: none
    };
    // The copy has one form however the source was laid out: the start tag, the content and the
    // end tag, each ending in a newline, with blank text beside the tags left out. In the row with
    // the split tag, "<x>", 240 characters and "</x>" make 247, so only 8 of the 22 characters of
    // the end tag fall into the first 255. Text that merely begins like the end tag is content and
    // must be given back when the match fails.
    const CASE cases[] = {
        {"one line: what follows the end tag is read", start + "<a>1</a></project_preferences>" + rest, "",
         "<project_preferences>\n<a>1</a>\n</project_preferences>\n"},
        {"text before the end tag on its line is kept", start + "\n<a>1</a>\n<b>2</b></project_preferences>\n" + rest,
         "", "<project_preferences>\n<a>1</a>\n<b>2</b>\n</project_preferences>\n"},
        {"end tag across a 255-byte piece of its line",
         start + "\n<x>" + long_value + "</x></project_preferences>" + rest, "",
         "<project_preferences>\n<x>" + long_value + "</x>\n</project_preferences>\n"},
        {"blank text beside the tags is no line", start + "  \t\r\n<a>1</a>\n   </project_preferences>  " + rest, "",
         "<project_preferences>\n<a>1</a>\n</project_preferences>\n"},
        {"empty element", start + "</project_preferences>" + rest, "",
         "<project_preferences>\n</project_preferences>\n"},
        {"a tag that only begins like the end tag",
         start + "</project_preferences_x></project_</project_preferences>" + rest, "",
         "<project_preferences>\n</project_preferences_x></project_\n</project_preferences>\n"},
        {"at the bound: kept", start + "\n<q>" + limit_body + "</q>\n</project_preferences>" + rest, "",
         "<project_preferences>\n<q>" + limit_body + "</q>\n</project_preferences>\n"},
        {"over the bound: passed over whole", start + "\n<q>" + limit_body + "x</q>\n</project_preferences>" + rest,
         "init_data.xml: <project_preferences> too long, skipped\n", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        APP_INIT_DATA record;
        PARSE_RESULT result = parse_doc(c.doc, record);
        EXPECT_EQ(result.retval, 0);
        EXPECT_EQ(result.messages, c.messages);
        // An empty expectation stands for no text at all, so the pointer must be null; an empty
        // element is another case and still gives its two tags.
        if (c.preferences.empty()) {
            EXPECT_EQ(record.project_preferences, nullptr);
        } else {
            ASSERT_NE(record.project_preferences, nullptr);
            // Compared with == instead of a string assertion, which would print both texts in full
            // on failure; the largest here has 16 MiB. The length and the first 200 characters are
            // shown instead.
            EXPECT_TRUE(record.project_preferences == c.preferences)
                << "copied " << std::strlen(record.project_preferences)
                << " bytes: " << std::string(record.project_preferences).substr(0, 200);
        }
        // Checked in the skipped case too: passing over an element that is too long must also end
        // exactly behind its end tag.
        EXPECT_STREQ(record.comm_obj_name, "kalto_7");
        EXPECT_DOUBLE_EQ(record.rsc_disk_bound, 1e9);
    }
}

// load_init_data reads "init_data.xml" of the current directory: each case runs in a scratch folder of its own.
class LoadInitData : public testing::Test {
protected:
    // The current directory belongs to the whole process, so it is remembered here and has to be
    // restored for the tests that run later.
    void SetUp() override
    {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown before it destroys the fixture, even after a failed assertion,
        // so the directory is left before dir_ goes away.
        std::filesystem::current_path(saved_);
        // The runtime's record outlives the test, and so would the text it owns.
        runtime_init_data().free_project_preferences();
    }

    // load_init_data with what it printed.
    int load(std::string& messages)
    {
        // The capture encloses the load alone, so the text of a failed expectation does not get
        // mixed into the messages.
        testing::internal::CaptureStderr();
        int retval = load_init_data();
        messages = testing::internal::GetCapturedStderr();
        return retval;
    }

    testing_support::SCRATCH_DIR dir_;
    std::filesystem::path saved_;
};

// A message of the runtime: "HH:MM:SS (pid):" and then `text`.
void expect_prefixed(const std::string& line, const std::string& text)
{
    // The strict comparison keeps the subtraction below from wrapping around and makes sure that
    // something stands before the text. On failure it only leaves this helper; the calling test
    // goes on.
    ASSERT_GT(line.size(), text.size());
    EXPECT_EQ(line.substr(line.size() - text.size()), text);
    std::string prefix = line.substr(0, line.size() - text.size());
    // The time and the process number change from run to run, so only the fixed characters are
    // checked. In "12:34:56 (789):" the colons are at 2 and 5 and " (" starts at 8; the "):" is
    // looked up from the end because the number's length varies.
    EXPECT_EQ(prefix[2], ':') << prefix;
    EXPECT_EQ(prefix[5], ':') << prefix;
    EXPECT_EQ(prefix.substr(8, 2), " (") << prefix;
    EXPECT_EQ(prefix.substr(prefix.size() - 2), "):") << prefix;
}

TEST_F(LoadInitData, MissingFileRunsStandalone)
{
    std::string messages;
    // An old value in the shared record, to show that a failed load clears it as well and does not
    // leave the last job's data.
    runtime_init_data().slot = 5;
    EXPECT_EQ(load(messages), E_FOPEN_FAILED);
    expect_prefixed(messages, " Can't open init data file - running in standalone mode\n");
    EXPECT_EQ(runtime_init_data().slot, 0);
    // Without a file the runtime gives the period its own value of 300. The end fraction stays 0,
    // because no parse ran to set it to 1.0.
    EXPECT_DOUBLE_EQ(runtime_init_data().checkpoint_period, 300);
    EXPECT_DOUBLE_EQ(runtime_init_data().fraction_done_end, 0);
}

TEST_F(LoadInitData, FileOfAnotherKindRunsStandalone)
{
    testing_support::write_file("init_data.xml", "<job_desc></job_desc>\n");
    std::string messages;
    EXPECT_EQ(load(messages), E_XML_SYNTAX);
    const std::string first = "no start tag in app init data\n";
    // The parser's own line comes first and the runtime's follows. The start is checked exactly,
    // and what is left is handed on as a single stamped message.
    ASSERT_EQ(messages.compare(0, first.size(), first), 0) << messages;
    expect_prefixed(messages.substr(first.size()), " Can't parse init data file - running in standalone mode\n");
    // The root was not recognised, so the parser did not clear the record, and the standalone
    // value of 300 is still there.
    EXPECT_DOUBLE_EQ(runtime_init_data().checkpoint_period, 300);
}

TEST_F(LoadInitData, BrokenFileKeepsWhatWasRead)
{
    testing_support::write_file("init_data.xml", "<app_init_data><slot>4</slot>\n");
    std::string messages;
    EXPECT_EQ(load(messages), E_XML_SYNTAX);
    const std::string first = "parse_init_data_file: no end tag\n";
    ASSERT_EQ(messages.compare(0, first.size(), first), 0) << messages;
    expect_prefixed(messages.substr(first.size()), " Can't parse init data file - running in standalone mode\n");
    EXPECT_EQ(runtime_init_data().slot, 4);
    // Here the root was found and the record cleared, so the period is 0 and not 300, although the
    // message speaks of standalone mode as well. The values depend on how far the parse came, not
    // on the message.
    EXPECT_DOUBLE_EQ(runtime_init_data().checkpoint_period, 0);
}

TEST_F(LoadInitData, ReadingAgainReplacesThePreferencesText)
{
    std::string messages;
    testing_support::write_file("init_data.xml",
                                "<app_init_data>\n<project_preferences>\n<a>1</a>\n</project_preferences>\n"
                                "<comm_obj_name>kalto_1</comm_obj_name>\n</app_init_data>\n");
    // An assertion, because the second half only means something when a first text was really
    // loaded.
    ASSERT_EQ(load(messages), 0);
    EXPECT_EQ(messages, "");
    EXPECT_STREQ(runtime_init_data().comm_obj_name, "kalto_1");
    EXPECT_STREQ(runtime_init_data().project_preferences, "<project_preferences>\n<a>1</a>\n</project_preferences>\n");
    EXPECT_DOUBLE_EQ(runtime_init_data().checkpoint_period, 0);  // absent from the file

    // The first text is freed (the leak checker of the sanitizer build sees to it), and a file without one
    // leaves none.
    testing_support::write_file("init_data.xml", "<app_init_data><slot>1</slot></app_init_data>\n");
    ASSERT_EQ(load(messages), 0);
    EXPECT_EQ(runtime_init_data().project_preferences, nullptr);
    // The name came from the first file. A load starts from a cleared record, so a field that the
    // second file does not mention is empty and not left over.
    EXPECT_STREQ(runtime_init_data().comm_obj_name, "");
}

}  // namespace
