/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, keeping no state between calls.
 * Towards UTF-16, utf8_decode supplies each code point, and the first sequence it rejects ends the
 * whole conversion. Towards UTF-8, next_code_point joins surrogates and encode writes the bytes,
 * so malformed input is replaced instead of refused. Each direction has one form that grows a
 * string and one that fills a caller's buffer. Code page text goes through UTF-16 first and then
 * through narrow.
 */
#include "platform/win32/wide.h"

#include <cstring>

#include "platform/utf8.h"

namespace platform::win32 {

bool widen(const char* text, size_t length, std::wstring& out)
{
    out.clear();
    // Enough for the whole result: one to three UTF-8 bytes give one unit, and four bytes give
    // two.
    out.reserve(length);
    size_t at = 0;
    while (at < length) {
        char32_t c;
        const size_t n = utf8_decode(text + at, length - at, c);
        if (n == 0) {
            out.clear();
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        at += n;
        if (c < 0x10000) {
            out.push_back(static_cast<wchar_t>(c));
        } else {
            // A surrogate pair carries 20 bits, ten in each half: U+1F600 leaves 0xF600, which
            // gives 0xD83D and 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return true;
}

bool widen(const char* text, std::wstring& out) { return widen(text, std::strlen(text), out); }

bool widen_into(const char* text, size_t length, wchar_t* out, size_t room)
{
    // Without room even for the terminator nothing is written, and the last error stays as it was.
    if (room == 0) return false;
    size_t used = 0;
    size_t at = 0;
    while (at < length) {
        char32_t c;
        const size_t n = utf8_decode(text + at, length - at, c);
        if (n == 0) {
            out[0] = L'\0';
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        at += n;
        const size_t units = c < 0x10000 ? 1 : 2;
        // Reaching `room` already fails, because one unit is kept for the terminator: a room of 4
        // takes three units. A pair is counted whole, so it is never split.
        if (used + units >= room) {
            out[0] = L'\0';
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        if (units == 1) {
            out[used++] = static_cast<wchar_t>(c);
        } else {
            c -= 0x10000;
            out[used++] = static_cast<wchar_t>(0xD800 + (c >> 10));
            out[used++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        }
    }
    out[used] = L'\0';
    return true;
}

namespace {

// The code point at `text[at]`, advancing `at`; an unpaired surrogate is U+FFFD.
char32_t next_code_point(const wchar_t* text, size_t length, size_t& at)
{
    const char32_t c = static_cast<char16_t>(text[at++]);
    // Only a matching low half is consumed with the high one; any other unit stays for the next
    // call, so a lone surrogate doesn't swallow the character after it.
    if (c >= 0xD800 && c <= 0xDBFF && at < length) {
        const char32_t low = static_cast<char16_t>(text[at]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++at;
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
    return c;
}

// The UTF-8 of `c` into `bytes`; its length.
size_t encode(char32_t c, char* bytes)
{
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

void narrow(const wchar_t* text, size_t length, std::string& out)
{
    out.clear();
    // Only a starting size: a single unit may need three bytes, and the string then grows.
    out.reserve(length);
    size_t at = 0;
    while (at < length) {
        char bytes[4];
        out.append(bytes, encode(next_code_point(text, length, at), bytes));
    }
}

std::string narrow(const wchar_t* text)
{
    std::string out;
    if (text != nullptr) narrow(text, std::wcslen(text), out);
    return out;
}

bool narrow_into(const wchar_t* text, size_t length, char* out, size_t size)
{
    if (size == 0) return false;
    size_t used = 0;
    size_t at = 0;
    while (at < length) {
        char bytes[4];
        const size_t n = encode(next_code_point(text, length, at), bytes);
        if (used + n >= size) {
            out[0] = '\0';
            return false;
        }
        std::memcpy(out + used, bytes, n);
        used += n;
    }
    out[used] = '\0';
    return true;
}

std::string from_code_page_unless_utf8(const std::string& text)
{
    // The length is passed on as an int, so longer text is returned as it came.
    if (utf8_valid(text.data(), text.size()) || text.size() > 0x7fffffff) return text;
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // Text that can't be converted also comes back unchanged, so the result may still not be
    // UTF-8.
    if (n <= 0) return text;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    std::string out;
    narrow(wide.data(), wide.size(), out);
    return out;
}

}  // namespace platform::win32
