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

// Reads the figures out of a status message.
STATUS_FIGURES parse_status(const char* message);

// `text` as a JSON string literal, quotes included.
std::string json_string(const std::string& text);

// Appends JSON lines to a file; does nothing when no file was named.
class STATUS_LOG {
public:
    // False when the file cannot be opened.
    bool open(const std::string& path);
    ~STATUS_LOG();
    void status(double time, const char* message, const STATUS_FIGURES& figures);
    void event(double time, const std::string& name);
    // The last line: when the program ended and with which status.
    void exit(double time, int status);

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

// "kalto_slot: exit status N" and the marker files found in the slot, on standard output.
void print_summary(const std::string& slot, int exit_status, bool timed_out);
