// The reader's findings: what is not well formed and which values a match could not take, each at its place with
// the path of elements as written; that keeping them changes nothing that is read; and the bound on how many of
// one kind are kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xml.h"

namespace {

// Reads a document the way the job reader does: the root, then items, every tag offered to one match of its own
// name (numbers for "n", flags for "f", text for every other name). Returns the findings as
// "severity kind line:column path".
std::vector<std::string> findings_of(const char* doc, std::string* items = nullptr, bool keep = true)
{
    TEXT_SOURCE source(doc);
    XML_READER reader(source);
    XML_FINDINGS findings;
    if (keep) reader.findings = &findings;
    std::string read;
    if (reader.expect_root("r")) {
        while (reader.read_item() == XML_ITEM) {
            read += std::string(reader.item_is_tag ? "<" : "[") + reader.item_text + " ";
            if (!reader.item_is_tag) continue;
            double d = 0;
            bool b = false;
            std::string s;
            if (std::string(reader.item_text) == "n") {
                if (reader.match_double("n", d)) read += "=" + std::to_string(d) + " ";
            } else if (std::string(reader.item_text) == "f") {
                if (reader.match_bool("f", b)) read += b ? "=on " : "=off ";
            } else if (std::string(reader.item_text) == "t") {
                if (reader.match_string("t", s)) read += "=" + s + " ";
            }
        }
    }
    if (items) *items = read;
    std::vector<std::string> out;
    for (const XML_FINDING& f : findings.list()) {
        out.push_back(std::string(f.severity == FINDING_SEVERITY::ERROR ? "error " : "warning ") + f.kind + " " +
                      std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.element);
        EXPECT_FALSE(f.text.empty()) << f.kind;
    }
    return out;
}

using LIST = std::vector<std::string>;

TEST(XmlFindings, EachFaultAtItsPlace)
{
    const struct {
        const char* doc;
        LIST expected;
    } cases[] = {
        {"<r>\n  <t>x</t>\n  <n>2.5</n><f/>\n</r>", {}},
        {"", {"error empty-document 1:1 "}},
        {"<?xml version='1.0'?>\n<!-- nothing -->\n", {"error empty-document 3:1 "}},
        {"words <r/>", {"error text-before-root 1:1 "}},
        {"<job>\n</job>", {"error wrong-root 1:1 job"}},
        // A misspelt end tag is taken as closing the element it was meant for; the reading goes on.
        {"<r>\n<a>\n<b>x</bb>\n</a>\n</r>", {"error end-tag-mismatch 3:5 r/a/b"}},
        // An end tag of an outer element closes what is still open inside it: each of those is said.
        {"<r>\n<a><b><c>\n</a>\n</r>", {"error end-tag-missing 3:1 r/a/b/c", "error end-tag-missing 3:1 r/a/b"}},
        // An end tag unlike the open element's name is not taken as closing it.
        {"<r>\n<alpha></omega></alpha>\n</r>", {"error end-tag-stray 2:8 r/alpha"}},
        // The file ends inside an element, also inside a tag.
        {"<r>\n<a>\n  <b>", {"error ends-early 3:6 r/a/b"}},
        {"<r>\n<a><n>1</n", {"error ends-early 2:11 r/a/n"}},
        // Values a match could not take, at the value, in the element that holds it.
        {"<r>\n<n>heavy</n>\n</r>", {"warning not-a-number 2:4 r/n"}},
        {"<r>\n<n>1e400</n>\n</r>", {"warning number-out-of-range 2:4 r/n"}},
        {"<r>\n<f>yes</f>\n</r>", {"warning not-a-flag 2:4 r/f"}},
        {"<r>\n<f></f>\n</r>", {"warning not-a-flag 2:4 r/f"}},
        {"<r>\n<t><x/></t>\n</r>", {"warning misplaced-item 2:4 r/t/x"}},
        {"<r>\n<n>1<x/></n>\n</r>", {"warning misplaced-item 2:5 r/n/x"}},
        // The end tag that does not close the value is said once, as a nesting fault.
        {"<r>\n<t>out.txt</tt>\n</r>", {"error end-tag-mismatch 2:11 r/t"}},
        // The tags a match consumed count too; what follows the root's end is no longer the document.
        {"<r><t>a</t><n>1</n></r><x></y>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(findings_of(c.doc), c.expected) << c.doc;
}

// Whatever the document, it reads item for item and value for value the same with findings kept as without.
TEST(XmlFindings, KeepingThemChangesNothingRead)
{
    const char* docs[] = {
        "<r>\n<t>x</tt><n>heavy</n><f>yes</f>\n<a><b></a></r>",
        "<r><n>1e400</n><f></f><t><x/></t>loose</r>",
        "<r><a><b><c>",
        "<r><t>&amp;&#65;</t><![CDATA[<x>]]></r></r></q>",
    };
    for (const char* doc : docs) {
        std::string with, without;
        findings_of(doc, &with, true);
        findings_of(doc, &without, false);
        EXPECT_EQ(with, without) << doc;
    }
}

// A nesting deeper than the reader follows by name is still counted, so its ends close it and nothing grows.
TEST(XmlFindings, DeepNestingStaysBounded)
{
    std::string doc = "<r>";
    for (int i = 0; i < 5000; ++i) doc += "<a>";
    for (int i = 0; i < 5000; ++i) doc += "</a>";
    doc += "</r>";
    EXPECT_EQ(findings_of(doc.c_str()), LIST{});
    std::string open = "<r>";
    for (int i = 0; i < 5000; ++i) open += "<a>";
    const LIST found = findings_of(open.c_str());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind("error ends-early 1:", 0), 0u) << found[0];
}

TEST(XmlFindings, OfEachKindTheFirstHundredAreKept)
{
    XML_FINDINGS findings;
    auto finding = [](const char* kind, const char* log_kind, int line) {
        XML_FINDING f;
        f.kind = kind;
        f.text = "t";
        f.line = line;
        if (log_kind) {
            f.log_kind = log_kind;
            f.log = std::string(log_kind) + " " + std::to_string(line);
        }
        return f;
    };
    for (int i = 1; i <= 250; ++i) findings.add(finding("plain", nullptr, i));
    // A kind whose findings carry a run-time line: they are kept while their line is among the first hundred.
    for (int i = 1; i <= 150; ++i) findings.add(finding("told", "said", i));
    // Another kind shares that line's head: only the lines' count runs on.
    for (int i = 1; i <= 30; ++i) findings.add(finding("also-told", "said", i));

    int plain = 0, told = 0, also = 0, lines = 0;
    for (const XML_FINDING& f : findings.list()) {
        plain += f.kind == "plain";
        told += f.kind == "told";
        also += f.kind == "also-told";
        lines += !f.log.empty();
    }
    EXPECT_EQ(plain, 100);
    EXPECT_EQ(told, 100);
    EXPECT_EQ(also, 30) << "kept for its own kind, without its line";
    EXPECT_EQ(lines, 100);
    EXPECT_EQ(findings.dropped().at("plain"), 150);
    EXPECT_EQ(findings.dropped().at("told"), 50);
    EXPECT_EQ(findings.dropped().count("also-told"), 0u);
    EXPECT_EQ(findings.dropped_logs().at("said"), 80);
    EXPECT_TRUE(findings.any(FINDING_SEVERITY::WARNING));
    EXPECT_FALSE(findings.any(FINDING_SEVERITY::ERROR));
}

}  // namespace
