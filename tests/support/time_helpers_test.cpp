// Wall-clock seconds, local time stamps, the log-line prefix and the system's error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/process.h"
#include "support/system_error_text.h"
#include "support/time_helpers.h"

namespace {

TEST(Clock, NowSecondsIsTheUnixTime)
{
    double before = static_cast<double>(std::time(nullptr));
    double now = now_seconds();
    double after = static_cast<double>(std::time(nullptr));
    // time() truncates to whole seconds; the 1601 epoch must have been moved to 1970 exactly. glibc's time() reads
    // the coarse clock, which may lag the precise one by a scheduler tick, so the upper bound allows that much.
    EXPECT_GE(now, before);
    EXPECT_LT(now, after + 1.05);
    bool fraction = false;
    for (int i = 0; i < 5 && !fraction; ++i) fraction = now_seconds() != std::floor(now_seconds());
    EXPECT_TRUE(fraction) << "the clock counts whole seconds only";
}

// Seconds since 1970 of a "%d-%b-%Y %H:%M:%S" text read as if it were UTC, or -1 when it is not of that form.
int64_t seconds_of_stamp(const std::string& text)
{
    if (!std::regex_match(text, std::regex("[0-3][0-9]-[A-Z][a-z][a-z]-[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) {
        return -1;
    }
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day, year, hour, minute, second;
    char month[4] = {};
    if (std::sscanf(text.c_str(), "%d-%3s-%d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6) return -1;
    int m = 0;
    while (m < 12 && std::strcmp(month, months[m]) != 0) ++m;
    if (m == 12) return -1;
    // Days from the civil date (the proleptic Gregorian calendar), March-based so that leap days come last.
    int64_t y = year - (m < 2);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 1 ? -2 : 10)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

TEST(Clock, FormatLocalTimeShowsTheLocalCalendar)
{
    // The local zone's offset in January 2000, through the C library's own conversion.
    std::tm jan2000{};
    jan2000.tm_year = 100;
    jan2000.tm_mday = 1;
    jan2000.tm_isdst = -1;
    int64_t offset = 946684800 - static_cast<int64_t>(std::mktime(&jan2000));

    const struct {
        double t;
        bool january;  // compared with January 2000: the same season, so the same daylight-saving state
    } cases[] = {
        {946684800, true},                         // 01-Jan-2000
        {951782400.5, false},                      // 29-Feb-2000, a fraction is dropped
        {1000000000, false},  {2147483647, true},  // the last second of a 32-bit time_t
        {2147483648, true},                        // and the one after it
        {4102444800, true},                        // 01-Jan-2100: not a leap year
        {4107542400, false},                       // 01-Mar-2100
    };
    for (const auto& c : cases) {
        std::string text = format_local_time(c.t);
        int64_t local = seconds_of_stamp(text);
        ASSERT_NE(local, -1) << static_cast<int64_t>(c.t) << ": " << text;
        int64_t shift = local - static_cast<int64_t>(std::floor(c.t));
        EXPECT_LE(shift < 0 ? -shift : shift, 14 * 3600) << text;
        EXPECT_EQ(shift % 900, 0) << text;
        if (c.january) {
            EXPECT_EQ(shift, offset) << static_cast<int64_t>(c.t) << ": " << text;
        }
    }
    // One buffer for all calls.
    const char* first = format_local_time(0);
    const char* second = format_local_time(1e9);
    EXPECT_EQ(first, second);
}

TEST(Clock, LogLinePrefixIsTimeAndProcessId)
{
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(log_line_prefix(buf, sizeof buf), buf);
    std::cmatch m;
    ASSERT_TRUE(std::regex_match(buf, m, std::regex("([0-2][0-9]:[0-5][0-9]:[0-5][0-9]) \\(([0-9]+)\\):"))) << buf;
    EXPECT_EQ(std::stoi(m[2].str()), static_cast<int>(platform::current_process_id()));
}

TEST(Clock, LogLinePrefixThatDoesNotFitSaysSo)
{
    char full[256];
    size_t need = std::strlen(log_line_prefix(full, sizeof full)) + 1;
    const std::string failed = "sprintf() failed";
    const struct {
        size_t len;
        std::string text;
    } cases[] = {
        {need - 1, failed.substr(0, need - 2)},
        {11, "sprintf() "},
        {1, ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(log_line_prefix(buf, c.len), buf);
        EXPECT_EQ(std::string(buf), c.text) << c.len;
        EXPECT_EQ(buf[c.len], 'x') << "wrote past " << c.len;
    }
    char buf[64];
    EXPECT_EQ(std::strlen(log_line_prefix(buf, need)), need - 1) << buf;
}

TEST(Clock, SleepSecondsNeverWaitsForANegativeTime)
{
    // A conversion of a negative or NaN duration to an unsigned count would sleep for weeks. Each sleep runs on a
    // thread of its own, so that such a wait fails the test instead of hanging it; the deadline is generous, the
    // wait it catches endless.
    const struct {
        double seconds;
        double at_least;  // what it must wait, a little below the request for the clock's granularity
    } cases[] = {{-1, 0}, {-1e300, 0}, {std::nan(""), 0}, {0.0004, 0}, {0.05, 0.04}};
    for (const auto& c : cases) {
        auto ended = std::make_shared<std::promise<double>>();
        std::future<double> took = ended->get_future();
        std::thread([seconds = c.seconds, ended] {
            const auto start = std::chrono::steady_clock::now();
            sleep_seconds(seconds);
            ended->set_value(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }).detach();
        ASSERT_EQ(took.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "sleep_seconds(" << c.seconds << ") still waits";
        EXPECT_GE(took.get(), c.at_least) << c.seconds;
    }
}

TEST(SystemErrorText, NamesTheNumber)
{
    char buf[512];
    // 2 is "file not found" on both targets (ERROR_FILE_NOT_FOUND, ENOENT).
    system_error_text(2, buf, sizeof buf);
    std::string text = buf;
    ASSERT_GT(text.size(), std::strlen(" (0x2)"));
    EXPECT_EQ(text.substr(text.size() - 6), " (0x2)") << text;
    EXPECT_NE(text.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << text;

    EXPECT_STREQ(system_error_text(0x7ffffff0, buf, sizeof buf), "(unknown error)");

    // On one line: the system's line break and trailing blanks stay out of the log line that quotes the text.
    // Windows: file not found, access denied, "The directory name is invalid." and a network error;
    // POSIX: file not found, I/O error, access denied, not a directory.
    for (int number : {2, 5, 13, 20, 267, 1231}) {
        system_error_text(number, buf, sizeof buf);
        std::string one = buf;
        if (one == "(unknown error)") continue;
        char tail[32];
        std::snprintf(tail, sizeof tail, " (0x%x)", static_cast<unsigned>(number));
        ASSERT_GT(one.size(), std::strlen(tail)) << one;
        EXPECT_EQ(one.substr(one.size() - std::strlen(tail)), tail) << one;
        EXPECT_EQ(one.find_first_of("\r\n"), std::string::npos) << one;
        EXPECT_NE(one[one.size() - std::strlen(tail) - 1], ' ') << one;
    }

    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(system_error_text(2, small, 6), small);
    EXPECT_EQ(std::strlen(small), 5u);
    EXPECT_EQ(small[6], 'x');
}

TEST(SystemErrorText, InsertsAreFilledOrLeftOut)
{
    const struct {
        const char* text;
        const char* insert;
        const char* expected;
    } cases[] = {
        {"Bad EXE format for %1.", "C:\\slot\\x.exe", "Bad EXE format for C:\\slot\\x.exe."},
        {"Bad EXE format for %1.", nullptr, "Bad EXE format for."},
        {"Bad EXE format for %1.", "", "Bad EXE format for."},
        {"%1 is not a valid Win32 application.", nullptr, "is not a valid Win32 application."},
        {"%1 is not a valid Win32 application.", "a.exe", "a.exe is not a valid Win32 application."},
        {"The procedure %2!s! of %1 was not found", "p.dll", "The procedure p.dll of p.dll was not found"},
        {"insert %12 twelve", "x", "insert x twelve"},
        {"100%% done", nullptr, "100% done"},
        {"no insert: %x, 50% and a last %", "x", "no insert: %x, 50% and a last %"},
        {"unclosed %1!s format", "p", "unclosed p!s format"},
    };
    for (const auto& c : cases) {
        char text[256];
        std::snprintf(text, sizeof text, "%s", c.text);
        fill_text_inserts(text, sizeof text, c.insert);
        EXPECT_STREQ(text, c.expected) << c.text;
    }
    // Cut to the room given, like every text of the program.
    char cut[8] = "%1 abc";
    fill_text_inserts(cut, sizeof cut, "0123456789");
    EXPECT_STREQ(cut, "0123456");
}

TEST(SystemErrorText, EveryTextWithAnInsertOfTheSystemIsFilled)
{
    // Windows texts carry inserts (Wine: "Bad EXE format for %1." for 193); POSIX ones have none, and then there
    // is nothing to find.
    int with_insert = 0;
    for (int number = 1; number < 2000; ++number) {
        char raw[2048];
        if (!platform::error_text(number, raw, sizeof raw) || std::strstr(raw, "%1") == nullptr) continue;
        ++with_insert;
        char buf[2048];
        system_error_text(number, buf, sizeof buf, "PROGRAM.EXE");
        EXPECT_EQ(std::strstr(buf, "%1"), nullptr) << number << ": " << buf;
        EXPECT_NE(std::strstr(buf, "PROGRAM.EXE"), nullptr) << number << ": " << buf;
        system_error_text(number, buf, sizeof buf);
        EXPECT_EQ(std::strstr(buf, "%1"), nullptr) << number << ": " << buf;
    }
    std::printf("system texts with an insert: %d\n", with_insert);
}

}  // namespace
