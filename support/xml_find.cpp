// Character references and the searches of an XML text held in memory (messages, single lines).
#include "support/xml.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text.h"

namespace {

// Decodes character references in place and pulls single values out of a terminated text by plain
// substring search, without parsing its structure. Each search takes the first match of its tag or
// name. The string search runs through the text search, which trims and then decodes; the bool
// search falls back on the int search. No state is kept between calls, and apart from the
// attribute search, a failed search leaves the caller's output as it was.
struct NAMED_REFERENCE {
    const char* spelled;
    char value;
};

const NAMED_REFERENCE named_references[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

// The number after "&#" the way atoi reads it, but the same on both targets: a long is clamped to the range
// of a 32-bit int, as the 32-bit conversion does, instead of overflowing.
int reference_number(const char* digits)
{
    errno = 0;
    long v = std::strtol(digits, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

// Works in one pass within the same buffer: a reference is longer than the byte it yields, so the
// write position never overtakes the read position. Output is not scanned again, so "&amp;lt;"
// becomes "&lt;" and not "<".
void decode_entities(char* text)
{
    if (!text) return;
    char* out = text;
    const char* in = text;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        bool named = false;
        for (const NAMED_REFERENCE& ref : named_references) {
            size_t n = std::strlen(ref.spelled);
            if (std::strncmp(in, ref.spelled, n) == 0) {
                *out++ = ref.value;
                in += n;
                named = true;
                break;
            }
        }
        if (named) continue;
        if (in[1] == '#') {
            // Only the low byte is kept: "&#65;" gives 'A', and so does "&#321;", since 321 - 256
            // = 65.
            char byte = static_cast<char>(reference_number(in + 2) & 0xff);
            const char* semicolon = std::strchr(in + 2, ';');
            if (semicolon) {
                in = semicolon + 1;
            } else {
                in += 2;
                while (*in >= '0' && *in <= '9') ++in;
            }
            *out++ = byte;
            continue;
        }
        *out++ = *in++;
    }
    *out = '\0';
}

bool find_text_value(const char* buf, const char* tag, char* out, int len)
{
    if (!buf || !tag || !out || len <= 0) return false;
    const char* at = std::strstr(buf, tag);
    if (!at) return false;
    // The scan starts at the match itself, so the tag may be given whole, "<size>", or as "<size"
    // to pass over attributes.
    const char* open_end = std::strchr(at, '>');
    if (!open_end) return false;
    const char* start = open_end + 1;
    const char* stop = std::strchr(start, '<');
    if (!stop) return false;
    size_t n = static_cast<size_t>(stop - start);
    // One byte stays reserved for the terminator: with len 8 at most 7 characters are kept. The
    // cut comes before decoding, so it can split a reference.
    if (n > static_cast<size_t>(len) - 1) n = static_cast<size_t>(len) - 1;
    std::memcpy(out, start, n);
    out[n] = '\0';
    // Trimming before decoding keeps a blank written as a reference: "&#32;x" still starts with
    // its space.
    trim_space(out);
    decode_entities(out);
    return true;
}

bool find_string_value(const char* buf, const char* tag, std::string& out)
{
    // Longer values are cut to 1023 characters.
    char text[1024];
    if (!find_text_value(buf, tag, text, sizeof text)) return false;
    out = text;
    return true;
}

bool find_int_value(const char* buf, const char* tag, int& out)
{
    if (!buf || !tag) return false;
    const char* at = std::strstr(buf, tag);
    if (!at) return false;
    errno = 0;
    // Parsing starts right behind the tag, so the tag must include its '>'. Base 0 also accepts
    // prefixes: "0x1F" is 31 and "010" is 8.
    long v = std::strtol(at + std::strlen(tag), nullptr, 0);
    // Out of the int's range is out of range on both targets, whatever the width of a long.
    if (errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool find_double_value(const char* buf, const char* tag, double& out)
{
    if (!buf || !tag) return false;
    const char* at = std::strstr(buf, tag);
    if (!at) return false;
    errno = 0;
    double v = std::strtod(at + std::strlen(tag), nullptr);
    // strtod reads "inf" and "nan" without setting errno, hence the separate finite check.
    if (errno != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Takes the bare name without brackets; a self-closing element means true, otherwise a nonzero
// number does.
bool find_bool_value(const char* buf, const char* name, bool& out)
{
    if (!buf || !name || !std::strstr(buf, name)) return false;
    char tag[256];
    const char* forms[] = {"<%s/>", "<%s />"};
    for (const char* form : forms) {
        int n = std::snprintf(tag, sizeof tag, form, name);
        if (n < 0 || n >= static_cast<int>(sizeof tag)) return false;
        if (std::strstr(buf, tag)) {
            out = true;
            return true;
        }
    }
    // Needs no length check, as this form is shorter than the two that already fitted.
    std::snprintf(tag, sizeof tag, "<%s>", name);
    int v;
    if (!find_int_value(buf, tag, v)) return false;
    out = v != 0;
    return true;
}

void find_attribute_value(const char* buf, const char* name, char* out, int len)
{
    if (!out || len <= 0) return;
    // Cleared first, so every later early return leaves an empty string.
    out[0] = '\0';
    if (!buf || !name) return;
    const char* at = std::strstr(buf, name);
    if (!at) return;
    const char* open = std::strchr(at + std::strlen(name), '"');
    if (!open) return;
    const char* close = std::strchr(open + 1, '"');
    if (!close) return;
    size_t n = static_cast<size_t>(close - open - 1);
    if (n > static_cast<size_t>(len) - 1) n = static_cast<size_t>(len) - 1;
    std::memcpy(out, open + 1, n);
    out[n] = '\0';
}
