// The match operations: each reads one element of its name after read_item returned its start tag, leaves its
// output alone when the element is malformed, and consumes exactly what it read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/xml.h"
#include "xml_doc.h"

using xml_testing::DOC;
using xml_testing::next_item;

namespace {

// Opens a document whose first item is the element under test; "<after/>" follows it.
struct MATCH_CASE {
    std::string element;
    bool matches;
    std::string value;  // the output after the match ("keep" when it must stay as it was)
    std::string next;   // the item read after the match
};

std::string with_after(const std::string& element) { return element + "<after/>"; }

TEST(XmlMatch, TextAndStringReadTheElementText)
{
    const MATCH_CASE cases[] = {
        {"<v>hello world</v>", true, "hello world", "<after/>"},
        {"<v> \n\t </v>", true, "", "<after/>"},
        {"<v></v>", true, "", "<after/>"},
        {"<v/>", true, "", "<after/>"},
        {"<v />", true, "", "<after/>"},
        {"<v>a &amp;lt; b &#65;</v>", true, "a &lt; b A", "<after/>"},
        {"<v><![CDATA[  <x> &amp; &#65;  ]]></v>", true, "<x> &amp; &#65;", "<after/>"},
        {"<v><!-- c --> a <!-- d --></v>", true, "a", "<after/>"},
        // Text where the end tag should be, a wrong end tag, a nested element, the end of input.
        {"<v>a<!-- c -->b</v>", false, "keep", "</v>"},
        {"<v>a</w>", false, "keep", "<after/>"},
        {"<v><w>a</w></v>", false, "keep", "[a]"},
        {"<v>a", false, "keep", "END"},
        // Not this element: nothing is read.
        {"<w>a</w>", false, "keep", "[a]"},
        {"<vv>a</vv>", false, "keep", "[a]"},
    };
    for (const MATCH_CASE& c : cases) {
        for (int string_form = 0; string_form < 2; ++string_form) {
            DOC doc(with_after(c.element), true);
            ASSERT_EQ(XML_ITEM, doc.reader.read_item()) << c.element;
            std::string value = "keep";
            char text[64] = "keep";
            bool ok = string_form ? doc.reader.match_string("v", value) : doc.reader.match_text("v", text, sizeof text);
            if (!string_form) value = text;
            EXPECT_EQ(ok, c.matches) << c.element << (string_form ? " as string" : " as text");
            EXPECT_EQ(value, c.value) << c.element << (string_form ? " as string" : " as text");
            if (ok && c.element.find("/>") == std::string::npos) {
                EXPECT_TRUE(doc.reader.item_is_tag);
            }
            EXPECT_EQ(next_item(doc.reader), c.next) << c.element;
        }
    }
}

TEST(XmlMatch, TextThatDoesNotFitIsRejected)
{
    // Seven characters take a buffer of eight, the terminator included.
    for (int len : {7, 8}) {
        DOC doc(with_after("<v>abcdefg</v>"), true);
        ASSERT_EQ(XML_ITEM, doc.reader.read_item());
        char text[16] = "keep";
        bool fits = len == 8;
        EXPECT_EQ(doc.reader.match_text("v", text, len), fits) << len;
        EXPECT_STREQ(text, fits ? "abcdefg" : "keep") << len;
    }
    // match_string takes far more than item_text holds.
    std::string big(100000, 'z');
    DOC doc(with_after("<v>" + big + "</v>"), true);
    ASSERT_EQ(XML_ITEM, doc.reader.read_item());
    std::string value;
    EXPECT_TRUE(doc.reader.match_string("v", value));
    EXPECT_EQ(value, big);
    EXPECT_STREQ(doc.reader.item_text, "v") << "item_text is left as it was";
}

TEST(XmlMatch, NumbersConvertTheWholeText)
{
    // What match_int, match_double and match_uint64 give, "-" where one rejects the element; then the item that
    // follows a successful match and the one that follows a rejection.
    const struct {
        const char* element;
        const char* as_int;
        const char* as_double;
        const char* as_uint64;
        const char* next_ok;
        const char* next_rejected;
    } cases[] = {
        {"<n>42</n>", "42", "42", "42", "<after/>", ""},
        {"<n>0x10</n>", "16", "16", "16", "<after/>", ""},
        {"<n>010</n>", "8", "10", "8", "<after/>", ""},
        {"<n>-7</n>", "-7", "-7", "18446744073709551609", "<after/>", ""},
        {"<n>\n  12 \n</n>", "12", "12", "12", "<after/>", ""},
        {"<n></n>", "0", "0", "0", "<after/>", ""},
        {"<n>  </n>", "0", "0", "0", "<after/>", ""},
        {"<n>2.5</n>", "-", "2.5", "-", "<after/>", "</n>"},
        {"<n>99999999999</n>", "-", "99999999999", "99999999999", "<after/>", "</n>"},
        {"<n>18446744073709551616</n>", "-", "1.8446744073709552e+19", "-", "<after/>", "</n>"},
        {"<n>12abc</n>", "-", "-", "-", "", "</n>"},
        {"<n>&#49;</n>", "-", "-", "-", "", "</n>"},
        {"<n>1e999</n>", "-", "-", "-", "", "</n>"},
        {"<n/>", "-", "-", "-", "", "<after/>"},
        {"<n>1</m>", "-", "-", "-", "", "<after/>"},
        {"<n><m>1</m></n>", "-", "-", "-", "", "[1]"},
        {"<n>1", "-", "-", "-", "", "END"},
    };
    const char* names[] = {"int", "double", "uint64"};
    for (const auto& c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            DOC doc(with_after(c.element), true);
            ASSERT_EQ(XML_ITEM, doc.reader.read_item()) << c.element;
            bool ok;
            std::string got;
            if (kind == 0) {
                int v = 1234;
                ok = doc.reader.match_int("n", v);
                got = std::to_string(v);
            } else if (kind == 1) {
                double v = 1234;
                ok = doc.reader.match_double("n", v);
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", v);
                got = buf;
            } else {
                uint64_t v = 1234;
                ok = doc.reader.match_uint64("n", v);
                got = std::to_string(v);
            }
            const char* expected = kind == 0 ? c.as_int : kind == 1 ? c.as_double : c.as_uint64;
            bool rejected = std::strcmp(expected, "-") == 0;
            std::string what = std::string(c.element) + " as " + names[kind];
            EXPECT_EQ(ok, !rejected) << what;
            EXPECT_EQ(got, rejected ? "1234" : expected) << what;
            EXPECT_EQ(next_item(doc.reader), rejected ? c.next_rejected : c.next_ok) << what;
        }
    }
}

TEST(XmlMatch, BoolTakesSelfClosingFormOrAnInteger)
{
    const struct {
        const char* element;
        const char* value;  // "true", "false" or "keep" (rejected; the output starts as neither)
        const char* next;
    } cases[] = {
        {"<b/>", "true", "<after/>"},        {"<b />", "true", "<after/>"},       {"<b>1</b>", "true", "<after/>"},
        {"<b>7</b>", "true", "<after/>"},    {"<b>-1</b>", "true", "<after/>"},   {"<b>0</b>", "false", "<after/>"},
        {"<b>0x0</b>", "false", "<after/>"}, {"<b> 0 </b>", "false", "<after/>"}, {"<b>yes</b>", "keep", "</b>"},
        {"<b>1 0</b>", "keep", "</b>"},      {"<b></b>", "keep", "<after/>"},  // no value, and its end tag is gone
        {"<b>1</c>", "keep", "<after/>"},    {"<c>1</c>", "keep", "[1]"},
    };
    for (const auto& c : cases) {
        // Run twice from both starting values so that "keep" shows the output untouched.
        for (bool start : {false, true}) {
            DOC again(with_after(c.element), true);
            ASSERT_EQ(XML_ITEM, again.reader.read_item());
            bool v = start;
            bool ok = again.reader.match_bool("b", v);
            bool keep = std::strcmp(c.value, "keep") == 0;
            EXPECT_EQ(ok, !keep) << c.element;
            EXPECT_EQ(v, keep ? start : std::strcmp(c.value, "true") == 0) << c.element;
            EXPECT_EQ(next_item(again.reader), c.next) << c.element;
        }
    }
}

TEST(XmlMatch, OffersATagToOneMatchAfterAnother)
{
    DOC doc("<task><application>app.exe</application><weight>2.5</weight><daemon/><x>1</x></task>", true);
    std::string application;
    double weight = 0;
    bool daemon = false;
    int unknown = 0;
    ASSERT_EQ(XML_ITEM, doc.reader.read_item());
    ASSERT_STREQ(doc.reader.item_text, "task");
    while (doc.reader.read_item() == XML_ITEM) {
        if (std::strcmp(doc.reader.item_text, "/task") == 0) break;
        if (doc.reader.match_string("application", application)) continue;
        if (doc.reader.match_double("weight", weight)) continue;
        if (doc.reader.match_bool("daemon", daemon)) continue;
        ++unknown;
        doc.reader.skip_element(doc.reader.item_text, false, "test");
    }
    EXPECT_EQ(application, "app.exe");
    EXPECT_EQ(weight, 2.5);
    EXPECT_TRUE(daemon);
    EXPECT_EQ(unknown, 1);
    EXPECT_STREQ(doc.reader.item_text, "/task");
}

}  // namespace
