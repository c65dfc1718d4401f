// The host description and proxy settings readers on small documents: what they store, what they pass over, and
// where they stop.
#include "client_data/host_info.h"
#include "client_data/proxy_info.h"

#include "platform/errors.h"
#include "support/xml.h"
#include "xml_doc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using xml_testing::DOC;
using xml_testing::next_tag;

// The bodies leave out the opening <proxy_info> because parse takes over just behind it. In these
// rows present follows a server name, not the use flag or a port: the third row gives
// use_http_proxy and port 8080 and still expects false.
TEST(ProxyInfo, ReadStartsFromZeroAndSetsPresent)
{
    struct CASE {
        const char* body;
        bool present;
        int http_port, socks_port;
    };
    const CASE cases[] = {
        {"<http_server_name>p.example</http_server_name></proxy_info>", true, 0, 0},
        {"<socks_server_name>s.example</socks_server_name><socks_server_port>1080</socks_server_port></proxy_info>",
         true, 0, 1080},
        {"<use_http_proxy>1</use_http_proxy><http_server_port>8080</http_server_port></proxy_info>", false, 8080, 0},
        {"</proxy_info>", false, 0, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.body);
        // The extra tag behind </proxy_info> shows where parse stops: it must be the very next
        // thing the reader hands out.
        DOC doc(std::string(c.body) + "<after/>");
        PROXY_INFO p;
        // Old values are planted first, since a reader that only added to the record would leave
        // present true and no_proxy at "old".
        p.present = true;
        std::snprintf(p.no_proxy, sizeof p.no_proxy, "old");
        ASSERT_EQ(p.parse(doc.reader), 0);
        EXPECT_EQ(p.present, c.present);
        EXPECT_EQ(p.http_server_port, c.http_port);
        EXPECT_EQ(p.socks_server_port, c.socks_port);
        EXPECT_STREQ(p.no_proxy, "");
        // The tokenizer drops the angle brackets and keeps '/' as tag text, so <after/> comes back
        // as "after/".
        EXPECT_EQ(next_tag(doc.reader), "after/");
    }
}

TEST(ProxyInfo, PassesOverUnknownItemsAndFailsAtTheEnd)
{
    DOC doc("<pac><url>x</url></pac>stray<no_proxy>a,b</no_proxy></proxy_info><after/>");
    PROXY_INFO p;
    ASSERT_EQ(p.parse(doc.reader), 0);
    EXPECT_STREQ(p.no_proxy, "a,b");
    EXPECT_EQ(next_tag(doc.reader), "after/");

    // The server name is complete, but the input ends before </proxy_info>, and that alone makes
    // the read fail.
    DOC cut("<http_server_name>p.example</http_server_name>");
    EXPECT_EQ(p.parse(cut.reader), E_XML_SYNTAX);

    // clear() and the start of a read differ: clear() sets the three ports to 80, while parse
    // leaves a port that is not in the document at 0.
    p.clear();
    EXPECT_EQ(p.http_server_port, 80);
    EXPECT_EQ(p.socks_server_port, 80);
    EXPECT_EQ(p.autodetect_port, 80);
    EXPECT_STREQ(p.http_server_name, "");
}

// With true as the second argument parse takes the two speeds, host_cpid and the extensions flag,
// and passes over the rest. A negative speed is stored as its magnitude: -3e9 becomes 3e9.
TEST(HostInfo, BenchmarksOnly)
{
    DOC doc("<p_ncpus>8</p_ncpus><p_fpops>-3e9</p_fpops><p_iops>-1</p_iops><host_cpid>abc</host_cpid>"
            "<p_vm_extensions_disabled>1</p_vm_extensions_disabled><os_name>X</os_name>"
            "<coprocs><coproc_cuda><count>1</count></coproc_cuda></coprocs></host_info><after/>");
    HOST_INFO h;
    ASSERT_EQ(h.parse(doc.reader, true), 0);
    EXPECT_DOUBLE_EQ(h.p_fpops, 3e9);
    EXPECT_DOUBLE_EQ(h.p_iops, 1);
    EXPECT_STREQ(h.host_cpid, "abc");
    EXPECT_TRUE(h.p_vm_extensions_disabled);
    EXPECT_EQ(h.p_ncpus, 0);
    EXPECT_STREQ(h.os_name, "");
    // A count of 0 means that not even the CPU entry, which a read of <coprocs> puts first, was
    // added.
    EXPECT_EQ(h.coprocs.count, 0);
    EXPECT_EQ(next_tag(doc.reader), "after/");
}

TEST(HostInfo, ReadsOverThePresentValues)
{
    // HOST_INFO::parse does not clear the record, unlike PROXY_INFO::parse: p_ncpus is absent from
    // the document and must still be 4 afterwards.
    HOST_INFO h;
    h.p_ncpus = 4;
    h.num_opencl_cpu_platforms = 3;
    DOC doc("<p_features>SSE Avx ÄÖ</p_features>"
            "<opencl_cpu_prop><platform_vendor>A</platform_vendor></opencl_cpu_prop>"
            "<opencl_cpu_prop><platform_vendor>B</platform_vendor></opencl_cpu_prop></host_info>");
    ASSERT_EQ(h.parse(doc.reader, false), 0);
    EXPECT_EQ(h.p_ncpus, 4);
    EXPECT_STREQ(h.p_features, "sse avx ÄÖ");  // only ASCII letters change
    // One place was left: the first record takes it, the second is passed over.
    EXPECT_EQ(h.num_opencl_cpu_platforms, 4);
    EXPECT_STREQ(h.opencl_cpu_prop[3].platform_vendor, "A");

    h.clear();
    EXPECT_EQ(h.p_ncpus, 0);
    EXPECT_EQ(h.num_opencl_cpu_platforms, 0);
    EXPECT_STREQ(h.p_features, "");
}

TEST(HostInfo, Coprocessors)
{
    std::string many;
    // Each element's count is its own number, so the order can be checked later. The CPU takes
    // index 0, which leaves MAX_COPROC_TYPES - 1 places for MAX_COPROC_TYPES + 2 elements: the
    // last three find no room.
    for (int i = 0; i < MAX_COPROC_TYPES + 2; ++i)
        many += "<coproc_ati><count>" + std::to_string(i) + "</count></coproc_ati>";
    DOC doc("<coprocs>" + many +
            "<coproc_intel_gpu><pci_info><bus_id>3</bus_id></pci_info><count>1</count></coproc_intel_gpu>"
            "<coproc_other><count>9</count></coproc_other></coprocs><p_ncpus>2</p_ncpus></host_info>");
    HOST_INFO h;
    ASSERT_EQ(h.parse(doc.reader, false), 0);
    // The CPU first, then as many as there is room for.
    ASSERT_EQ(h.coprocs.count, MAX_COPROC_TYPES);
    EXPECT_STREQ(h.coprocs.coprocs[0].type, "CPU");
    for (int i = 1; i < MAX_COPROC_TYPES; ++i) {
        EXPECT_STREQ(h.coprocs.coprocs[i].type, "ATI");
        // Entry 1 holds the element with count 0, entry 2 the one with count 1, and so on.
        EXPECT_EQ(h.coprocs.coprocs[i].count, i - 1);
    }
    EXPECT_EQ(h.p_ncpus, 2);
}

TEST(HostInfo, CoprocessorsCutShortDoNotEndTheHostDescription)
{
    // An over-long name ends the coprocessor list; the host description goes on to its own end tag.
    DOC doc("<coprocs><coproc_cuda><name>" + std::string(5000, 'n') +
            "</name></coproc_cuda></coprocs><p_ncpus>6</p_ncpus></host_info><after/>");
    HOST_INFO h;
    ASSERT_EQ(h.parse(doc.reader, false), 0);
    EXPECT_EQ(h.p_ncpus, 6);
    // Only the CPU entry counts; the coprocessor that broke off at its name is not added.
    EXPECT_EQ(h.coprocs.count, 1);
    EXPECT_EQ(next_tag(doc.reader), "after/");

    // Here the input itself ends inside the list, so there is no end tag of the host description
    // to go on to, and the whole read fails.
    DOC cut("<coprocs><coproc_cuda><count>1</count>");
    EXPECT_EQ(h.parse(cut.reader, false), E_XML_SYNTAX);
}

}  // namespace
