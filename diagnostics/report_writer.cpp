// The crash report's formatter: one walk over the format that hands each byte to a sink, so that the same code
// fills a bounded text and feeds the writer's buffer.
#include "diagnostics/report_writer.h"

#include <cstdint>

#include "platform/crash.h"

namespace {

// Where formatted bytes go.
struct SINK {
    // Takes one byte and adds one to length. The emitters reach the destination only through this
    // pointer, so they need not know which one it is.
    void (*put)(SINK& sink, char c);
    char* out;  // the bounded text of report_format
    // Size of out including the NUL; 0 means that nothing may be stored.
    size_t len;
    size_t length;  // bytes produced so far, also those cut off
    // Set only together with put_writer, null for bounded text.
    REPORT_WRITER* writer;
};

// Stores a byte only while one more place remains for the NUL, but counts it regardless. With len
// 4, "hello" stores "hel" and leaves length at 5.
void put_bounded(SINK& sink, char c)
{
    if (sink.len != 0 && sink.length + 1 < sink.len) sink.out[sink.length] = c;
    ++sink.length;
}

void put_writer(SINK& sink, char c)
{
    sink.writer->put(c);
    ++sink.length;
}

// One parsed conversion. A negative precision means that none was given, which differs from 0:
// "%s" prints the whole text, "%.0s" none of it.
struct SPEC {
    bool left = false;  // '-'
    bool zero = false;  // '0'
    int width = 0;
    int precision = -1;
};

// Whether the letter digits of bases above ten are capitals.
enum class LETTERS { SMALL, CAPITAL };
// Whether a number's magnitude is written with a minus sign before it.
enum class SIGN { NONE, MINUS };

void pad(SINK& sink, char c, int count)
{
    for (int i = 0; i < count; ++i) sink.put(sink, c);
}

// Digits of `value` in `base`, most significant first, into `digits`; their number.
int to_digits(uint64_t value, unsigned base, LETTERS letters, char* digits)
{
    const char* set = letters == LETTERS::CAPITAL ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    return n;
}

void emit_integer(SINK& sink, const SPEC& spec, SIGN sign, uint64_t magnitude, unsigned base, LETTERS letters)
{
    const bool negative = sign == SIGN::MINUS;
    char digits[24];
    int n = to_digits(magnitude, base, letters, digits);
    if (spec.precision == 0 && magnitude == 0) n = 0;
    int zeros = spec.precision > n ? spec.precision - n : 0;
    int body = n + zeros + (negative ? 1 : 0);
    int fill = spec.width > body ? spec.width - body : 0;
    bool zero_fill = spec.zero && !spec.left && spec.precision < 0;
    if (!spec.left && !zero_fill) pad(sink, ' ', fill);
    if (negative) sink.put(sink, '-');
    if (zero_fill) pad(sink, '0', fill);
    pad(sink, '0', zeros);
    for (int i = 0; i < n; ++i) sink.put(sink, digits[i]);
    if (spec.left) pad(sink, ' ', fill);
}

void emit_text(SINK& sink, const SPEC& spec, const char* text)
{
    // The replacement obeys width and precision like any text: "%.3s" of null gives "(nu".
    if (text == nullptr) text = "(null)";
    int n = 0;
    while (text[n] != '\0' && (spec.precision < 0 || n < spec.precision)) ++n;
    int fill = spec.width > n ? spec.width - n : 0;
    if (!spec.left) pad(sink, ' ', fill);
    for (int i = 0; i < n; ++i) sink.put(sink, text[i]);
    if (spec.left) pad(sink, ' ', fill);
}

void emit_fixed(SINK& sink, const SPEC& spec, double value)
{
    int precision = spec.precision < 0 ? 6 : (spec.precision > 9 ? 9 : spec.precision);
    char body[48];
    int n = 0;
    if (value != value) {
        body[n++] = 'n', body[n++] = 'a', body[n++] = 'n';
    } else {
        bool negative = value < 0;
        if (negative) value = -value;
        if (value >= 1.8e19) {
            if (negative) body[n++] = '-';
            body[n++] = 'i', body[n++] = 'n', body[n++] = 'f';
        } else {
            uint64_t scale = 1;
            for (int i = 0; i < precision; ++i) scale *= 10;
            uint64_t whole = static_cast<uint64_t>(value);
            double rest = (value - static_cast<double>(whole)) * static_cast<double>(scale) + 0.5;
            uint64_t fraction = static_cast<uint64_t>(rest);
            if (fraction >= scale) {
                fraction -= scale;
                ++whole;
            }
            if (negative && (whole != 0 || fraction != 0)) body[n++] = '-';
            n += to_digits(whole, 10, LETTERS::SMALL, body + n);
            if (precision > 0) {
                body[n++] = '.';
                char digits[24];
                int d = to_digits(fraction, 10, LETTERS::SMALL, digits);
                for (int i = d; i < precision; ++i) body[n++] = '0';
                for (int i = 0; i < d; ++i) body[n++] = digits[i];
            }
        }
    }
    int fill = spec.width > n ? spec.width - n : 0;
    if (!spec.left) pad(sink, ' ', fill);
    for (int i = 0; i < n; ++i) sink.put(sink, body[i]);
    if (spec.left) pad(sink, ' ', fill);
}

// The arguments in a record, so that helpers can take them by reference on every ABI.
struct ARGS {
    va_list list;
};

enum LENGTH { LEN_INT, LEN_SHORT, LEN_LONG, LEN_LONG_LONG, LEN_SIZE, LEN_MAX };

// Each read must name the type the caller passed, or the later arguments go wrong. A short arrives
// promoted to int, so it is read as int and then narrowed: 70000 under "%hd" prints 4464.
int64_t signed_arg(ARGS& a, LENGTH length)
{
    switch (length) {
    case LEN_LONG: return va_arg(a.list, long);
    case LEN_LONG_LONG: return va_arg(a.list, long long);
    case LEN_SIZE: return static_cast<int64_t>(va_arg(a.list, size_t));
    case LEN_MAX: return va_arg(a.list, intmax_t);
    case LEN_SHORT: return static_cast<short>(va_arg(a.list, int));
    default: return va_arg(a.list, int);
    }
}

uint64_t unsigned_arg(ARGS& a, LENGTH length)
{
    switch (length) {
    case LEN_LONG: return va_arg(a.list, unsigned long);
    case LEN_LONG_LONG: return va_arg(a.list, unsigned long long);
    case LEN_SIZE: return va_arg(a.list, size_t);
    case LEN_MAX: return va_arg(a.list, uintmax_t);
    case LEN_SHORT: return static_cast<unsigned short>(va_arg(a.list, unsigned));
    default: return va_arg(a.list, unsigned);
    }
}

// Moves p past the digits and returns 0 when there are none. Once n reaches 10000 further digits
// are skipped, which keeps the result at 99999 or less and the int from overflowing.
int read_number(const char*& p)
{
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n < 10000) n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

void run_format(SINK& sink, const char* format, ARGS& a)
{
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            sink.put(sink, *p);
            continue;
        }
        const char* start = p++;
        SPEC spec;
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zero = true;
            else
                break;
        }
        if (*p == '*') {
            spec.width = va_arg(a.list, int);
            ++p;
        } else {
            spec.width = read_number(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                spec.precision = va_arg(a.list, int);
                ++p;
            } else {
                spec.precision = read_number(p);
            }
        }
        LENGTH length = LEN_INT;
        if (*p == 'h') {
            length = LEN_SHORT;
            if (*++p == 'h') ++p;
        } else if (*p == 'l') {
            length = LEN_LONG;
            if (*++p == 'l') {
                length = LEN_LONG_LONG;
                ++p;
            }
        } else if (*p == 'z') {
            length = LEN_SIZE;
            ++p;
        } else if (*p == 'j') {
            length = LEN_MAX;
            ++p;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            int64_t v = signed_arg(a, length);
            emit_integer(sink, spec, v < 0 ? SIGN::MINUS : SIGN::NONE,
                         v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 10, LETTERS::SMALL);
            break;
        }
        case 'u': emit_integer(sink, spec, SIGN::NONE, unsigned_arg(a, length), 10, LETTERS::SMALL); break;
        case 'x': emit_integer(sink, spec, SIGN::NONE, unsigned_arg(a, length), 16, LETTERS::SMALL); break;
        case 'X': emit_integer(sink, spec, SIGN::NONE, unsigned_arg(a, length), 16, LETTERS::CAPITAL); break;
        case 'o': emit_integer(sink, spec, SIGN::NONE, unsigned_arg(a, length), 8, LETTERS::SMALL); break;
        case 'p': {
            SPEC pointer;
            pointer.precision = static_cast<int>(sizeof(void*) * 2);
            pointer.width = spec.width;
            pointer.left = spec.left;
            emit_integer(sink, pointer, SIGN::NONE, reinterpret_cast<uintptr_t>(va_arg(a.list, void*)), 16,
                         LETTERS::CAPITAL);
            break;
        }
        case 'c': {
            char c[2] = {static_cast<char>(va_arg(a.list, int)), '\0'};
            SPEC one = spec;
            one.precision = 1;
            if (c[0] == '\0') {
                sink.put(sink, '\0');
            } else {
                emit_text(sink, one, c);
            }
            break;
        }
        case 's': emit_text(sink, spec, va_arg(a.list, const char*)); break;
        case 'f':
        case 'F': emit_fixed(sink, spec, va_arg(a.list, double)); break;
        case '%': sink.put(sink, '%'); break;
        default:
            // Not a conversion of ours: the text as it stands, so that nothing is silently lost.
            for (const char* q = start; q <= p && *q != '\0'; ++q) sink.put(sink, *q);
            if (*p == '\0') return;
            break;
        }
    }
}

}  // namespace

// Works on a copy, so the caller's args are not advanced. A result of len or more means the text
// was cut; with len 0 nothing is stored and the call only measures.
size_t report_vformat(char* out, size_t len, const char* format, va_list args)
{
    SINK sink{put_bounded, out, len, 0, nullptr};
    ARGS copy;
    va_copy(copy.list, args);
    run_format(sink, format, copy);
    va_end(copy.list);
    if (len != 0) out[sink.length < len ? sink.length : len - 1] = '\0';
    return sink.length;
}

size_t report_format(char* out, size_t len, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t n = report_vformat(out, len, format, args);
    va_end(args);
    return n;
}

// Leaves the bytes in the buffer until it fills or is flushed, so a line may reach the output
// later than the call.
void REPORT_WRITER::vprintf(const char* format, va_list args)
{
    SINK sink{put_writer, nullptr, 0, 0, this};
    ARGS copy;
    va_copy(copy.list, args);
    run_format(sink, format, copy);
    va_end(copy.list);
}

void REPORT_WRITER::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void REPORT_WRITER::text(const char* text)
{
    // Null writes nothing here, whereas "%s" prints "(null)".
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0'; ++p) put(*p);
}

void REPORT_WRITER::put(char c)
{
    // Flushes when the next byte needs room, not when the last place is filled. Without a buffer
    // both sizes are 0, the flush does nothing, and the byte is emitted on its own.
    if (used_ == size_) flush();
    if (size_ == 0) {
        emit(&c, 1);
        return;
    }
    buffer_[used_++] = c;
}

void REPORT_WRITER::flush()
{
    if (used_ == 0) return;
    emit(buffer_, used_);
    // Cleared only after emit returns, so an output function must not write to this same writer:
    // it would find the old bytes still pending.
    used_ = 0;
}

void REPORT_WRITER::emit(const char* bytes, size_t len)
{
    if (output_ != nullptr) {
        output_(bytes, len, context_);
    } else {
        platform::crash_write(bytes, len);
    }
}
