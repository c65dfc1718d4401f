// The status log, the progress line and the summary of kalto_slot.
#include "report.h"
#include "json.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client_data/message_fields.h"
#include "platform/process.h"

namespace {

// Seconds as H:MM:SS.
std::string clock_text(double seconds)
{
    // A negative figure stands for one that no report has given yet.
    if (seconds < 0) return "-";
    // Fractions are cut off, not rounded, and hours do not roll over into days: 3725.9 gives
    // "1:02:05" and 90000 gives "25:00:00".
    long s = static_cast<long>(seconds);
    char buf[32];
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

// The lockfile is not among them: it stays in the slot after every ending, by design, and says nothing of how the
// program ended.
const char* const MARKERS[] = {"kalto_finish_called", "kalto_temporary_exit"};

// The Windows statuses a program's end is most often seen with.
const struct {
    // Unsigned, to match the exit status after its cast: 0xC0000005 arrives as the int
    // -1073741819.
    unsigned code;
    const char* name;
} WINDOWS_STATUSES[] = {
    {0x40000015, "fatal application exit"},
    {0x80000003, "breakpoint"},
    {0xC0000005, "access violation"},
    {0xC0000006, "in-page error"},
    {0xC0000017, "no memory"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "noncontinuable exception"},
    {0xC000008C, "array bounds exceeded"},
    {0xC000008E, "float divide by zero"},
    {0xC0000090, "float invalid operation"},
    {0xC0000094, "integer divide by zero"},
    {0xC0000095, "integer overflow"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000135, "DLL not found"},
    {0xC0000139, "entry point not found"},
    {0xC000013A, "ended by Ctrl+C"},
    {0xC0000142, "DLL initialization failed"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "stack buffer overrun"},
    {0xC0000417, "invalid C runtime parameter"},
};

}  // namespace

STATUS_FIGURES parse_status(const char* message)
{
    // Each search starts from the beginning of the message, so the order of the tags does not
    // matter.
    STATUS_FIGURES f;
    number_after(message, "<current_cpu_time>", f.cpu);
    number_after(message, "<checkpoint_cpu_time>", f.checkpoint_cpu);
    number_after(message, "<fraction_done>", f.fraction);
    return f;
}

bool STATUS_LOG::open(const std::string& path)
{
    // No log wanted counts as success; the writing methods return at once while there is no file.
    if (path.empty()) return true;
    // Appending lets several runs collect in one log.
    file_ = fopen(path.c_str(), "a");
    return file_ != nullptr;
}

STATUS_LOG::~STATUS_LOG()
{
    if (file_) fclose(file_);
}

void STATUS_LOG::status(double time, const char* message, const STATUS_FIGURES& f)
{
    if (!file_) return;
    // The object is opened here and closed after the optional figures. json_string() escapes line
    // breaks in the message, which keeps the entry on one line.
    fprintf(file_, "{\"time\":%.3f,\"status\":%s", time, json_string(message).c_str());
    // A missing figure gets no key at all. Fifteen digits are used because json_number()'s "%g"
    // keeps six: 123456.789 would become 123457.
    if (f.cpu >= 0) fprintf(file_, ",\"current_cpu_time\":%.15g", f.cpu);
    if (f.checkpoint_cpu >= 0) fprintf(file_, ",\"checkpoint_cpu_time\":%.15g", f.checkpoint_cpu);
    if (f.fraction >= 0) fprintf(file_, ",\"fraction_done\":%.15g", f.fraction);
    fprintf(file_, "}\n");
    // Flushed after each entry, so a reader following the file sees it at once and it is not lost
    // if kalto_slot itself is killed.
    fflush(file_);
}

void STATUS_LOG::event(double time, const std::string& name)
{
    if (!file_) return;
    fprintf(file_, "{\"time\":%.3f,\"event\":%s}\n", time, json_string(name).c_str());
    fflush(file_);
}

void STATUS_LOG::exit(double time, const PROGRAM_END& end, bool windows_status)
{
    if (!file_) return;
    fprintf(file_, "{\"time\":%.3f,\"exit\":%d", time, end.status);
    // A signal takes precedence over the reading as a Windows status, in the same order as in
    // end_meaning().
    if (end.signal > 0) {
        const char* name = platform::signal_name(end.signal);
        fprintf(file_, ",\"signal\":%d", end.signal);
        if (name) fprintf(file_, ",\"signal_name\":%s", json_string(name).c_str());
    } else if (windows_status && is_windows_status(end.status)) {
        // Not "status": that key marks the status reports of the log.
        fprintf(file_, ",\"ntstatus\":%s", json_string(windows_status_hex(end.status)).c_str());
        const char* name = windows_status_name(end.status);
        if (*name) fprintf(file_, ",\"ntstatus_name\":%s", json_string(name).c_str());
    }
    fprintf(file_, ",\"finish_marker\":%s}\n", end.finish_marker ? "true" : "false");
    fflush(file_);
}

bool is_windows_status(int status)
{
    // From the informational statuses up, below the small negative codes the supervisor itself ends with.
    const unsigned code = static_cast<unsigned>(status);
    // -1073741819 becomes 0xC0000005 and is inside the range; -1 becomes 0xFFFFFFFF and is
    // outside, as are small codes such as 0 or 127.
    return code >= 0x40000000u && code < 0xF0000000u;
}

std::string windows_status_hex(int status)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

const char* windows_status_name(int status)
{
    for (const auto& known : WINDOWS_STATUSES)
        if (known.code == static_cast<unsigned>(status)) return known.name;
    // Empty rather than null, so callers can test the first character directly.
    return "";
}

std::string end_meaning(const PROGRAM_END& end, bool windows_status)
{
    if (end.signal > 0) {
        const char* name = platform::signal_name(end.signal);
        // A signal the platform has no name for reads "killed by signal (N)".
        return std::string("killed by ") + (name ? name : "signal") + " (" + std::to_string(end.signal) + ")";
    }
    if (windows_status && is_windows_status(end.status)) {
        std::string text = windows_status_hex(end.status);
        const char* name = windows_status_name(end.status);
        if (*name) text += std::string(", ") + name;
        return text;
    }
    // Empty means that the number says it all; print_summary() then leaves out the colon.
    return "";
}

void PROGRESS_LINE::update(const STATUS_FIGURES& f)
{
    // Only figures present in this report replace the old ones, so a partial report does not set
    // the others back to "-".
    if (f.cpu >= 0) last_.cpu = f.cpu;
    if (f.checkpoint_cpu >= 0) last_.checkpoint_cpu = f.checkpoint_cpu;
    if (f.fraction >= 0) last_.fraction = f.fraction;
    draw();
}

void PROGRESS_LINE::set_state(const char* state)
{
    state_ = state;
    draw();
}

void PROGRESS_LINE::draw()
{
    if (!enabled_) return;
    constexpr int WIDTH = 30;
    // Clamped to 0 to 1, which also keeps `filled` within the bar; a fraction not yet reported
    // draws as 0.
    double fraction = last_.fraction < 0 ? 0 : (last_.fraction > 1 ? 1 : last_.fraction);
    // Adding 0.5 rounds to the nearest mark: 0.25 gives 7.5 + 0.5, so 8 of 30.
    int filled = static_cast<int>(fraction * WIDTH + 0.5);
    char bar[WIDTH + 1];
    for (int i = 0; i < WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[WIDTH] = '\0';
    // The carriage return draws over the previous line. The state is padded to nine characters, so
    // that a shorter one wipes out the longer one before it.
    printf("\r[%s] %5.1f%%  CPU %s  checkpoint CPU %s  %-9s", bar, fraction * 100, clock_text(last_.cpu).c_str(),
           clock_text(last_.checkpoint_cpu).c_str(), state_.c_str());
    // Without a newline the text could otherwise stay in the output buffer.
    fflush(stdout);
    drawn_ = true;
}

void PROGRESS_LINE::finish()
{
    // Ends the line only if one was drawn, so the summary starts on a fresh line; a second call
    // prints nothing.
    if (drawn_) {
        printf("\n");
        fflush(stdout);
        drawn_ = false;
    }
}

bool finish_marker_in(const std::string& slot)
{
    std::error_code ec;
    // With the error code, a failed lookup counts as no marker instead of throwing.
    return std::filesystem::exists(std::filesystem::path(slot) / "kalto_finish_called", ec);
}

void print_summary(const std::string& slot, const PROGRAM_END& end, bool windows_status, bool timed_out)
{
    if (timed_out) printf("kalto_slot: the program ran past the time-out and was ended\n");
    const std::string meaning = end_meaning(end, windows_status);
    // Gives for example "exit status -1073741819: 0xC0000005, access violation", or just "exit
    // status 0".
    printf("kalto_slot: exit status %d%s%s\n", end.status, meaning.empty() ? "" : ": ", meaning.c_str());
    if (!end.finish_marker) printf("kalto_slot: the program ended without the finish marker\n");
    std::string found;
    std::error_code ec;
    for (const char* m : MARKERS) {
        if (std::filesystem::exists(std::filesystem::path(slot) / m, ec)) {
            if (!found.empty()) found += ", ";
            found += m;
        }
    }
    printf("kalto_slot: marker files: %s\n", found.empty() ? "none" : found.c_str());
    fflush(stdout);
}
