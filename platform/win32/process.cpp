// Child processes on Windows: CreateProcessW with the three stream handles, no window and idle priority; the end
// of a process is its handle's signalled state.
#include "platform/process.h"

#include "platform/errors.h"
#include "platform/win32/ledger.h"
#include "platform/win32/owners.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <memory>
#include <new>

namespace platform {

using win32::drop_ledger_job;
using win32::give_ledger_job;
using win32::job_member_ids;
using win32::OWNED_HANDLE;

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// An inheritable copy of `source` for one child; the caller's own handle stays private to it.
SYSTEM_ERROR inheritable_copy(HANDLE source, OWNED_HANDLE& out)
{
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return 0;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return win32::last_error();
    out.reset(copy);
    return 0;
}

// The handles a child may inherit: the copies made for its streams, and nothing else the caller holds open (files
// opened through the C library are inheritable by default). Not ready when there is no copy to list (a child
// without streams, or console handles that could not be copied and are inherited as they are) or when the system
// cannot restrict inheritance; the child then inherits as Windows does by default.
class INHERIT_LIST {
public:
    INHERIT_LIST(const OWNED_HANDLE (&copies)[3], bool only_copies_passed)
    {
        if (!only_copies_passed) return;
        for (const OWNED_HANDLE& copy : copies) {
            if (copy.get() == nullptr) continue;
            bool listed = false;
            for (int i = 0; i < count_; ++i) listed = listed || handles_[i] == copy.get();
            if (!listed) handles_[count_++] = copy.get();
        }
        if (count_ == 0) return;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        list_ = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
        if (list_ == nullptr) return;
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            HeapFree(GetProcessHeap(), 0, list_);
            list_ = nullptr;
            return;
        }
        initialized_ = true;
        ready_ = UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                           count_ * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    ~INHERIT_LIST()
    {
        if (initialized_) DeleteProcThreadAttributeList(list_);
        if (list_ != nullptr) HeapFree(GetProcessHeap(), 0, list_);
    }
    INHERIT_LIST(const INHERIT_LIST&) = delete;
    INHERIT_LIST& operator=(const INHERIT_LIST&) = delete;
    bool ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    HANDLE handles_[3] = {};
    int count_ = 0;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialized_ = false;
    bool ready_ = false;
};

}  // namespace

int open_stream_file(const char* path, STREAM_MODE mode, OWNED_STREAM& out)
{
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    win32::WIDE wide(path);
    if (!wide.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    HANDLE h;
    if (mode == STREAM_READ) {
        h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    } else {
        // Append access alone: every write of the child goes to the end of the file, also when the supervisor
        // (or another task) has written there since the launch.
        h = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return win32::last_error();
    // Input only from a disk file; output also to a device the job names (NUL), never to a pipe, and a reparse
    // point a task made is not written through.
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    const bool reparse = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((type != FILE_TYPE_DISK && (mode == STREAM_READ || type != FILE_TYPE_CHAR)) || reparse) {
        CloseHandle(h);
        return ERROR_BAD_FILE_TYPE;
    }
    if (mode == STREAM_APPEND) SetFilePointer(h, 0, nullptr, FILE_END);
    out.reset(reinterpret_cast<STREAM_HANDLE>(h));
    return 0;
}

void close_stream(STREAM_HANDLE stream)
{
    if (stream != NO_STREAM) CloseHandle(as_handle(stream));
}

int open_null_stream(STREAM_MODE mode, OWNED_STREAM& out)
{
    DWORD access = mode == STREAM_READ ? GENERIC_READ : GENERIC_WRITE;
    HANDLE h = CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::last_error();
    out.reset(reinterpret_cast<STREAM_HANDLE>(h));
    return 0;
}

bool starts_script_files() { return false; }

bool command_interpreter_path(char* buf, size_t len)
{
    if (buf == nullptr || len == 0) return false;
    buf[0] = '\0';
    static const wchar_t name[] = L"\\cmd.exe";
    wchar_t wide[MAX_PATH + sizeof name / sizeof name[0]];
    // The size it needs, terminator included, comes back when the room is too small.
    UINT n = GetSystemDirectoryW(wide, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::wmemcpy(wide + n, name, sizeof name / sizeof name[0]);
    return win32::narrow_into(wide, std::wcslen(wide), buf, len);
}

// Windows does not re-parent orphans, so every child joins one job object of this process: its members are all the
// processes started below this one, also those whose parent has ended. The job ends every member when its last
// handle closes, and only this process holds one (unnamed, never inheritable, never passed on), so nothing of it
// outlives this process however it ends, killed from outside too. Members may not break away. A child of a job
// member joins by itself; a job of a member's own nests inside this one.
static HANDLE create_children_job()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

static HANDLE children_job()
{
    static HANDLE job = create_children_job();
    return job;
}

namespace {

// The UTF-8 entries of an environment block as the UTF-16 block CREATE_UNICODE_ENVIRONMENT takes; false when an
// entry is not UTF-8.
bool wide_environment(const char* block, std::wstring& out)
{
    out.clear();
    std::wstring entry;
    for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
        if (!win32::widen(p, entry)) return false;
        out += entry;
        out += L'\0';
    }
    out += L'\0';
    if (out.size() == 1) out += L'\0';  // an empty block is two NULs in UTF-16 too
    return true;
}

}  // namespace

int create_process(const PROCESS_SPEC& spec, PROCESS_INFO& out)
{
    // CreateProcessW may write into the text it is given, so the child gets a copy of the line as it was built.
    win32::WIDE command(spec.command_line != nullptr ? spec.command_line : "");
    win32::WIDE program(spec.program);
    const char* dir = spec.working_dir != nullptr && spec.working_dir[0] != '\0' ? spec.working_dir : nullptr;
    win32::WIDE wide_dir(dir);
    std::wstring environment;
    if (!command.ok() || !program.ok() || !wide_dir.ok()) return ERROR_NO_UNICODE_TRANSLATION;
    if (spec.environment != nullptr && !wide_environment(spec.environment, environment))
        return ERROR_NO_UNICODE_TRANSLATION;

    HANDLE sources[3];
    if (spec.inherit_streams) {
        sources[0] = GetStdHandle(STD_INPUT_HANDLE);
        sources[1] = GetStdHandle(STD_OUTPUT_HANDLE);
        sources[2] = GetStdHandle(STD_ERROR_HANDLE);
    } else {
        sources[0] = as_handle(spec.std_in);
        sources[1] = as_handle(spec.std_out);
        sources[2] = as_handle(spec.std_err);
    }
    OWNED_HANDLE copies[3];
    HANDLE passed[3];
    for (int i = 0; i < 3; ++i) {
        SYSTEM_ERROR err = inheritable_copy(sources[i], copies[i]);
        passed[i] = copies[i].get();
        // Older consoles hand out handles that cannot be duplicated but are inherited as they are.
        if (err != 0 && spec.inherit_streams) {
            passed[i] = sources[i];
            err = 0;
        }
        if (err != 0) return static_cast<int>(err);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = passed[0];
    startup.StartupInfo.hStdOutput = passed[1];
    startup.StartupInfo.hStdError = passed[2];
    PROCESS_INFORMATION info{};
    // Suspended until it has joined the job, so that nothing it starts can escape it.
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
        (spec.idle_priority ? IDLE_PRIORITY_CLASS : 0);
    bool only_copies_passed = true;
    bool any_passed = false;
    for (int i = 0; i < 3; ++i) {
        if (passed[i] != nullptr && passed[i] != copies[i].get()) only_copies_passed = false;
        any_passed = any_passed || passed[i] != nullptr;
    }
    INHERIT_LIST only_streams(copies, only_copies_passed);
    if (only_streams.ready()) {
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = only_streams.list();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // A child without streams inherits nothing at all.
    BOOL ok = CreateProcessW(program.c_str(), &command.text()[0], nullptr, nullptr, any_passed ? TRUE : FALSE, flags,
                             spec.environment != nullptr ? &environment[0] : nullptr, wide_dir.c_str(),
                             &startup.StartupInfo, &info);
    if (!ok) return win32::last_error();
    // Wine starts a host (Unix) program at once, outside every job, and leaves the handles and ids of its answer
    // unset: there is nothing to resume or hold, and the values are none of this process's to close. Windows
    // itself always answers with a process.
    if (GetProcessId(info.hProcess) == 0) return 0;
    OWNED_HANDLE process(info.hProcess);
    OWNED_HANDLE thread(info.hThread);
    // Joining fails where this process's own job forbids nested jobs (before Windows 8); the child then runs
    // outside, and only the tree of parent ids finds its descendants.
    if (spec.contained && children_job() != nullptr) AssignProcessToJobObject(children_job(), process.get());
    give_ledger_job(process.get());
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        // A child that cannot be resumed would stay suspended for ever, inside the job: it is ended instead.
        SYSTEM_ERROR err = win32::last_error();
        TerminateProcess(process.get(), 1);
        return err;
    }
    out.handle.reset(reinterpret_cast<PROCESS_HANDLE>(process.release()));
    out.id = info.dwProcessId;
    out.main_thread.reset(reinterpret_cast<THREAD_HANDLE>(thread.release()));
    out.main_thread_id = info.dwThreadId;
    return 0;
}

PROCESS_STATE wait_process_exit(PROCESS_HANDLE process, double timeout_seconds, int& code)
{
    if (process == NO_PROCESS) return PROCESS_UNKNOWN;
    DWORD ms = timeout_seconds <= 0 ? 0 : static_cast<DWORD>(timeout_seconds * 1000.0);
    // The signalled state, not STILL_ACTIVE, tells the end: a process may really exit with 259.
    DWORD state = WaitForSingleObject(as_handle(process), ms);
    if (state == WAIT_TIMEOUT) return PROCESS_RUNNING;
    if (state != WAIT_OBJECT_0) return PROCESS_UNKNOWN;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(as_handle(process), &exit_code)) return PROCESS_UNKNOWN;
    code = static_cast<int>(exit_code);
    return PROCESS_ENDED;
}

PROCESS_STATE process_exit_code(PROCESS_HANDLE process, int& code) { return wait_process_exit(process, 0, code); }

const char* signal_name(int) { return nullptr; }

void handle_hangup(void (*)()) {}

bool hangup_ignored() { return false; }

PROCESS_STATE process_end_signal(PROCESS_HANDLE process, int& signal)
{
    signal = 0;
    int code = 0;
    return wait_process_exit(process, 0, code);
}

int terminate_process(PROCESS_HANDLE process, unsigned code)
{
    if (process == NO_PROCESS) return ERROR_INVALID_HANDLE;
    if (WaitForSingleObject(as_handle(process), 0) == WAIT_OBJECT_0) return 0;
    return TerminateProcess(as_handle(process), code) ? 0 : win32::last_error();
}

int terminate_process_id(uint32_t id)
{
    OWNED_HANDLE h(OpenProcess(PROCESS_TERMINATE | READ_CONTROL, FALSE, id));
    if (!h.valid()) return win32::last_error();
    return TerminateProcess(h.get(), 0) ? 0 : win32::last_error();
}

void close_process(PROCESS_HANDLE process)
{
    if (process == NO_PROCESS || process == current_process()) return;
    drop_ledger_job(as_handle(process));
    CloseHandle(as_handle(process));
}

void close_thread(THREAD_HANDLE thread)
{
    if (thread != NO_THREAD) CloseHandle(as_handle(thread));
}

bool process_exists(uint32_t id)
{
    OWNED_HANDLE h(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!h.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

PROCESS_HANDLE current_process() { return reinterpret_cast<PROCESS_HANDLE>(GetCurrentProcess()); }

uint32_t current_process_id() { return GetCurrentProcessId(); }

int set_own_priority_normal()
{
    return SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS) ? 0 : win32::last_error();
}

int own_program_path(char* buf, size_t len)
{
    if (buf == nullptr || len == 0) return ERROR_INSUFFICIENT_BUFFER;
    buf[0] = '\0';
    wchar_t wide[32768];
    DWORD n = GetModuleFileNameW(nullptr, wide, 32768);
    if (n == 0) return win32::last_error();
    // The room is the UTF-8's, in bytes.
    if (n >= 32768 || !win32::narrow_into(wide, n, buf, len)) return ERROR_INSUFFICIENT_BUFFER;
    return 0;
}

void own_environment(std::vector<std::string>& out)
{
    out.clear();
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return;
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) out.push_back(win32::narrow(p));
    FreeEnvironmentStringsW(block);
}

}  // namespace platform

namespace platform {

void list_created_processes(std::vector<uint32_t>& ids)
{
    ids.clear();
    HANDLE job = children_job();
    if (job == nullptr) return;
    try {
        job_member_ids(job, ids);
    } catch (const std::bad_alloc&) {
        ids.clear();
    }
}

bool process_start_time(uint32_t id, uint64_t& start_time)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    // An ended process whose handle someone still holds keeps its id: it is not running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    const bool known = running && GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    if (!known) return false;
    start_time = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return start_time != 0;
}

void list_own_tree(std::vector<PROCESS_STAMP>& out)
{
    out.clear();
    try {
        std::vector<uint32_t> ids;
        list_created_processes(ids);
        for (uint32_t id : ids) {
            uint64_t start = 0;
            if (process_start_time(id, start)) out.push_back(PROCESS_STAMP{id, start});
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
}

bool is_keeper_process(uint32_t) { return false; }

uint32_t process_keeper_id(PROCESS_HANDLE) { return 0; }

SYSTEM_ERROR child_subreaper_error() { return 0; }

PROCESS_CAPABILITIES process_capabilities()
{
    // Wine names itself in ntdll; its version 8 keeps no CPU times of ended processes.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return PROCESS_CAPABILITIES{true, false, true, false, false, false, !wine, ".exe", true, true};
}

void use_binary_standard_streams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace platform
