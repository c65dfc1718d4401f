// A client's files and segment that go beyond what the client should write: init data values too long for the
// runtime's fields, and a segment that the client cuts short while the supervisor runs.
#include "supervisor_job.h"

namespace supervisor_e2e {
namespace {

using HostileClient = SupervisorJob;

// Built of one pattern that no message contains, so any piece of it in a message is a piece of the secret.
std::string secret(size_t length)
{
    std::string s;
    while (s.size() < length) s += "q4Zv";
    s.resize(length);
    return s;
}

TEST_F(HostileClient, LongInitDataValuesCostOnlyTheirElements)
{
    // Every over-long value stands before the segment's name, which the runtime must still read.
    const std::string init = "<app_init_data>\n"
                             "<wu_name><![CDATA[" +
        std::string(300, 'w') +
        "]]></wu_name>\n"
        "<authenticator><![CDATA[" +
        secret(300) +
        "]]></authenticator>\n"
        "<project_dir>" +
        std::string(5000, 'd') +
        "</project_dir>\n"
        "<host_info>\n<p_model><![CDATA[" +
        std::string(400, 'm') +
        "]]></p_model>\n"
        "<os_release_notes>" +
        std::string(6000, 'n') +
        "</os_release_notes>\n<p_ncpus>4</p_ncpus>\n</host_info>\n"
        "<proxy_info>\n<http_user_passwd><![CDATA[" +
        secret(500) +
        "]]></http_user_passwd>\n</proxy_info>\n"
        "<app_name>after_the_long_ones</app_name>\n"
        "<comm_obj_name>replaced_by_the_simulator</comm_obj_name>\n"
        "</app_init_data>\n";
    write_file(logs_.file("init_template.xml"), init);
    write_job(task("--sleep 2.5"));
    ASSERT_EQ(run_job({"--init-data", logs_.file("init_template.xml")}), 0) << messages();

    const std::string text = messages();
    EXPECT_EQ(text.find("standalone"), std::string::npos) << text;
    EXPECT_FALSE(statuses().empty()) << "the client never heard from the supervisor\n" << text;
    for (const char* element :
         {"wu_name", "authenticator", "project_dir", "p_model", "os_release_notes", "http_user_passwd"}) {
        const std::string line = std::string("init_data.xml: <") + element + "> too long, skipped\n";
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line << text;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "twice: " << line << text;
    }
    for (const char* piece : {"q4Z", "4Zv", "Zvq", "vq4"}) {
        EXPECT_EQ(text.find(piece), std::string::npos) << "a secret leaked:\n" << text;
    }
}

TEST_F(HostileClient, SegmentCutShortDoesNotEndTheSupervisor)
{
    write_job(task("--sleep 4"));
    ASSERT_EQ(run_job({"--event", "1.5:truncate"}), 0) << messages();
    if (event_time("truncate") < 0) GTEST_SKIP() << "a segment cannot be cut short on this platform";
    const std::string text = messages();
    const std::string line = " shared memory segment cut short by the client; no longer used\n";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
    EXPECT_TRUE(has("kalto_finish_called"));
    EXPECT_EQ(slot_file("wrapper_checkpoint.txt").substr(0, 2), "1 ");
}

}  // namespace
}  // namespace supervisor_e2e
