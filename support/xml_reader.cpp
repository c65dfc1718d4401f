// XML_READER: items, the root tag, and the match operations that read one element of a known name.
#include "support/xml.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/text.h"
#include "support/xml_tokenizer.h"

using namespace xml_detail;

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

// Reads the next item, which must be the end tag `closing`.
bool read_end_tag(XML_READER& reader, const char* closing)
{
    char tag[small_buffer];
    if (reader.read_item_into(tag, sizeof tag, reader.item_is_tag) == XML_STOP) return false;
    return reader.item_is_tag && std::strcmp(tag, closing) == 0;
}

// What a numeric match does after its start tag: a number (or nothing) and the end tag. `convert` parses the
// whole text into the caller's type and is false when it does not take all of it or the value is out of range.
template <typename T, typename CONVERT>
bool read_number_element(XML_READER& reader, TEXT_SOURCE& source, const char* name, T& out, CONVERT convert)
{
    char closing[small_buffer];
    if (!closing_text(name, closing, sizeof closing)) return false;
    char text[small_buffer];
    ITEM_KIND kind = next_item(source, text, sizeof text, nullptr, 0);
    if (kind == ITEM_OVERFLOW && reader.on_overlong) reader.skip_overlong(name);
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return false;
    reader.item_is_tag = kind == ITEM_TAG;
    if (reader.item_is_tag) {
        if (std::strcmp(text, closing) != 0) return false;
        out = 0;
        return true;
    }
    T value;
    if (!convert(text, value)) return false;
    if (!read_end_tag(reader, closing)) return false;
    out = value;
    return true;
}

}  // namespace

XML_READ XML_READER::read_item_into(char* buf, int len, bool& tag_flag, char* attr_buf, int attr_len)
{
    if (!buf || len <= 0) return XML_STOP;
    ITEM_KIND kind = next_item(source_, buf, len, attr_buf, attr_len);
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return XML_STOP;
    tag_flag = kind == ITEM_TAG;
    return XML_ITEM;
}

XML_READ XML_READER::read_item(char* attr_buf, int attr_len)
{
    for (;;) {
        ITEM_KIND cut = ITEM_EOF;
        ITEM_KIND kind = next_item(source_, item_text, sizeof item_text, attr_buf, attr_len, &cut);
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
    ITEM_KIND kind = next_item(source_, tag, sizeof tag, nullptr, 0);
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return false;
    item_is_tag = kind == ITEM_TAG;
    if (!item_is_tag) return false;
    if (std::strstr(tag, "?xml")) {
        if (read_item_into(tag, sizeof tag, item_is_tag) == XML_STOP) return false;
        if (!item_is_tag) return false;
    }
    text_copy(last_start_tag_, tag, sizeof last_start_tag_);
    return std::strcmp(tag, name) == 0;
}

// The text of the element whose start tag was just read, up to its end tag, into text (len bytes), which the
// reading uses as its buffer: on failure it holds whatever was read last.
static bool read_element_text(XML_READER& reader, TEXT_SOURCE& source, const char* name, char* text, int len)
{
    char closing[small_buffer];
    if (!closing_text(name, closing, sizeof closing)) return false;
    ITEM_KIND kind = next_item(source, text, len, nullptr, 0);
    if (kind == ITEM_OVERFLOW && reader.on_overlong) reader.skip_overlong(name);
    if (kind == ITEM_TAG) {
        reader.item_is_tag = true;
        if (std::strcmp(text, closing) != 0) return false;
        text[0] = '\0';
        return true;
    }
    if (kind != ITEM_TEXT && kind != ITEM_CDATA) return false;
    reader.item_is_tag = false;
    if (!read_end_tag(reader, closing)) return false;
    // A CDATA section is taken as written: its '&' is not the start of a reference.
    if (kind == ITEM_TEXT) decode_entities(text);
    return true;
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
    bool ok = read_element_text(*this, source_, name, text, len);
    if (ok) std::memcpy(out, text, std::strlen(text) + 1);
    if (text != local) std::free(text);
    return ok;
}

bool XML_READER::match_string(const char* name, std::string& out)
{
    if (is_empty_element(item_text, name)) {
        out.clear();
        return true;
    }
    if (std::strcmp(item_text, name) != 0) return false;
    char* text = static_cast<char*>(std::malloc(string_buffer));
    if (!text) return false;
    bool ok = read_element_text(*this, source_, name, text, string_buffer);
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
    return read_number_element(*this, source_, name, out, [](const char* text, int& value) {
        char* end;
        errno = 0;
        long v = std::strtol(text, &end, 0);
        // A long is wider than an int on 64-bit Linux; out of the int's range is out of range on both targets.
        if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
        value = static_cast<int>(v);
        return true;
    });
}

bool XML_READER::match_double(const char* name, double& out)
{
    if (std::strcmp(item_text, name) != 0) return false;
    return read_number_element(*this, source_, name, out, [](const char* text, double& value) {
        char* end;
        errno = 0;
        double v = std::strtod(text, &end);
        if (errno != 0 || *end != '\0') return false;
        value = v;
        return true;
    });
}

bool XML_READER::match_uint64(const char* name, uint64_t& out)
{
    if (std::strcmp(item_text, name) != 0) return false;
    return read_number_element(*this, source_, name, out, [](const char* text, uint64_t& value) {
        char* end;
        errno = 0;
        unsigned long long v = std::strtoull(text, &end, 0);
        if (errno != 0 || *end != '\0') return false;
        value = static_cast<uint64_t>(v);
        return true;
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
    ITEM_KIND kind = next_item(source_, text, sizeof text, nullptr, 0);
    if (kind == ITEM_OVERFLOW && on_overlong) skip_overlong(name);
    if (kind == ITEM_EOF || kind == ITEM_OVERFLOW) return false;
    item_is_tag = kind == ITEM_TAG;
    // Unlike the numbers, an empty element is no value: only its self-closing form means true.
    if (item_is_tag) return false;
    char* end;
    long v = std::strtol(text, &end, 0);
    if (*end != '\0') return false;
    if (!read_end_tag(*this, closing)) return false;
    out = v != 0;
    return true;
}

void XML_READER::skip_element(const char* tag, bool verbose, const char* where)
{
    if (verbose) std::fprintf(stderr, "Unrecognized XML tag '<%s>' in %s; skipping\n", tag, where ? where : "");
    if (std::strchr(tag, '/')) return;
    // The end tags still awaited, innermost last: nested elements of any depth are passed over without recursion,
    // so no input can exhaust the stack. A name too long for the tag buffer is never closed (empty entry).
    std::vector<std::string> awaited;
    char buf[small_buffer];
    try {
        awaited.emplace_back(closing_text(tag, buf, sizeof buf) ? buf : "");
        for (;;) {
            int c = skip_space(source_);
            if (c == EOF) return;
            if (c != '<') continue;
            if (read_tag(source_, buf, sizeof buf, nullptr, 0) != ITEM_TAG) continue;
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
