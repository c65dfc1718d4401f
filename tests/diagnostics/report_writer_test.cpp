// The crash report's own formatter against the C library's, and the exact bytes of the exception record.
#include "diagnostics/report_writer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "diagnostics/crash_report.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/message_monitor.h"
#include "support/text.h"

namespace {

// Renders the same format and arguments twice, through report_vformat and through vsnprintf, and
// compares the strings; output that has no portable reference is checked against literal text.
// Longer output goes through a REPORT_WRITER, which works in a small buffer owned by the test and
// hands its bytes to CAPTURE::take, with the capture object as context. The writer lives in a
// block of its own, and the captured text is read only after that block has closed. The message
// list is held behind the diagnostics functions, not in the test, so its test starts the monitor
// first and stops it last.
std::string formatted(const char* format, ...) PRINTF_FORMAT(1, 2);
std::string formatted(const char* format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    report_vformat(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// The reference side. Its buffer is as large as the one in formatted(), so a result over 255
// characters would be cut at the same place on both sides.
std::string library(const char* format, ...) PRINTF_FORMAT(1, 2);
std::string library(const char* format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

TEST(ReportFormat, AgreesWithTheLibraryOnTheReportsConversions)
{
    EXPECT_EQ(formatted("Reason: %s (0x%x)", "Access Violation", 0xC0000005u),
              library("Reason: %s (0x%x)", "Access Violation", 0xC0000005u));
    // The smallest int is written as a subtraction because 2147483648 does not fit an int; its
    // magnitude does not fit either, so a formatter that simply negates the value would overflow.
    EXPECT_EQ(formatted("[%d|%5d|%-5d|%05d|%d]", 0, -42, 7, 42, -2147483647 - 1),
              library("[%d|%5d|%-5d|%05d|%d]", 0, -42, 7, 42, -2147483647 - 1));
    // A precision is a minimum number of digits: 0x1000 becomes 00001000, while the twelve digits
    // of 0x7FFF4E84E2F0 must all stay. The last value is the largest 64-bit one.
    EXPECT_EQ(
        formatted("%8.8X %8.8llX %llx %llu", 0x1000u, 0x7FFF4E84E2F0ull, 0xdeadbeefcafeull, 18446744073709551615ull),
        library("%8.8X %8.8llX %llx %llu", 0x1000u, 0x7FFF4E84E2F0ull, 0xdeadbeefcafeull, 18446744073709551615ull));
    EXPECT_EQ(formatted("%02d/%02d/%02d %02d:%02d:%02d", 12, 1, 26, 9, 5, 0),
              library("%02d/%02d/%02d %02d:%02d:%02d", 12, 1, 26, 9, 5, 0));
    // Rounding has to carry into the whole part: 2.999 with two decimals gives 3.00. 1234.0000004
    // rounds down to 1234.000000.
    EXPECT_EQ(formatted("%f %f %f %.2f %f", 0.0, 1.5, 1234.0000004, 2.999, -0.25),
              library("%f %f %f %.2f %f", 0.0, 1.5, 1234.0000004, 2.999, -0.25));
    EXPECT_EQ(formatted("[%10s|%-6s|%.3s|%c|%%]", "right", "left", "cut here", 'x'),
              library("[%10s|%-6s|%.3s|%c|%%]", "right", "left", "cut here", 'x'));
    EXPECT_EQ(formatted("%zu %ld %hd %o", static_cast<size_t>(4096), -5L, static_cast<short>(-3), 8u),
              library("%zu %ld %hd %o", static_cast<size_t>(4096), -5L, static_cast<short>(-3), 8u));
    // The star takes the width from an int argument ahead of the value, here sixteen digits:
    // 000000000000002a.
    EXPECT_EQ(formatted("%0*llx", 16, 0x2aull), library("%0*llx", 16, 0x2aull));
}

// C libraries differ in how they print %p, so the expected text is built by hand: two digits for
// each byte of a pointer, which makes twelve zeros before AB12 on a 64-bit target.
TEST(ReportFormat, PointersArePaddedUpperCaseWithoutPrefix)
{
    std::string text = formatted("%p", reinterpret_cast<void*>(static_cast<uintptr_t>(0xab12)));
    EXPECT_EQ(text, std::string(sizeof(void*) * 2 - 4, '0') + "AB12");
}

TEST(ReportFormat, CutsAtTheLastByteAndTellsTheWholeLength)
{
    char buf[8];
    // The whole text, "abcdef-12345", has 12 characters; eight bytes hold seven of them and the
    // terminator. The return value counts what was asked for, not what was stored.
    EXPECT_EQ(report_format(buf, sizeof buf, "%s-%d", "abcdef", 12345), 12u);
    EXPECT_EQ(std::string(buf), "abcdef-");
    EXPECT_EQ(report_format(buf, 1, "anything"), 8u);
    EXPECT_EQ(buf[0], '\0');
    // With size 0 nothing may be written, so a null buffer is allowed and the call only measures:
    // "100" is 3.
    EXPECT_EQ(report_format(nullptr, 0, "%d", 100), 3u);
}

// A writer whose bytes go into a string instead of the standard error.
struct CAPTURE {
    std::string text;
    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // the context. Appending by length means the bytes need no terminator.
    static void take(const char* bytes, size_t len, void* context)
    {
        static_cast<CAPTURE*>(context)->text.append(bytes, len);
    }
};

TEST(ReportWriter, FlushesWhenFullAndKeepsEveryByte)
{
    CAPTURE capture;
    // Each line is 8 bytes, so two fill the buffer and the 163 bytes in all need many flushes. The
    // test never flushes by itself: the tail, "end", must have arrived once the writer is
    // destroyed.
    char buffer[16];
    {
        REPORT_WRITER out(buffer, sizeof buffer, CAPTURE::take, &capture);
        for (int i = 0; i < 20; ++i) out.printf("line %02d\n", i);
        out.text("end");
    }
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += library("line %02d\n", i);
    EXPECT_EQ(capture.text, expected + "end");
}

struct RECORD_CASE {
    const char* name;
    uint32_t code;
    platform::CRASH_ACCESS access;
    uintptr_t access_address;
    const char* module;
    const char* procedure;
    // The word ADDRESS stands where the fault address goes, because its number of digits depends
    // on the pointer size.
    std::string expected;  // after "- Unhandled Exception Record -\n"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RECORD_CASE.
void PrintTo(const RECORD_CASE& c, std::ostream* os) { *os << c.name; }

class ExceptionRecord : public testing::TestWithParam<RECORD_CASE> {};

TEST_P(ExceptionRecord, ReasonLine)
{
    const RECORD_CASE& c = GetParam();
    platform::CRASH_FACTS facts;
    facts.code = c.code;
    facts.address = 0x401000;
    facts.access = c.access;
    facts.access_address = c.access_address;
    snprintf(facts.module_name, sizeof facts.module_name, "%s", c.module);
    snprintf(facts.procedure_name, sizeof facts.procedure_name, "%s", c.procedure);
    CAPTURE capture;
    // Smaller than any of the expected records, so each one is put together from more than one
    // flush.
    char buffer[64];
    {
        REPORT_WRITER out(buffer, sizeof buffer, CAPTURE::take, &capture);
        write_exception_record(out, facts);
    }
    std::string address = library("%0*llX", static_cast<int>(sizeof(void*) * 2), 0x401000ull);
    std::string expected = c.expected;
    // The search is case-sensitive and passes over the lower-case "address" in the sentence. The
    // delay-load texts have no such word and stay as they are.
    size_t at = expected.find("ADDRESS");
    if (at != std::string::npos) expected.replace(at, 7, address);
    EXPECT_EQ(capture.text, "- Unhandled Exception Record -\n" + expected);
}

// The access kind decides how the reason line ends: AccessNotKnown also passes 0x1000, but its
// line stops after the fault address. The two delay-load codes replace the whole line with one
// built from the module and procedure names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionRecord,
    testing::Values(
        RECORD_CASE{
            "WriteAttempt", 0xC0000005, platform::CRASH_ACCESS_WRITE, 0, "", "",
            "Reason: Access Violation (0xc0000005) at address 0xADDRESS write attempt to address 0x00000000\n\n"},
        RECORD_CASE{
            "ReadAttempt", 0xC0000005, platform::CRASH_ACCESS_READ, 0x1000, "", "",
            "Reason: Access Violation (0xc0000005) at address 0xADDRESS read attempt to address 0x00001000\n\n"},
        RECORD_CASE{"AccessNotKnown", 0xC0000005, platform::CRASH_ACCESS_UNKNOWN, 0x1000, "", "",
                    "Reason: Access Violation (0xc0000005) at address 0xADDRESS\n\n"},
        RECORD_CASE{"Named", 0xC0000094, platform::CRASH_ACCESS_UNKNOWN, 0, "", "",
                    "Reason: Integer Divide by Zero (0xc0000094) at address 0xADDRESS\n\n"},
        RECORD_CASE{"Breakpoint", 0x80000003, platform::CRASH_ACCESS_UNKNOWN, 0, "", "",
                    "Reason: Breakpoint Encountered (0x80000003) at address 0xADDRESS\n\n"},
        RECORD_CASE{"CxxException", 0xE06D7363, platform::CRASH_ACCESS_UNKNOWN, 0, "", "",
                    "Reason: Out Of Memory (C++ Exception) (0xe06d7363) at address 0xADDRESS\n\n"},
        RECORD_CASE{"Unknown", 0x40000015, platform::CRASH_ACCESS_UNKNOWN, 0, "", "",
                    "Reason: Unknown exception (0x40000015) at address 0xADDRESS\n\n"},
        RECORD_CASE{"DelayLoadModule", 0xC06D007E, platform::CRASH_ACCESS_UNKNOWN, 0, "helper.dll", "",
                    "Delay Load Failure: Attempting to load 'helper.dll' failed.\n\n"},
        RECORD_CASE{"DelayLoadProcedure", 0xC06D007F, platform::CRASH_ACCESS_UNKNOWN, 0, "helper.dll", "Start",
                    "Delay Load Failure: Attempting to find 'Start' in 'helper.dll' failed.\n\n"}),
    [](const testing::TestParamInfo<RECORD_CASE>& info) { return std::string(info.param.name); });

TEST(MessageList, FiftyFirstPushesOutTheFirst)
{
    // Without "CaptureMessages" (and always on Linux) nothing captures: "not supported".
    EXPECT_EQ(diagnostics_init_message_monitor(), 50);
    // Messages are added by direct call, so the list is filled even where nothing is captured.
    // With room for 50, the 51st drops "message 1" and leaves 2 to 51.
    for (int i = 1; i <= 51; ++i) diagnostics_add_message(("message " + std::to_string(i) + "\n").c_str());
    EXPECT_EQ(diagnostics_message_count(), 50);
    CAPTURE capture;
    char buffer[256];
    {
        REPORT_WRITER out(buffer, sizeof buffer, CAPTURE::take, &capture);
        diagnostics_write_messages(out);
    }
    // The line end in the pattern matters: without it "message 1" would also match "message 10".
    EXPECT_EQ(capture.text.find("] message 1\n"), std::string::npos);
    size_t second = capture.text.find("] message 2\n");
    size_t last = capture.text.find("] message 51\n");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(second, last);
    // "[DD-Mon-YYYY HH:MM:SS] text"
    EXPECT_EQ(capture.text[0], '[');
    // The opening bracket, 11 characters of date, a space and 8 of time put the closing bracket at
    // index 21.
    EXPECT_EQ(capture.text.find("] "), 21u) << capture.text.substr(0, 40);
    diagnostics_stop_message_monitor();
    EXPECT_EQ(diagnostics_message_count(), 0);
}

TEST(DiagnosticsRegistry, AbsentValueReadsAsNothing)
{
    // A marker: a failed read must leave the caller's value as it was.
    uint32_t value = 7;
    uint32_t type = 0;
    uint32_t size = sizeof value;
    EXPECT_EQ(diagnostics_registry_value("NoSuchValueOfTheTests", &type, &size, &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(diagnostics_registry_value(nullptr, &type, &size, &value), 0);
}

}  // namespace
