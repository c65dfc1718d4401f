// The status log, the progress line and the summary of kalto_slot.
#include "report.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Turns the program's status messages into numbers and shows or records them. parse_status uses
// number_after to find the first occurrence of a tag and read the number behind it; a missing or
// unreadable number leaves the field at -1. That negative value is the signal the rest relies on:
// STATUS_LOG leaves the key out of its JSON line, and PROGRESS_LINE keeps the figure it had.
// print_summary stands apart and looks only at the slot directory and the values passed in.
bool number_after(const char* message, const char* tag, double& out)
{
    const char* at = strstr(message, tag);
    if (!at) return false;
    const char* start = at + strlen(tag);
    char* end = nullptr;
    double v = strtod(start, &end);
    if (end == start || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Seconds as H:MM:SS.
std::string clock_text(double seconds)
{
    // The progress line starts with figures of -1, which show as a dash until a message brings a
    // real time.
    if (seconds < 0) return "-";
    // Drops the fraction of a second: 3725.9 becomes 3725 and prints as 1:02:05.
    long s = static_cast<long>(seconds);
    char buf[32];
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

const char* const MARKERS[] = {"kalto_lockfile", "kalto_finish_called", "kalto_temporary_exit"};

}  // namespace

STATUS_FIGURES parse_status(const char* message)
{
    // The results of the three calls are ignored because a failed read leaves the default -1. In
    // "<fraction_done>0.5</fraction_done>" the number ends at the next "<".
    STATUS_FIGURES f;
    number_after(message, "<current_cpu_time>", f.cpu);
    number_after(message, "<checkpoint_cpu_time>", f.checkpoint_cpu);
    number_after(message, "<fraction_done>", f.fraction);
    return f;
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up do not turn negative and fall under the
    // control-character test; they are copied unchanged, so UTF-8 text stays as it was.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

bool STATUS_LOG::open(const std::string& path)
{
    // No path is a success without a file; the writing methods then return at once.
    if (path.empty()) return true;
    // Appending keeps the lines of earlier runs in the same file.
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
    fprintf(file_, "{\"time\":%.3f,\"status\":%s", time, json_string(message).c_str());
    // The line is built piece by piece, so a figure the message lacked has no key at all, rather
    // than a misleading -1.
    if (f.cpu >= 0) fprintf(file_, ",\"current_cpu_time\":%.15g", f.cpu);
    if (f.checkpoint_cpu >= 0) fprintf(file_, ",\"checkpoint_cpu_time\":%.15g", f.checkpoint_cpu);
    if (f.fraction >= 0) fprintf(file_, ",\"fraction_done\":%.15g", f.fraction);
    fprintf(file_, "}\n");
    // Flushed line by line, so the log can be followed during the run and keeps its lines if
    // kalto_slot ends abruptly.
    fflush(file_);
}

void STATUS_LOG::event(double time, const std::string& name)
{
    if (!file_) return;
    fprintf(file_, "{\"time\":%.3f,\"event\":%s}\n", time, json_string(name).c_str());
    fflush(file_);
}

void STATUS_LOG::exit(double time, int status)
{
    if (!file_) return;
    fprintf(file_, "{\"time\":%.3f,\"exit\":%d}\n", time, status);
    fflush(file_);
}

void PROGRESS_LINE::update(const STATUS_FIGURES& f)
{
    // Merged field by field: a message with only a CPU time leaves the bar where it was.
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
    // Clamped to 0..1, since the bar below has exactly WIDTH cells; a fraction not reported yet
    // counts as 0.
    double fraction = last_.fraction < 0 ? 0 : (last_.fraction > 1 ? 1 : last_.fraction);
    // Rounds to the nearest cell: 0.5 fills 15 of 30, and 0.99 gives 29.7, which already fills all
    // 30 while the text says 99.0%.
    int filled = static_cast<int>(fraction * WIDTH + 0.5);
    char bar[WIDTH + 1];
    for (int i = 0; i < WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[WIDTH] = '\0';
    // The carriage return draws over the previous line. The state is padded to nine characters,
    // the length of "suspended", so a shorter "running" wipes what was left of it.
    printf("\r[%s] %5.1f%%  CPU %s  checkpoint CPU %s  %-9s", bar, fraction * 100, clock_text(last_.cpu).c_str(),
           clock_text(last_.checkpoint_cpu).c_str(), state_.c_str());
    fflush(stdout);
    drawn_ = true;
}

void PROGRESS_LINE::finish()
{
    // Without a drawn line there is nothing to end, and clearing the flag makes a second call
    // print nothing.
    if (drawn_) {
        printf("\n");
        fflush(stdout);
        drawn_ = false;
    }
}

void print_summary(const std::string& slot, int exit_status, bool timed_out)
{
    if (timed_out) printf("kalto_slot: the program ran past the time-out and was ended\n");
    printf("kalto_slot: exit status %d\n", exit_status);
    std::string found;
    std::error_code ec;
    for (const char* m : MARKERS) {
        // The error-code form does not throw when the file system reports an error; such a marker
        // counts as absent.
        if (std::filesystem::exists(std::filesystem::path(slot) / m, ec)) {
            if (!found.empty()) found += ", ";
            found += m;
        }
    }
    printf("kalto_slot: marker files: %s\n", found.empty() ? "none" : found.c_str());
    fflush(stdout);
}
