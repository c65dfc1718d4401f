// The pull reader: what one document reads as item by item, the size limits, attributes, the root tag and
// skip_element, on a file and on a text in memory alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/xml.h"
#include "xml_doc.h"

using xml_testing::all_items;
using xml_testing::DOC;
using xml_testing::next_item;

namespace {

const bool sources[] = {false, true};

std::string source_name(bool from_file) { return from_file ? "file" : "memory"; }

TEST(XmlReader, ReadsItemsOfADocument)
{
    const struct {
        const char* doc;
        const char* items;
    } cases[] = {
        {"<a>x</a>", "<a> [x] </a> END"},
        {"  <a>  hello  world \n </a>", "<a> [hello  world] </a> END"},
        {"<a/><b />", "<a/> <b/> END"},
        {"<a\tb='1' c=\"2\">", "<a> END"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", "<?xml> <r/> END"},
        // Comments vanish, also with '>' or "--" inside them and the empty one.
        {"<!-- c --><a><!-- x > y -- z -->t<!----></a>", "<a> [t] </a> END"},
        {"<!-- a->b -- c- > -->x<a>", "[x] <a> END"},
        // A CDATA section reads as text, taken as written but trimmed.
        {"<a><![CDATA[ <b> &amp; &#65; ]]></a>", "<a> [<b> &amp; &#65;] </a> END"},
        {"<![CDATA[a]>b]]c]]>", "[a]>b]]c] END"},
        {"<![CDATA[]]><z>", "[] <z> END"},
        // A text with no '<' after it, and a tag cut off by the end, are lost.
        {"<a>tail", "<a> END"},
        {"<a", "END"},
        {"<!-- never closed <a>", "END"},
        {"", "END"},
        {"  \n\t ", "END"},
    };
    for (const auto& c : cases) {
        for (bool from_file : sources) {
            DOC doc(c.doc, from_file);
            EXPECT_EQ(all_items(doc.reader), c.items) << c.doc << " from " << source_name(from_file);
        }
    }
}

TEST(XmlReader, NulByteEndsTheInput)
{
    const std::string bytes("<a>x</a>\0<b>y</b>", 17);
    for (bool from_file : sources) {
        DOC doc(bytes, from_file);
        EXPECT_EQ(all_items(doc.reader), "<a> [x] </a> END") << source_name(from_file);
        // Also for good: whatever a caller tries next finds nothing.
        EXPECT_EQ(XML_STOP, doc.reader.read_item());
        doc.reader.skip_element("b", false, "test");
        EXPECT_EQ(XML_STOP, doc.reader.read_item());
    }
    // In the middle of a text the NUL loses the text as the end of a file would.
    DOC doc(std::string("<a>ab\0c</a>", 11), true);
    EXPECT_EQ(all_items(doc.reader), "<a> END");
}

TEST(XmlReader, KeepsItemsWithinTheirBuffers)
{
    const struct {
        std::string doc;
        int len;  // 0: read_item into item_text; else read_item_into a buffer of this size
        bool stops;
        size_t kept;  // length of the item when it did not stop
    } cases[] = {
        {"<" + std::string(4095, 't') + ">", 0, false, 246},
        {"<" + std::string(4096, 't') + ">", 0, true, 0},
        {"<" + std::string(247, 't') + ">", 0, false, 246},
        {"<" + std::string(246, 't') + ">", 0, false, 246},
        {std::string(4095, 'x') + "<", 0, false, 246},
        {std::string(4096, 'x') + "<", 0, true, 0},
        {"<" + std::string(4095, 't') + ">", 4096, false, 4095},
        {"<abcdefg>", 8, false, 7},
        {"<abcdefgh>", 8, true, 0},
        {"abcdefg<", 8, false, 7},
        {"abcdefgh<", 8, true, 0},
        {"a<", 2, false, 1},
        {"<a>", 1, true, 0},
        // Blanks before the '<' count while the text is read, even though they are trimmed afterwards.
        {"abcd   <", 8, false, 4},
        {"abcd    <", 8, true, 0},
        // A CDATA section whose "]]>" does not fit what is left after "![CDATA[" is too long.
        {"<![CDATA[abcdefgh]]><", 20, false, 8},
        {"<![CDATA[abcdefghi]]><x>", 20, true, 0},
        // Attribute text does not count against the tag's buffer.
        {"<abc " + std::string(10000, 'v') + ">", 8, false, 3},
    };
    for (const auto& c : cases) {
        for (bool from_file : sources) {
            DOC doc(c.doc, from_file);
            std::string what = c.doc.substr(0, 20) + " (" + std::to_string(c.doc.size()) + " bytes) into " +
                std::to_string(c.len) + " from " + source_name(from_file);
            if (c.len == 0) {
                EXPECT_EQ(doc.reader.read_item() == XML_STOP, c.stops) << what;
                if (!c.stops) {
                    EXPECT_EQ(std::strlen(doc.reader.item_text), c.kept) << what;
                }
                continue;
            }
            std::string buf(static_cast<size_t>(c.len) + 16, '#');
            bool tag = false;
            EXPECT_EQ(doc.reader.read_item_into(&buf[0], c.len, tag) == XML_STOP, c.stops) << what;
            EXPECT_EQ(buf.substr(static_cast<size_t>(c.len)), std::string(16, '#'))
                << "wrote past the buffer: " << what;
            if (!c.stops) {
                EXPECT_EQ(std::strlen(buf.c_str()), c.kept) << what;
            }
        }
    }
}

TEST(XmlReader, SplitsTagTextFromAttributeText)
{
    const struct {
        const char* doc;
        int attr_len;
        const char* tag;
        const char* attrs;
    } cases[] = {
        {"<file_ref name=\"in.txt\" copy=\"1\">", 64, "file_ref", "name=\"in.txt\" copy=\"1\""},
        // Every '/' belongs to the tag text, also one inside an attribute value.
        {"<file name=\"a/b\">", 64, "file/", "name=\"ab\""},
        {"<file name=\"x\"/>", 64, "file/", "name=\"x\""},
        {"<a  x=\"1\"\ty>", 64, "a", " x=\"1\"\ty"},
        {"<a name=\"abcdefgh\">", 6, "a", "name="},
        {"<a>", 8, "a", ""},
    };
    for (const auto& c : cases) {
        for (bool from_file : sources) {
            DOC doc(c.doc, from_file);
            std::string attrs(static_cast<size_t>(c.attr_len) + 8, '#');
            ASSERT_EQ(XML_ITEM, doc.reader.read_item(&attrs[0], c.attr_len)) << c.doc;
            EXPECT_TRUE(doc.reader.item_is_tag);
            EXPECT_STREQ(doc.reader.item_text, c.tag) << c.doc;
            EXPECT_STREQ(attrs.c_str(), c.attrs) << c.doc;
            EXPECT_EQ(attrs.substr(static_cast<size_t>(c.attr_len)), std::string(8, '#')) << c.doc;
        }
    }
}

TEST(XmlReader, ExpectRootPassesOverDeclarationAndComments)
{
    const struct {
        std::string doc;
        bool opens;
    } cases[] = {
        {"<job_desc>", true},
        {"<job_desc version=\"2\">", true},
        {"<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<job_desc>", true},
        {"<!-- a --><?xml version='1.0'?><!-- b --><job_desc>", true},
        {"\xef\xbb\xbf<job_desc>", false},  // a byte-order mark is text
        {"text<job_desc>", false},
        {"<?xml version=\"1.0\"?>text<job_desc>", false},
        {"<?xml version=\"1.0\"?>", false},
        {"<?xml version=\"1.0\"?><?xml?><job_desc>", false},
        {"<other>", false},
        {"<job_desc/>", false},
        {"", false},
        {"<" + std::string(300, 'j') + "><job_desc>", false},
    };
    for (const auto& c : cases) {
        DOC doc(c.doc, true);
        EXPECT_EQ(doc.reader.expect_root("job_desc"), c.opens) << c.doc;
    }
    DOC doc("<?xml version=\"1.0\"?><job_desc><task>", true);
    ASSERT_TRUE(doc.reader.expect_root("job_desc"));
    EXPECT_EQ(next_item(doc.reader), "<task>");
}

TEST(XmlReader, SkipElementPassesOverTheWholeElement)
{
    const struct {
        std::string doc;  // the start tag is read first, then skipped
        const char* rest;
    } cases[] = {
        {"<a>x<b><c>y</c></b><d/>z</a><after/>", "<after/> END"},
        {"<a><a><a></a>t</a></a><after/>", "<after/> END"},
        {"<a><b></a></b></a><after/>", "<after/> END"},  // inside <b> an </a> closes nothing
        {"<a><!-- </a> --><![CDATA[</a>]]></a><after/>", "<after/> END"},
        {"<a><" + std::string(300, 'b') + "></a><after/>", "<after/> END"},
        {"</a><after/>", "<after/> END"},
        {"<a/><after/>", "<after/> END"},
        {"<a x=\"1/2\"><after/>", "<after/> END"},
        {"<a><b>never closed</a><after/>", "END"},
        {"<a>never closed", "END"},
    };
    for (const auto& c : cases) {
        for (bool from_file : sources) {
            DOC doc(c.doc, from_file);
            ASSERT_EQ(XML_ITEM, doc.reader.read_item()) << c.doc;
            doc.reader.skip_element(doc.reader.item_text, false, "test");
            EXPECT_EQ(all_items(doc.reader), c.rest) << c.doc << " from " << source_name(from_file);
        }
    }
}

TEST(XmlReader, SkipElementSurvivesDeepNesting)
{
    const int depth = 200000;
    std::string bytes;
    for (int i = 0; i < depth; ++i) bytes += "<n>";
    for (int i = 0; i < depth; ++i) bytes += "</n>";
    bytes += "<after/>";
    DOC doc(bytes, false);
    ASSERT_EQ(XML_ITEM, doc.reader.read_item());
    doc.reader.skip_element("n", false, "test");
    EXPECT_EQ(next_item(doc.reader), "<after/>");
}

TEST(XmlReader, SkipElementNamesTheTagWhenVerbose)
{
    DOC doc("<x>1</x>", false);
    testing::internal::CaptureStderr();
    doc.reader.skip_element("x_tag", true, "job.xml");
    doc.reader.skip_element("/other", false, "job.xml");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unrecognized XML tag '<x_tag>' in job.xml; skipping\n");
}

}  // namespace
