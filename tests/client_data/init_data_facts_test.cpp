// The crash report's facts of the init data file: on the file the client writes they are what the parser reads;
// the table pins where the line search takes more, or less, than the parser.
#include "init_data_reading.h"

#include "client_data/init_data_facts.h"
#include "client_data/init_data_parse.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using init_data_testing::fixture_path;

namespace {

// Both readers get the same file and must agree field by field. Two facts are also compared with
// fixed values, so that two readers which both found nothing could not pass by being equal.
TEST(InitDataFacts, AgreeWithTheParserOnTheClientsFile)
{
    INIT_DATA_FACTS facts;
    ASSERT_TRUE(read_init_data_facts(fixture_path("init_data.xml").c_str(), facts));
    APP_INIT_DATA record;
    FILE* file = std::fopen(fixture_path("init_data.xml").c_str(), "r");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(parse_init_data_file(file, record), 0);
    std::fclose(file);

    EXPECT_STREQ(facts.kalto_dir, "/var/lib/kalto-client");
    EXPECT_STREQ(facts.kalto_dir, record.kalto_dir);
    EXPECT_STREQ(facts.symstore, record.symstore);
    EXPECT_TRUE(facts.use_http_proxy);
    EXPECT_EQ(facts.use_http_proxy, record.proxy_info.use_http_proxy);
    EXPECT_STREQ(facts.http_server_name, record.proxy_info.http_server_name);
    EXPECT_EQ(facts.http_server_port, record.proxy_info.http_server_port);
}

TEST(InitDataFacts, NoFileGivesNothing)
{
    testing_support::SCRATCH_DIR dir;
    INIT_DATA_FACTS facts;
    // Set beforehand to show that the facts are reset even when the file cannot be opened.
    facts.use_http_proxy = true;
    EXPECT_FALSE(read_init_data_facts(dir.file("init_data.xml").c_str(), facts));
    EXPECT_FALSE(facts.use_http_proxy);
    // On POSIX systems a folder can be opened for reading and only the read itself fails, so this
    // takes another path than a file that does not exist.
    EXPECT_FALSE(read_init_data_facts(dir.path().c_str(), facts)) << "a folder is no init data file";
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores, as GoogleTest demands.
struct FACTS_CASE {
    const char* name;
    std::string doc;
    const char* kalto_dir;
    const char* symstore;
    bool use_http_proxy;
    const char* http_server_name;
    int http_server_port;
};

// GoogleTest finds this through the namespace of FACTS_CASE; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const FACTS_CASE& c, std::ostream* os) { *os << c.name; }

class LineSearch : public testing::TestWithParam<FACTS_CASE> {};

TEST_P(LineSearch, TakesWhatTheCrashReportHasAlwaysPrinted)
{
    const FACTS_CASE& c = GetParam();
    testing_support::SCRATCH_DIR dir;
    const std::string path = dir.file("init_data.xml");
    testing_support::write_file(path, c.doc);
    INIT_DATA_FACTS facts;
    // True means that the file was read, not that a fact was found: the one-line document gives
    // true and nothing else.
    ASSERT_TRUE(read_init_data_facts(path.c_str(), facts));
    EXPECT_STREQ(facts.kalto_dir, c.kalto_dir);
    EXPECT_STREQ(facts.symstore, c.symstore);
    EXPECT_EQ(facts.use_http_proxy, c.use_http_proxy);
    EXPECT_STREQ(facts.http_server_name, c.http_server_name);
    EXPECT_EQ(facts.http_server_port, c.http_server_port);
}

// With its "<kalto_dir>" of 11 characters this makes 262 characters before the end tag begins. The
// case that uses it expects no kalto_dir, yet still the symstore of the next line.
const std::string LONG_DIR = "/" + std::string(250, 'd');

// The rows show the search at work line by line: a second element on a line is missed, a later
// line replaces an earlier one at whatever depth, and no root is needed. The proxy flag counts
// only as <use_http_proxy/>, not with a 1 inside. The port is read as hexadecimal after 0x and
// stops at the blank: 0x1F90 is 4096 + 3840 + 144 = 8080.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSearch,
    testing::Values(
        FACTS_CASE{"NoRootNeeded", "<kalto_dir> /data </kalto_dir>\n<symstore>s&amp;t</symstore>\n", "/data", "s&t",
                   false, "", 0},
        FACTS_CASE{"ProxyOutsideItsElement",
                   "<app_init_data>\n<use_http_proxy/>\n<http_server_name>gw</http_server_name>\n"
                   "<http_server_port>0x1F90 (hex)</http_server_port>\n</app_init_data>\n",
                   "", "", true, "gw", 8080},
        FACTS_CASE{"ProxyOnlyInItsShortForm",
                   "<app_init_data>\n<proxy_info>\n<use_http_proxy>1</use_http_proxy>\n</proxy_info>\n"
                   "</app_init_data>\n",
                   "", "", false, "", 0},
        FACTS_CASE{"OneElementALine",
                   "<app_init_data>\n<kalto_dir>/a</kalto_dir><symstore>s</symstore>\n</app_init_data>\n", "/a", "",
                   false, "", 0},
        FACTS_CASE{"AFileOnOneLineIsOverAtOnce", "<app_init_data><kalto_dir>/a</kalto_dir></app_init_data>\n", "", "",
                   false, "", 0},
        FACTS_CASE{
            "ALaterLineWinsAtAnyDepth",
            "<app_init_data>\n<kalto_dir>/top</kalto_dir>\n<project_preferences>\n<kalto_dir>/nested</kalto_dir>\n"
            "</project_preferences>\n</app_init_data>\n",
            "/nested", "", false, "", 0},
        FACTS_CASE{"ALongLineIsSearchedInPieces",
                   "<app_init_data>\n<kalto_dir>" + LONG_DIR +
                       "</kalto_dir>\n<symstore>s</symstore>\n</app_init_data>\n",
                   "", "s", false, "", 0}),
    [](const testing::TestParamInfo<FACTS_CASE>& info) { return std::string(info.param.name); });

}  // namespace
