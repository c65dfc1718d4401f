// What kalto_slot shows and records: the JSON status log, the live progress line and the closing summary.
#pragma once
#include <cstdio>
#include <string>

// The figures of one status message; a field is negative when the message did not carry it.
struct STATUS_FIGURES {
    double cpu = -1;
    double checkpoint_cpu = -1;
    double fraction = -1;
};

// How the program ended, in the words the summary and the status log give beyond its number.
struct PROGRAM_END {
    int status = 0;              // the exit status as the platform gives it (POSIX: 128 + N after signal N)
    int signal = 0;              // POSIX: the signal it died of; 0 when it exited
    bool finish_marker = false;  // kalto_finish_called is in the slot
};

// What the status means beyond its number: "killed by SIGSEGV (11)" after a death by signal; for a status that
// is a Windows exception or error status (`windows_status`, a full 32-bit code from 0x40000000 on, below the
// small negative codes), "0xC0000005, access violation" with the name where it is known, else the hex alone;
// empty when the number says all.
std::string end_meaning(const PROGRAM_END& end, bool windows_status);

// The Windows status as hex ("0xC0000005") and its name ("access violation"; empty when not known), for a status
// that is_windows_status says is one.
bool is_windows_status(int status);
std::string windows_status_hex(int status);
const char* windows_status_name(int status);

// Reads the figures out of a status message.
STATUS_FIGURES parse_status(const char* message);

// Appends JSON lines to a file; does nothing when no file was named.
class STATUS_LOG {
public:
    // False when the file cannot be opened.
    bool open(const std::string& path);
    ~STATUS_LOG();
    void status(double time, const char* message, const STATUS_FIGURES& figures);
    void event(double time, const std::string& name);
    // The last line: when the program ended and with which status; after a death by signal also the signal,
    // for a Windows status its hex and name, and whether the finish marker is there.
    void exit(double time, const PROGRAM_END& end, bool windows_status);

private:
    FILE* file_ = nullptr;
};

// The one live line: fraction done as a bar, CPU time, checkpoint CPU time, running or suspended.
class PROGRESS_LINE {
public:
    explicit PROGRESS_LINE(bool enabled) : enabled_(enabled) {}
    void update(const STATUS_FIGURES& figures);
    void set_state(const char* state);
    // Ends the line so that later output starts on a line of its own.
    void finish();

private:
    void draw();
    bool enabled_;
    bool drawn_ = false;
    STATUS_FIGURES last_;
    std::string state_ = "running";
};

// Whether the slot holds the finish marker.
bool finish_marker_in(const std::string& slot);

// "kalto_slot: exit status N", followed by ": " and what the status means where the number does not say it, a line
// when the finish marker is missing, and the marker files found in the slot, on standard output. The lockfile is no
// marker: it stays in the slot by design.
void print_summary(const std::string& slot, const PROGRAM_END& end, bool windows_status, bool timed_out);
