// Character references, the searches of a text in memory, heap copies of an element, and line reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "support/xml.h"
#include "xml_doc.h"

using xml_testing::DOC;
using xml_testing::next_item;

namespace {

TEST(DecodeEntities, DecodesInOnePass)
{
    // A named reference needs its ';', a number reference does not: without one, only the digits
    // are consumed. 321 is 256 + 65 and so gives 'A'; the clamped 2147483647 ends in the byte
    // 0xff.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&lt;b&gt;c", "a<b>c"},
        {"&quot;&apos;&amp;", "\"'&"},
        {"&amp;lt;", "&lt;"},  // decoded output is not read again
        {"&&amp;", "&&"},
        {"&lt &gt", "&lt &gt"},
        {"&#65;BC", "ABC"},
        {"&#321;", "A"},  // the low 8 bits
        {"&#66 x", "B x"},
        {"&#67 and more; rest", "C rest"},  // a number reference runs to the next ';'
        {"x&#99999999999;", "x\xff"},       // clamped as a 32-bit int on both targets
        {"no references", "no references"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        decode_entities(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

// Both searches trim the value and decode its references. A value counts as found only when a '<'
// follows it, so "<name>abc" is a miss, and a miss leaves the output as it was, here "keep".
TEST(FindValue, TextAndStringTakeTheFirstOccurrence)
{
    const struct {
        const char* buf;
        const char* tag;
        // Room in out including the terminator: 5 keeps "abcd" of "abcdefgh", and the cut still
        // counts as found.
        int len;
        bool found;
        const char* out;
    } cases[] = {
        {"<soft_link> ../../projects/app.exe \n</soft_link>", "<soft_link>", 64, true, "../../projects/app.exe"},
        {"<a>x &amp; y</a><a>second</a>", "<a>", 64, true, "x & y"},
        {"<name>abcdefgh</name>", "<name>", 5, true, "abcd"},
        {"<name>abc", "<name>", 64, false, "keep"},
        {"<name", "<name", 64, false, "keep"},
        {"<other>1</other>", "<name>", 64, false, "keep"},
    };
    for (const auto& c : cases) {
        char out[64] = "keep";
        EXPECT_EQ(find_text_value(c.buf, c.tag, out, c.len), c.found) << c.buf;
        EXPECT_STREQ(out, c.out) << c.buf;
        std::string s = "keep";
        EXPECT_EQ(find_string_value(c.buf, c.tag, s), c.found) << c.buf;
        // The string search takes no length, so for the row cut by a small len its result differs
        // from c.out and is not compared.
        if (c.len == 64) {
            EXPECT_EQ(s, c.out) << c.buf;
        }
    }
    std::string s;
    // The string search has a bound of its own: of 2000 characters the first 1023 arrive, and the
    // result is still true.
    std::string long_value(2000, 'v');
    EXPECT_TRUE(find_string_value(("<v>" + long_value + "</v>").c_str(), "<v>", s));
    EXPECT_EQ(s, long_value.substr(0, 1023));
}

// The two searches can disagree on one text. "2.5e3" stops at the point for the int and gives 2,
// while the double is 2500. 99999999999 overflows only the int, 1e999 only the double. A tag
// followed by no number still succeeds with 0.
TEST(FindValue, NumbersReadAfterTheTag)
{
    const struct {
        const char* buf;
        bool int_found;
        int int_value;
        bool double_found;
        double double_value;
    } cases[] = {
        {"<wss>  1048576</wss>", true, 1048576, true, 1048576},
        {"<wss>0x10</wss>", true, 16, true, 16},
        {"<wss>2.5e3</wss>", true, 2, true, 2500},
        {"<wss>-3 and more", true, -3, true, -3},
        {"<wss>none</wss>", true, 0, true, 0},
        {"<wss>99999999999</wss>", false, -1, true, 99999999999.0},
        {"<wss>1e999</wss>", true, 1, false, -1},
        {"<wss>nan</wss>", true, 0, false, -1},
        {"<max_wss>5</max_wss>", false, -1, false, -1},
    };
    for (const auto& c : cases) {
        // -1 marks an untouched output: a failed search must not store a clamped or partial
        // number.
        int i = -1;
        double d = -1;
        EXPECT_EQ(find_int_value(c.buf, "<wss>", i), c.int_found) << c.buf;
        EXPECT_EQ(i, c.int_value) << c.buf;
        EXPECT_EQ(find_double_value(c.buf, "<wss>", d), c.double_found) << c.buf;
        EXPECT_EQ(d, c.double_value) << c.buf;
    }
}

TEST(FindValue, BoolNeedsTheName)
{
    const struct {
        const char* buf;
        bool found;
        bool value;  // when found
    } cases[] = {
        {"<suspend/>", true, true},
        {"<msg><suspend /></msg>", true, true},
        {"<suspend>1</suspend>", true, true},
        {"<suspend>0</suspend>", true, false},
        {"<suspend>no</suspend>", true, false},
        {"<suspended/>", false, false},
        {"<resume/>", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // Starting from both values shows that a miss leaves v alone and that a hit really sets
        // it; with one start, a search that never stored anything could pass half the rows.
        for (bool start : {false, true}) {
            bool v = start;
            EXPECT_EQ(find_bool_value(c.buf, "suspend", v), c.found) << c.buf;
            EXPECT_EQ(v, c.found ? c.value : start) << c.buf;
        }
    }
}

// Unlike the text searches, this one reports nothing and always writes: a missing name, a missing
// quote or an unclosed value gives "", the same as an empty attribute. The length counts the
// terminator, so 4 keeps "abc".
TEST(FindValue, AttributeBetweenTheQuotesAfterTheName)
{
    const struct {
        const char* buf;
        int len;
        const char* out;
    } cases[] = {
        {"<file name=\"in.txt\" size=\"3\">", 64, "in.txt"},
        {"<file size=\"3\" name=\"in.txt\">", 64, "in.txt"},
        {"<file name=\"\">", 64, ""},
        {"<file name=\"abcdefgh\">", 4, "abc"},
        {"<file name=\"unclosed>", 64, ""},
        {"<file name=in.txt>", 64, ""},
        {"<file size=\"3\">", 64, ""},
    };
    for (const auto& c : cases) {
        char out[64] = "keep";
        find_attribute_value(c.buf, "name", out, c.len);
        EXPECT_STREQ(out, c.out) << c.buf;
    }
}

// A failed EXPECT does not leave the function, so null can be returned and each caller has to
// assert on it before use. The caller also closes the stream.
FILE* open_fixture(const char* name)
{
    std::string path = std::string(KALTO_FIXTURES) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    return f;
}

// The reader and dup_element take turns on one stream, so the order matters: the reader must have
// consumed the start tag and nothing beyond it when the copying begins.
TEST(DupElement, CopiesThroughTheEndTagAndDropsTheRestOfItsLine)
{
    FILE* f = open_fixture("dup_element.xml");
    ASSERT_NE(f, nullptr);
    TEXT_SOURCE source;
    source.use_file(f);
    XML_READER reader(source);
    ASSERT_TRUE(reader.expect_root("app_init_data"));
    ASSERT_EQ(XML_ITEM, reader.read_item());
    ASSERT_STREQ(reader.item_text, "project_preferences");
    char* copy = nullptr;
    ASSERT_EQ(dup_element(f, "project_preferences", &copy), 0);
    // The start tag is written from the name, followed by a line feed; the blank line after it is
    // the rest of the tag's own line, read from the stream.
    EXPECT_STREQ(copy,
                 "<project_preferences>\n\n  <color>blue</color>\n  <nested><x/></nested>\n</project_preferences>\n");
    std::free(copy);
    // Reading on with the same reader shows where dup_element left the stream: just past the line
    // of the end tag.
    EXPECT_EQ(next_item(reader), "<after/>");
    std::fclose(f);
}

TEST(DupElement, FailsWhenTheStreamEndsFirst)
{
    FILE* f = open_fixture("dup_element_unclosed.xml");
    ASSERT_NE(f, nullptr);
    char line[64];
    // Plain line reads move the stream forward here, since dup_element needs only a stream
    // position and no reader.
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    // Preset to a known address, so the last check can tell that a failure stores no pointer and
    // leaves the caller nothing to free.
    char* copy = line;
    EXPECT_EQ(dup_element(f, "project_preferences", &copy), E_XML_SYNTAX);
    EXPECT_EQ(copy, line);
    std::fclose(f);
}

TEST(DupElement, LongLinesComeInPieces)
{
    // A line far longer than the 256-byte line buffer arrives whole in the copy.
    std::string value(1000, 'p');
    // The document must come from a file, because dup_element works on the stream. The value's
    // line has 1008 bytes with its tags and line feed, so it takes at least four buffers, and a
    // byte lost at a seam would show in the comparison.
    DOC doc("<prefs>\n<v>" + value + "</v>\n</prefs>\n<after/>", true);
    ASSERT_EQ(XML_ITEM, doc.reader.read_item());
    char* copy = nullptr;
    ASSERT_EQ(dup_element(doc.stream(), "prefs", &copy), 0);
    EXPECT_EQ(std::string(copy), "<prefs>\n\n<v>" + value + "</v>\n</prefs>\n");
    std::free(copy);
}

// A null pointer counts as empty text. The pointer is passed by address because growing may move
// the block, and the caller frees the final one.
TEST(AppendHeapText, GrowsFromNothing)
{
    char* text = nullptr;
    ASSERT_EQ(append_heap_text(&text, "<a>"), 0);
    ASSERT_EQ(append_heap_text(&text, ""), 0);
    ASSERT_EQ(append_heap_text(&text, "x</a>"), 0);
    EXPECT_STREQ(text, "<a>x</a>");
    std::free(text);
}

TEST(TextSource, ReadLineFromMemoryNeedsALineFeed)
{
    // With 8 bytes a line holds at most 7 characters and the terminator, which is exactly "second
    // ". The last text has no line feed and is never handed out: the third call already returns
    // null.
    TEXT_SOURCE source("first\nsecond line\nno end");
    char buf[8];
    ASSERT_NE(source.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "first\n");
    ASSERT_NE(source.read_line(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "second ") << "cut to the buffer, the rest of the line lost";
    EXPECT_EQ(source.read_line(buf, sizeof buf), nullptr);
}

TEST(TextSource, ReadLineFromAStreamComesInPieces)
{
    DOC doc("first\nsecond line\nno end", true);
    TEXT_SOURCE source;
    // The source only borrows the stream, which doc closes. The reader inside doc has read nothing
    // yet, so reading starts at the first byte.
    source.use_file(doc.stream());
    char buf[8];
    // The same text and buffer as in memory, but the stream keeps what did not fit: "line\n" comes
    // with the next call, and the unended last line is returned too.
    const char* expected[] = {"first\n", "second ", "line\n", "no end"};
    for (const char* line : expected) {
        ASSERT_NE(source.read_line(buf, sizeof buf), nullptr);
        EXPECT_STREQ(buf, line);
    }
    EXPECT_EQ(source.read_line(buf, sizeof buf), nullptr);
}

}  // namespace
