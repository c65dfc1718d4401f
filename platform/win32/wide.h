// The edge between the program's UTF-8 and the system's UTF-16: every name, path, command line and environment
// value crosses it at the call that takes or gives it, through the wide form of that call. A text that is not
// UTF-8 is refused here rather than read through a code page as some other name.
#pragma once
#include <cstddef>
#include <string>

#include "platform/win32/win32.h"

namespace platform::win32 {

// `text` as UTF-16 in `out`; false, with ERROR_NO_UNICODE_TRANSLATION as the last error, when it is not UTF-8.
bool widen(const char* text, size_t length, std::wstring& out);
bool widen(const char* text, std::wstring& out);

// The same into `room` UTF-16 units at `out`, terminated; false when it is not UTF-8 (the last error set as above)
// or does not fit (ERROR_FILENAME_EXCED_RANGE). Allocates nothing, for what a crash report reads.
bool widen_into(const char* text, size_t length, wchar_t* out, size_t room);

// The system's UTF-16 as UTF-8 in `out`. A surrogate without its pair, which no UTF-8 can carry, becomes U+FFFD.
void narrow(const wchar_t* text, size_t length, std::string& out);
std::string narrow(const wchar_t* text);
// The same into `size` bytes at `out`, terminated; false, with `out` empty, when it does not fit. Allocates
// nothing.
bool narrow_into(const wchar_t* text, size_t length, char* out, size_t size);

// Bytes that are not UTF-8, taken as the text of the ANSI code page, as UTF-8: how a list written by an earlier
// version, in that code page, is read. Valid UTF-8 comes back unchanged.
std::string from_code_page_unless_utf8(const std::string& text);

// A UTF-8 argument in the form a wide call takes: null stays null. Check ok() before the call; when it is false
// the last error is ERROR_NO_UNICODE_TRANSLATION.
class WIDE {
public:
    explicit WIDE(const char* text) : null_(text == nullptr), ok_(null_ || widen(text, text_)) {}
    bool ok() const { return ok_; }
    const wchar_t* c_str() const { return null_ ? nullptr : text_.c_str(); }
    std::wstring& text() { return text_; }

private:
    bool null_;
    std::wstring text_;
    bool ok_;
};

}  // namespace platform::win32
