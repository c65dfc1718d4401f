// Child processes for the supervisor and the test tools: creation with given streams, environment and working
// directory, the end and exit code, termination, and a few facts about the calling process itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/owner.h"

namespace platform {

struct CONFINEMENT;

// A process the caller created or the caller's own process. Windows: a process handle; POSIX: the process id.
using PROCESS_HANDLE = std::intptr_t;
constexpr PROCESS_HANDLE NO_PROCESS = 0;

// A thread the caller may lower in priority. Windows: a thread handle; POSIX: the kernel thread id.
using THREAD_HANDLE = std::intptr_t;
constexpr THREAD_HANDLE NO_THREAD = 0;

// An open file meant to become a child's standard stream; held by the caller, never inherited by children on its
// own (create_process hands over private copies).
using STREAM_HANDLE = std::intptr_t;
constexpr STREAM_HANDLE NO_STREAM = 0;

// Releases a handle of create_process; its exit code can no longer be read.
void close_process(PROCESS_HANDLE process);
// Releases a main-thread handle of create_process (or of duplicate_current_thread).
void close_thread(THREAD_HANDLE thread);
// Closes a stream from open_stream_file; NO_STREAM is ignored.
void close_stream(STREAM_HANDLE stream);

// The owners of the three (platform/owner.h): what the modules keep, so that every path closes them.
struct PROCESS_TRAITS {
    using VALUE = PROCESS_HANDLE;
    static PROCESS_HANDLE invalid() { return NO_PROCESS; }
    static bool valid(PROCESS_HANDLE process) { return process != NO_PROCESS; }
    static void close(PROCESS_HANDLE process) { close_process(process); }
};
using OWNED_PROCESS = OWNER<PROCESS_TRAITS>;
struct THREAD_TRAITS {
    using VALUE = THREAD_HANDLE;
    static THREAD_HANDLE invalid() { return NO_THREAD; }
    static bool valid(THREAD_HANDLE thread) { return thread != NO_THREAD; }
    static void close(THREAD_HANDLE thread) { close_thread(thread); }
};
using OWNED_THREAD = OWNER<THREAD_TRAITS>;
struct STREAM_TRAITS {
    using VALUE = STREAM_HANDLE;
    static STREAM_HANDLE invalid() { return NO_STREAM; }
    static bool valid(STREAM_HANDLE stream) { return stream != NO_STREAM; }
    static void close(STREAM_HANDLE stream) { close_stream(stream); }
};
using OWNED_STREAM = OWNER<STREAM_TRAITS>;

enum STREAM_MODE {
    STREAM_READ,    // an existing plain file, read from its start; others may read it meanwhile. Anything else
                    // (a FIFO, a device, a folder) is refused without waiting on it: POSIX EINVAL, Windows
                    // ERROR_BAD_FILE_TYPE
    STREAM_APPEND,  // created when missing; every write lands at the end, also beside other writers. A plain file
                    // or a character device (the null device); a FIFO, a socket or a folder is refused without
                    // waiting on it (POSIX ENXIO, EISDIR; Windows ERROR_BAD_FILE_TYPE)
};
// Neither mode follows a link at the last name of the path (POSIX: ELOOP; Windows: a reparse point is refused).

// Opens `path` (relative to the current directory) for a child's stream. 0 with `out` set, or the platform's error
// number (GetLastError on Windows, errno on POSIX).
[[nodiscard]] SYSTEM_ERROR open_stream_file(const char* path, STREAM_MODE mode, OWNED_STREAM& out);
// Opens the null device for a child's stream: reading it gives end of file at once, writes vanish (Windows: "NUL";
// POSIX: /dev/null). 0 with `out` set, or the platform's error number.
[[nodiscard]] SYSTEM_ERROR open_null_stream(STREAM_MODE mode, OWNED_STREAM& out);

// The command interpreter that runs batch files, as a full path into buf (Windows: cmd.exe in the system folder,
// so that no program of that name elsewhere runs in its place). False, with buf empty, when it does not fit or the
// target has none (POSIX: a script runs through its own "#!" line).
[[nodiscard]] bool command_interpreter_path(char* buf, size_t len);

// Whether the system starts a program file that begins with "#!" through the interpreter its first line names
// (POSIX); Windows starts no such file.
bool starts_script_files();

// What create_process starts.
struct PROCESS_SPEC {
    // The program file; null: the first word of the command line. Windows searches the program's folder, the
    // current folder and the path; POSIX takes a name without "/" from the current folder first, then PATH.
    const char* program = nullptr;
    // The whole command line, program first. POSIX splits it into words by the quoting rules of the supervisor's
    // own command line: white space separates, '...' and "..." group, no escapes.
    const char* command_line = "";
    // The child's working directory; null or empty: the caller's. A relative one is taken from the caller's.
    const char* working_dir = nullptr;
    // "NAME=value\0" entries followed by one more NUL: the child gets exactly these variables. Null: the caller's.
    const char* environment = nullptr;
    // The child's standard streams; NO_STREAM gives it none (POSIX: the null device, so no stray file descriptor
    // takes the place of a standard stream).
    STREAM_HANDLE std_in = NO_STREAM;
    STREAM_HANDLE std_out = NO_STREAM;
    STREAM_HANDLE std_err = NO_STREAM;
    // True: the child shares the caller's own three standard streams instead of the three above.
    bool inherit_streams = false;
    // Idle priority class (Windows) or nice 19 (POSIX), as tasks run; false keeps the caller's priority.
    bool idle_priority = true;
    // True: the child and everything below it end when the caller ends (see create_process). False: the child is
    // started as an ordinary program starts one, free to outlive the caller, for the test task that must leave
    // orphans behind the way the programs of a job do.
    bool contained = true;
    // What the child and everything it starts may do (platform/confinement.h), applied before its program starts;
    // null: everything the caller may. A child that cannot be confined as asked is not started (its error comes
    // back as a start failure). Windows: ignored, no confinement is offered there.
    const CONFINEMENT* confinement = nullptr;
};

// A child process that create_process started: it owns the child's handles and releases them when it goes, so
// that no path of the caller leaks one; moved, never copied. Releasing them does not end the child.
struct PROCESS_INFO {
    OWNED_PROCESS handle;      // for process_exit_code, terminate_process and the CPU times
    uint32_t id = 0;           // process id
    OWNED_THREAD main_thread;  // POSIX: the main thread's id, nothing to close
    uint32_t main_thread_id = 0;
};

// Starts a process without a window. 0 with `out` filled, or the platform's error number: a program that cannot
// be found or started is reported here (POSIX: the child's exec failure comes back to the caller), never as an
// exit code. Only the three standard streams reach the child; every other file of the caller stays private.
// Nothing started here outlives the caller: when the caller ends in any way (a hard kill too), the process and
// every process below it end with it, orphans included. Windows: every child joins one job object that only the
// caller holds, and the job ends its members when that handle closes. POSIX: each child is started by a keeper of
// its own, a small process that is the child's parent and a child subreaper (so the child's orphans come to it),
// passes the child's end on, and kills the whole subtree when the caller's end closes a pipe it watches. The first
// call also makes the caller a child subreaper and starts a reaper that collects every child that ends, so none
// lingers as a zombie; exit codes are then read only through process_exit_code and wait_process_exit. Under
// Wine a host (Unix) program is started outside the job and comes back as 0 with `out` empty: nothing holds it.
[[nodiscard]] SYSTEM_ERROR create_process(const PROCESS_SPEC& spec, PROCESS_INFO& out);

// What process_exit_code and wait_process_exit find.
enum PROCESS_STATE {
    PROCESS_UNKNOWN = -1,  // the handle names no process of create_process (or it was released)
    PROCESS_RUNNING = 0,
    PROCESS_ENDED = 1,  // `code` holds its exit code
};

// Whether the process has ended; PROCESS_ENDED with `code` set. The end is taken from the process itself, so a
// real exit code of 259 counts as an end. POSIX: a death by signal N gives 128 + N. Windows: the code is the full
// 32-bit value.
[[nodiscard]] PROCESS_STATE process_exit_code(PROCESS_HANDLE process, int& code);
// The same, waiting up to `timeout_seconds` for the end. A caller that has just ended the process may ignore the
// result: the wait only lets the end come before the handle is released.
PROCESS_STATE wait_process_exit(PROCESS_HANDLE process, double timeout_seconds, int& code);
// Whether the process has ended, as process_exit_code finds it; PROCESS_ENDED with `signal` set to the signal it
// died of (POSIX: N, when its code is 128 + N because of that death, not an exit with that code; 0 when it
// exited). Windows: no process dies of a signal, so `signal` is always 0.
[[nodiscard]] PROCESS_STATE process_end_signal(PROCESS_HANDLE process, int& signal);
// The usual name of a signal number ("SIGSEGV"); null for a number without one here. Windows: always null.
const char* signal_name(int signal);
// From now on a hangup (POSIX: SIGHUP, sent when the terminal or the session this program was started from goes)
// calls `handler`, on whichever thread it lands and with only async-signal-safe work, instead of ending the
// process. Where the program started with the hangup ignored (nohup) it stays ignored, here and in every process
// create_process starts. Windows: nothing, no such signal comes.
void handle_hangup(void (*handler)());
// Whether the program started with the hangup ignored (POSIX); always false on Windows.
bool hangup_ignored();
// Ends the process at once (Windows: with `code`; POSIX: SIGKILL, so its code becomes 137). 0 or the platform's
// error number; a process that has already ended is left alone and gives 0. Callers that learn the end from a
// wait afterwards may ignore the result, as may the next one's.
SYSTEM_ERROR terminate_process(PROCESS_HANDLE process, unsigned code);
// Ends the process with this id at once (Windows: exit code 0; POSIX: SIGKILL). 0 or the platform's error number.
SYSTEM_ERROR terminate_process_id(uint32_t id);
// True when a process with this id exists (it may belong to another user).
bool process_exists(uint32_t id);

// The caller's own process, usable with process_cpu_times; never to be closed.
PROCESS_HANDLE current_process();
uint32_t current_process_id();
// User and kernel time of the process in units of 100 ns; false when they cannot be read.
[[nodiscard]] bool process_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time);
// The CPU ledger of a process: user and kernel time (100 ns units) of the process and of every process below it
// since its start, the ended ones included, as far as the system keeps them. For a process of create_process
// that has ended, the final account. False when nothing of it can be read (it is not running, or not known).
// POSIX: the tree is walked from the process through /proc/PID/task/*/children, each process counting its own time
// and the time of the children it has collected; the account of an ended child of this process comes from its
// collection; a tree that was most of the system at its last reading is read instead in one pass over every stat
// line, its members found by their parent ids. Windows: the accounting of the job that create_process gave the
// process, beside the system's process list for what the job cannot tell (no job, or none of its times kept).
[[nodiscard]] bool process_tree_cpu_times(PROCESS_HANDLE process, uint64_t& user_time, uint64_t& kernel_time);
// For the tests: every tree read in that one pass (true), or as its size decides (false). POSIX only.
void read_trees_in_one_pass_for_testing(bool always);
// User plus kernel time of the calling process in seconds; false when it cannot be read.
[[nodiscard]] bool own_cpu_seconds(double& seconds);
// Puts the calling process into the normal priority class (POSIX: nice 0 when allowed). 0 or the error number.
[[nodiscard]] SYSTEM_ERROR set_own_priority_normal();
// The full path of the running program file into buf (len bytes). 0, or the platform's error number (one that
// does not fit: ERANGE on POSIX, ERROR_INSUFFICIENT_BUFFER on Windows).
[[nodiscard]] SYSTEM_ERROR own_program_path(char* buf, size_t len);
// The calling process's environment, one "NAME=value" per entry, in the platform's order.
void own_environment(std::vector<std::string>& out);

// Standard input, output and error pass bytes unchanged (Windows: no "\r\n" for "\n"), so a program prints the
// same bytes on both targets.
void use_binary_standard_streams();

// Every process that create_process of this process started and every process those started in turn, also the
// ones whose parent has ended. Windows: the members of the job object every child joins; POSIX: empty, since the
// child subreaper keeps orphans in the tree of parent ids anyway.
void list_created_processes(std::vector<uint32_t>& ids);

// A living process and when it started, in the unit of SYSTEM_PROCESS::create_time (platform/process_list.h), so
// that a later process that takes the same id is never taken for it.
struct PROCESS_STAMP {
    uint32_t id;
    uint64_t start_time;
};
// The start time of the living process with this id; false when there is none (or it has ended) or it is unknown.
// Costs that one process, never the system's list.
[[nodiscard]] bool process_start_time(uint32_t id, uint64_t& start_time);
// Every living process below the caller with its start time, the keepers left out: the tasks and what they
// started, and the orphans that came to the caller. It costs the caller's tree, not the system's list. POSIX: the
// children files of /proc from the caller down; Windows: the members of the job object every child joins.
void list_own_tree(std::vector<PROCESS_STAMP>& out);

// Whether the process is one of the keepers that create_process put between the caller and its children (POSIX);
// a keeper is passed through by the walks over the caller's descendants, never suspended or terminated as one of
// them, since it must stay able to end its subtree. Always false on Windows.
bool is_keeper_process(uint32_t id);
// The keeper that is the parent of a process create_process started: the root of that process's whole subtree,
// orphans included. 0 on Windows and for a handle create_process did not give.
uint32_t process_keeper_id(PROCESS_HANDLE process);

// POSIX: 0 when this process is a child subreaper, which the first create_process makes it (this call too), so
// that the orphans of its children stay below it; else the system's refusal (EINVAL from a kernel before 3.4, or
// from an emulator that keeps the flag from its guest), and then an orphan whose keeper has gone leaves the job's
// tree. Windows: 0, the job holds every descendant.
SYSTEM_ERROR child_subreaper_error();

// What the target's processes can do, for the few callers (and tests) that must tell the targets apart.
struct PROCESS_CAPABILITIES {
    bool full_exit_codes;             // exit codes keep 32 bits (Windows); POSIX keeps the low 8
    bool signal_deaths;               // a process can die of a signal, reported as 128 + N (POSIX)
    bool counts_process_suspensions;  // another process suspended twice needs two resumes (Windows)
    bool orphans_stay_in_tree;        // descendants of an ended process stay below the creator by parent id
                                      // (POSIX subreaper); Windows finds them through list_created_processes
    bool proc_filesystem;             // processes are described under /proc (POSIX)
    bool splits_command_lines;        // create_process splits the command line into words (POSIX); on Windows
                                      // each child's runtime splits its own by its own rules
    bool keeps_ended_times;           // the CPU ledger keeps the time of processes that have ended (false under
                                      // Wine, whose job accounting and process times of others read 0)
    const char* program_suffix;       // ".exe" or ""
    bool backslash_program_paths;     // a program's path is passed with backslashes (Windows)
    bool batch_files;                 // a program ending in ".bat" or ".cmd" is a batch file that runs through the
                                      // command interpreter (Windows); POSIX runs a script by its own "#!" line
};
PROCESS_CAPABILITIES process_capabilities();

}  // namespace platform
