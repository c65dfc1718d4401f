// XML_READER: items, the root tag, and the match operations that read one element of a known name.
#include "support/xml.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/log.h"
#include "support/text.h"
#include "support/xml_tokenizer.h"

using namespace xml_detail;

// The steps that the match operations share, with the reader's private tokenizer step.
struct XML_READER_STEPS {
    // Reads the next item, which must be the end tag `closing` of `name`; a finding says what stood there instead.
    static bool read_end_tag(XML_READER& reader, const char* name, const char* closing);
    template <typename T, typename CONVERT>
    static bool read_number_element(XML_READER& reader, const char* name, T& out, CONVERT convert);
    static bool read_element_text(XML_READER& reader, const char* name, char* text, int len);
};

namespace {

const int kept_item_length = 246;  // read_item cuts longer items to this many characters
const int small_buffer = 256;      // end tags, numbers and bools
const int string_buffer = 262144;  // the longest text match_string takes, with its terminator

// "/" + name into buf; false when it cannot fit, so that no end tag read into a small buffer could match it.
bool closing_text(const char* name, char* buf, size_t len)
{
    buf[0] = '/';
    return text_copy(buf + 1, name, len - 1) < len - 1;
}

// How a number's text converts: CONVERTED, or why not.
enum CONVERSION { CONVERTED, NOT_A_NUMBER, OUT_OF_RANGE };

// How deep the nesting is followed by name; deeper elements are only counted, so no input can make the path grow
// without bound.
constexpr size_t OPEN_KEPT = 256;

// Whether an end tag that closes no open element was still meant for `open`: one name begins the other, or they
// differ by a few letters.
bool looks_alike(const std::string& open, const std::string& end)
{
    if (open.empty() || end.empty()) return false;
    if (open.compare(0, end.size(), end) == 0 || end.compare(0, open.size(), open) == 0) return true;
    if (open.size() > 64 || end.size() > 64) return false;
    std::vector<size_t> row(end.size() + 1);
    for (size_t j = 0; j <= end.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= open.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= end.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (open[i - 1] == end[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[end.size()] <= std::max<size_t>(1, std::min(open.size(), end.size()) / 3);
}

std::string quoted(const std::string& value)
{
    std::string shown = value.size() > 64 ? value.substr(0, 64) + "..." : value;
    return "'" + shown + "'";
}

}  // namespace

bool XML_READER_STEPS::read_end_tag(XML_READER& reader, const char* name, const char* closing)
{
    char tag[small_buffer];
    if (reader.read_item_into(tag, sizeof tag, reader.item_is_tag) == XML_STOP) return false;
    if (reader.item_is_tag && std::strcmp(tag, closing) == 0) return true;
    // Another end tag has had its finding from the nesting already.
    if (!reader.item_is_tag || tag[0] != '/')
        reader.note_match_failure("misplaced-item", name, std::string("<") + tag + ">",
                                  "stands after the value, where its end tag belongs");
    return false;
}

// What a numeric match does after its start tag: a number (or nothing) and the end tag. `convert` parses the
// whole text into the caller's type.
template <typename T, typename CONVERT>
bool XML_READER_STEPS::read_number_element(XML_READER& reader, const char* name, T& out, CONVERT convert)
{
    char closing[small_buffer];
    if (!closing_text(name, closing, sizeof closing)) return false;
    char text[small_buffer];
    int cut = ITEM_EOF;
    ITEM_KIND kind = static_cast<ITEM_KIND>(reader.next(text, sizeof text, nullptr, 0, &cut));
    reader.note_value_place();
    if (kind == ITEM_OVERFLOW && reader.on_overlong) reader.skip_overlong(name);
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return false;
    reader.item_is_tag = kind == ITEM_TAG;
    if (reader.item_is_tag) {
        if (std::strcmp(text, closing) == 0) {
            out = 0;
            return true;
        }
        if (text[0] != '/')
            reader.note_match_failure("misplaced-item", name, std::string("<") + text + ">",
                                      "stands where a number belongs");
        return false;
    }
    T value;
    CONVERSION conversion = convert(text, value);
    if (conversion != CONVERTED) {
        if (conversion == OUT_OF_RANGE)
            reader.note_match_failure("number-out-of-range", name, text, "is out of range");
        else
            reader.note_match_failure("not-a-number", name, text, "is not a number");
        return false;
    }
    if (!read_end_tag(reader, name, closing)) return false;
    out = value;
    return true;
}

// The text of the element whose start tag was just read, up to its end tag, into text (len bytes), which the
// reading uses as its buffer: on failure it holds whatever was read last.
bool XML_READER_STEPS::read_element_text(XML_READER& reader, const char* name, char* text, int len)
{
    char closing[small_buffer];
    if (!closing_text(name, closing, sizeof closing)) return false;
    ITEM_KIND kind = static_cast<ITEM_KIND>(reader.next(text, len, nullptr, 0));
    reader.note_value_place();
    if (kind == ITEM_OVERFLOW && reader.on_overlong) reader.skip_overlong(name);
    if (kind == ITEM_TAG) {
        reader.item_is_tag = true;
        if (std::strcmp(text, closing) != 0) {
            if (text[0] != '/')
                reader.note_match_failure("misplaced-item", name, std::string("<") + text + ">",
                                          "stands where a text belongs");
            return false;
        }
        text[0] = '\0';
        return true;
    }
    if (kind != ITEM_TEXT && kind != ITEM_CDATA) return false;
    reader.item_is_tag = false;
    if (!read_end_tag(reader, name, closing)) return false;
    // A CDATA section is taken as written: its '&' is not the start of a reference.
    if (kind == ITEM_TEXT) decode_entities(text);
    return true;
}

int XML_READER::next(char* buf, int len, char* attr_buf, int attr_len, int* cut)
{
    ITEM_KIND cut_kind = ITEM_EOF;
    ITEM_KIND kind = next_item(source_, buf, len, attr_buf, attr_len, &cut_kind);
    if (cut) *cut = cut_kind;
    if (findings) note_item(kind, buf);
    return kind;
}

std::string XML_READER::item_path() const
{
    std::string path;
    for (size_t i = 0; i < item_depth_ && i < open_.size(); ++i) path += (i ? "/" : "") + open_[i].name;
    if (item_depth_ > open_.size()) path += "/...";
    if (!item_extra_.empty()) path += (path.empty() ? "" : "/") + item_extra_;
    return path;
}

void XML_READER::add_finding(XML_FINDING finding) const
{
    if (!findings) return;
    if (finding.line == 0) {
        finding.line = item_line_;
        finding.column = item_column_;
    }
    if (finding.element.empty()) finding.element = item_path();
    findings->add(std::move(finding));
}

void XML_READER::note_match_failure(const char* kind, const char* name, const std::string& value, const char* why)
{
    if (!findings) return;
    XML_FINDING f;
    f.severity = FINDING_SEVERITY::WARNING;
    f.kind = kind;
    f.text = std::string("<") + name + ">: " + (value.empty() ? "its value" : quoted(value)) + " " + why +
        "; the element is passed over and the value stays as it was";
    if (f.kind == "not-a-flag")
        f.text += std::string(" (<") + name + "/> or <" + name + ">1</" + name + "> means on, <" + name + ">0</" +
            name + "> off)";
    add_finding(std::move(f));
}

void XML_READER::add_error(const char* kind, std::string text) const
{
    XML_FINDING f;
    f.severity = FINDING_SEVERITY::ERROR;
    f.kind = kind;
    f.text = std::move(text);
    add_finding(std::move(f));
}

void XML_READER::note_end_tag(const char* name)
{
    if (open_beyond_ > 0) {
        --open_beyond_;
        item_depth_ = open_.size() + 1;
        return;
    }
    size_t match = open_.size();
    while (match > 0 && open_[match - 1].name != name) --match;
    item_depth_ = open_.size();
    item_extra_.clear();
    if (match == 0) {
        if (open_.empty() || !looks_alike(open_.back().name, name)) {
            add_error("end-tag-stray",
                      std::string("</") + name + "> closes no open element" +
                          (open_.empty() ? ""
                                         : ": <" + open_.back().name + "> of line " +
                                   std::to_string(open_.back().line) + " is the one open"));
            return;
        }
        // A misspelt end tag: it is taken as closing the innermost element, which it was meant for.
        const OPEN_ELEMENT top = open_.back();
        add_error("end-tag-mismatch",
                  std::string("</") + name + "> closes <" + top.name + "> of line " + std::to_string(top.line) +
                      ": write </" + top.name + ">");
        open_.pop_back();
        item_extra_ = top.name;
        item_depth_ = open_.size();
        return;
    }
    for (size_t i = open_.size(); i > match; --i) {
        const OPEN_ELEMENT& inner = open_[i - 1];
        item_depth_ = i;
        add_error("end-tag-missing",
                  std::string("<") + inner.name + "> of line " + std::to_string(inner.line) + " is never closed: </" +
                      inner.name + "> is missing before </" + name + ">");
    }
    open_.resize(match - 1);
    item_depth_ = open_.size();
    item_extra_ = name;
}

void XML_READER::note_item(int kind, const char* text)
{
    // Nothing after the root element's end is read by anyone.
    if (root_closed_) return;
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) {
        if (end_reported_) return;
        end_reported_ = true;
        item_line_ = source_.line();
        item_column_ = source_.column() + 1;
        item_depth_ = open_.size() + static_cast<size_t>(open_beyond_ > 0);
        item_extra_.clear();
        XML_FINDING f;
        f.severity = FINDING_SEVERITY::ERROR;
        if (kind == ITEM_OVERFLOW) {
            item_line_ = source_.mark_line();
            item_column_ = source_.mark_column();
            f.kind = "item-too-long";
            f.text = "an item longer than the reader takes: the reading stops here";
            add_finding(std::move(f));
            return;
        }
        if (open_.empty()) return;
        f.kind = "ends-early";
        const OPEN_ELEMENT& top = open_.back();
        f.text = "the file ends inside <" + top.name + "> of line " + std::to_string(top.line) + ": </" + top.name +
            "> is missing";
        add_finding(std::move(f));
        return;
    }
    item_line_ = source_.mark_line();
    item_column_ = source_.mark_column();
    item_extra_.clear();
    item_depth_ = open_.size() + static_cast<size_t>(open_beyond_ > 0);
    if (kind != ITEM_TAG || text[0] == '\0' || text[0] == '?' || text[0] == '!') return;
    if (text[0] == '/') {
        const bool root_open = !open_.empty();
        note_end_tag(text + 1);
        root_closed_ = root_open && open_.empty() && open_beyond_ == 0;
        return;
    }
    tag_line_ = item_line_;
    tag_column_ = item_column_;
    size_t n = std::strlen(text);
    if (text[n - 1] == '/') {
        item_extra_.assign(text, n - 1);
        return;
    }
    if (open_.size() >= OPEN_KEPT || open_beyond_ > 0) {
        ++open_beyond_;
    } else {
        open_.push_back({text, item_line_, item_column_});
    }
    item_depth_ = open_.size() + static_cast<size_t>(open_beyond_ > 0);
}

XML_READ XML_READER::read_item_into(char* buf, int len, bool& tag_flag, char* attr_buf, int attr_len)
{
    if (!buf || len <= 0) return XML_STOP;
    ITEM_KIND kind = static_cast<ITEM_KIND>(next(buf, len, attr_buf, attr_len));
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return XML_STOP;
    tag_flag = kind == ITEM_TAG;
    return XML_ITEM;
}

XML_READ XML_READER::read_item(char* attr_buf, int attr_len)
{
    for (;;) {
        int cut_kind = ITEM_EOF;
        ITEM_KIND kind = static_cast<ITEM_KIND>(next(item_text, sizeof item_text, attr_buf, attr_len, &cut_kind));
        ITEM_KIND cut = static_cast<ITEM_KIND>(cut_kind);
        if (kind == ITEM_OVERFLOW && on_overlong) {
            finish_cut_item(source_, cut);
            on_overlong(last_start_tag_, cut == ITEM_TAG, overlong_context);
            continue;
        }
        if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return XML_STOP;
        item_is_tag = kind == ITEM_TAG;
        if (item_is_tag && item_text[0] != '/') text_copy(last_start_tag_, item_text, sizeof last_start_tag_);
        if (std::strlen(item_text) > static_cast<size_t>(kept_item_length)) item_text[kept_item_length] = '\0';
        return XML_ITEM;
    }
}

void XML_READER::skip_overlong(const char* name)
{
    skip_element(name, false, nullptr);
    if (on_overlong) on_overlong(name, false, overlong_context);
}

bool XML_READER::expect_root(const char* name)
{
    char tag[small_buffer];
    ITEM_KIND kind = static_cast<ITEM_KIND>(next(tag, sizeof tag, nullptr, 0));
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) {
        if (kind == ITEM_EOF)
            add_error("empty-document", std::string("the file holds no element: it must be <") + name + ">");
        return false;
    }
    item_is_tag = kind == ITEM_TAG;
    if (!item_is_tag) {
        add_error("text-before-root", std::string("text before the root element <") + name + ">");
        return false;
    }
    if (std::strstr(tag, "?xml")) {
        if (read_item_into(tag, sizeof tag, item_is_tag) == XML_STOP) {
            add_error("empty-document", std::string("the file holds no element: it must be <") + name + ">");
            return false;
        }
        if (!item_is_tag) {
            add_error("text-before-root", std::string("text before the root element <") + name + ">");
            return false;
        }
    }
    text_copy(last_start_tag_, tag, sizeof last_start_tag_);
    if (std::strcmp(tag, name) == 0) return true;
    add_error("wrong-root", std::string("the root element is <") + tag + ">: it must be <" + name + ">");
    return false;
}

bool XML_READER::match_text(const char* name, char* out, int len)
{
    if (!out || len <= 0) return false;
    if (is_empty_element(item_text, name)) {
        out[0] = '\0';
        return true;
    }
    if (std::strcmp(item_text, name) != 0) return false;
    // Read into a buffer of the same size first, so that a malformed element leaves out as it was.
    char local[4096];
    char* text = local;
    if (len > static_cast<int>(sizeof local)) {
        text = static_cast<char*>(std::malloc(static_cast<size_t>(len)));
        if (!text) return false;
    }
    bool ok = XML_READER_STEPS::read_element_text(*this, name, text, len);
    if (ok) std::memcpy(out, text, std::strlen(text) + 1);
    if (text != local) std::free(text);
    return ok;
}

bool XML_READER::match_string(const char* name, std::string& out)
{
    if (is_empty_element(item_text, name)) {
        value_line_ = tag_line_;
        value_column_ = tag_column_;
        out.clear();
        return true;
    }
    if (std::strcmp(item_text, name) != 0) return false;
    char* text = static_cast<char*>(std::malloc(string_buffer));
    if (!text) return false;
    bool ok = XML_READER_STEPS::read_element_text(*this, name, text, string_buffer);
    try {
        if (ok) out = text;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::free(text);
    return ok;
}

bool XML_READER::match_int(const char* name, int& out)
{
    if (std::strcmp(item_text, name) != 0) return false;
    return XML_READER_STEPS::read_number_element(*this, name, out, [](const char* text, int& value) {
        char* end;
        errno = 0;
        long v = std::strtol(text, &end, 0);
        if (*end != '\0') return NOT_A_NUMBER;
        // A long is wider than an int on 64-bit Linux; out of the int's range is out of range on both targets.
        if (errno != 0 || v < INT_MIN || v > INT_MAX) return OUT_OF_RANGE;
        value = static_cast<int>(v);
        return CONVERTED;
    });
}

bool XML_READER::match_double(const char* name, double& out)
{
    if (std::strcmp(item_text, name) != 0) return false;
    return XML_READER_STEPS::read_number_element(*this, name, out, [](const char* text, double& value) {
        char* end;
        errno = 0;
        double v = std::strtod(text, &end);
        if (*end != '\0') return NOT_A_NUMBER;
        if (errno != 0) return OUT_OF_RANGE;
        value = v;
        return CONVERTED;
    });
}

bool XML_READER::match_uint64(const char* name, uint64_t& out)
{
    if (std::strcmp(item_text, name) != 0) return false;
    return XML_READER_STEPS::read_number_element(*this, name, out, [](const char* text, uint64_t& value) {
        char* end;
        errno = 0;
        unsigned long long v = std::strtoull(text, &end, 0);
        if (*end != '\0') return NOT_A_NUMBER;
        if (errno != 0) return OUT_OF_RANGE;
        value = static_cast<uint64_t>(v);
        return CONVERTED;
    });
}

bool XML_READER::match_bool(const char* name, bool& out)
{
    if (is_empty_element(item_text, name)) {
        out = true;
        return true;
    }
    if (std::strcmp(item_text, name) != 0) return false;
    char closing[small_buffer];
    if (!closing_text(name, closing, sizeof closing)) return false;
    char text[small_buffer];
    ITEM_KIND kind = static_cast<ITEM_KIND>(next(text, sizeof text, nullptr, 0));
    if (kind == ITEM_OVERFLOW && on_overlong) skip_overlong(name);
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return false;
    item_is_tag = kind == ITEM_TAG;
    // Unlike the numbers, an empty element is no value: only its self-closing form means true.
    if (item_is_tag) {
        if (std::strcmp(text, closing) == 0)
            note_match_failure("not-a-flag", name, "", "is empty");
        else if (text[0] != '/')
            note_match_failure("misplaced-item", name, std::string("<") + text + ">", "stands where a flag belongs");
        return false;
    }
    char* end;
    long v = std::strtol(text, &end, 0);
    if (*end != '\0') {
        note_match_failure("not-a-flag", name, text, "is not an integer");
        return false;
    }
    if (!XML_READER_STEPS::read_end_tag(*this, name, closing)) return false;
    out = v != 0;
    return true;
}

void XML_READER::skip_element(const char* tag, bool verbose, const char* where)
{
    if (verbose) log_bare_line("Unrecognized XML tag '<%s>' in %s; skipping\n", tag, where ? where : "");
    if (std::strchr(tag, '/')) return;
    // The end tags still awaited, innermost last: nested elements of any depth are passed over without recursion,
    // so no input can exhaust the stack. A name too long for the tag buffer is never closed (empty entry).
    std::vector<std::string> awaited;
    char buf[small_buffer];
    try {
        awaited.emplace_back(closing_text(tag, buf, sizeof buf) ? buf : "");
        for (;;) {
            int c = skip_space(source_);
            if (c == EOF) {
                if (findings) note_item(ITEM_EOF, "");
                return;
            }
            if (c != '<') continue;
            source_.mark();
            if (read_tag(source_, buf, sizeof buf, nullptr, 0) != ITEM_TAG) continue;
            if (findings) note_item(ITEM_TAG, buf);
            if (!awaited.back().empty() && awaited.back() == buf) {
                awaited.pop_back();
                if (awaited.empty()) return;
            } else if (!std::strchr(buf, '/')) {
                awaited.emplace_back(std::string("/") + buf);
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the nesting: the rest of the input is given up, as at its end.
        return;
    }
}

bool is_empty_element(const char* text, const char* name)
{
    size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == '/' && std::strlen(name) == n - 1 && std::strncmp(text, name, n - 1) == 0;
}
