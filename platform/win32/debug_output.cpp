// Windows backend of debug-output capture, the system's protocol: a sender waits for "DBWIN_BUFFER_READY", writes
// its process id and text into the 4096-byte mapping "DBWIN_BUFFER" and sets "DBWIN_DATA_READY"; the listener copies
// the text out and sets "DBWIN_BUFFER_READY" again. Every process of the session shares the three objects, so a text
// from another process is left to the other listeners for a while before this one takes it off the queue.
#include "platform/debug_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <process.h>

#include "platform/win32/win32.h"

namespace platform {

namespace {

constexpr DWORD buffer_size = 4096;
constexpr DWORD text_room = buffer_size - sizeof(DWORD);
// After this many appearances in a row of one foreign text nobody else has taken it: this listener does.
constexpr int foreign_appearances_limit = 6;

struct CAPTURE {
    HANDLE ack_event = nullptr;    // "DBWIN_BUFFER_READY"
    HANDLE ready_event = nullptr;  // "DBWIN_DATA_READY"
    HANDLE quit_event = nullptr;
    HANDLE quit_finished_event = nullptr;
    HANDLE shared_map = nullptr;  // "DBWIN_BUFFER"
    char* buffer = nullptr;       // its view: the sender's process id, then its text
    HANDLE thread = nullptr;
    DEBUG_THREAD_START on_start = nullptr;
    DEBUG_MESSAGE_SINK sink = nullptr;
    // The text last seen from another process, and how often in a row; only the capture thread touches them.
    DWORD foreign_process = 0;
    char foreign_text[text_room + 1] = {};
    int foreign_count = 0;
    char text[text_room + 1] = {};
};

CAPTURE capture;

void close_if_open(HANDLE& h)
{
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

void close_objects()
{
    if (capture.buffer != nullptr) UnmapViewOfFile(capture.buffer);
    capture.buffer = nullptr;
    close_if_open(capture.shared_map);
    close_if_open(capture.ack_event);
    close_if_open(capture.ready_event);
    close_if_open(capture.quit_event);
    close_if_open(capture.quit_finished_event);
    close_if_open(capture.thread);
}

// A text from another process: left to the other listeners, unless it has come round too often.
void pass_on_foreign(DWORD process_id, const char* text)
{
    if (process_id == capture.foreign_process && std::strcmp(text, capture.foreign_text) == 0) {
        ++capture.foreign_count;
    } else {
        capture.foreign_process = process_id;
        std::memcpy(capture.foreign_text, text, sizeof capture.foreign_text);
        capture.foreign_count = 1;
    }
    if (capture.foreign_count >= foreign_appearances_limit) {
        capture.foreign_process = 0;
        capture.foreign_text[0] = '\0';
        capture.foreign_count = 0;
        SetEvent(capture.ack_event);
        return;
    }
    SetEvent(capture.ready_event);
    Sleep(100);
}

unsigned __stdcall capture_main(void*)
{
    if (capture.on_start != nullptr) capture.on_start();
    DWORD self = GetCurrentProcessId();
    SetEvent(capture.ack_event);
    HANDLE waits[2] = {capture.quit_event, capture.ready_event};
    for (;;) {
        DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 + 1) break;  // the quit request, or the objects are gone
        DWORD process_id = 0;
        std::memcpy(&process_id, capture.buffer, sizeof process_id);
        std::memcpy(capture.text, capture.buffer + sizeof process_id, text_room);
        capture.text[text_room] = '\0';
        if (process_id != self) {
            pass_on_foreign(process_id, capture.text);
            continue;
        }
        capture.foreign_count = 0;
        if (capture.sink != nullptr) capture.sink(capture.text);
        std::memset(capture.buffer, 0, buffer_size);
        SetEvent(capture.ack_event);
    }
    SetEvent(capture.quit_finished_event);
    return 0;
}

HANDLE make_event(SECURITY_ATTRIBUTES* sa, const char* name, const char* object)
{
    HANDLE h = CreateEventA(sa, FALSE, FALSE, name);
    if (h == nullptr) {
        fprintf(stderr, "diagnostics_init_message_monitor(): Creating %s failed, GLE %lu\n", object, GetLastError());
    }
    return h;
}

}  // namespace

bool debugger_attached()
{
    // Looked up, as the oldest systems lack it: there no debugger can be asked about.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return false;
    typedef BOOL(WINAPI * IS_DEBUGGER_PRESENT)();
    IS_DEBUGGER_PRESENT ask =
        reinterpret_cast<IS_DEBUGGER_PRESENT>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsDebuggerPresent")));
    return ask != nullptr && ask();
}

int debug_capture_start(DEBUG_THREAD_START on_start, DEBUG_MESSAGE_SINK sink)
{
    if (capture.thread != nullptr) return DEBUG_CAPTURE_NOT_SUPPORTED;
    capture.on_start = on_start;
    capture.sink = sink;
    // The default security of the process's user: the output captured is the process's own, so no other user
    // needs to reach these objects.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    capture.ack_event = make_event(&sa, "DBWIN_BUFFER_READY", "hMessageAckEvent");
    capture.ready_event = make_event(&sa, "DBWIN_DATA_READY", "hMessageReadyEvent");
    capture.quit_event = make_event(nullptr, nullptr, "hMessageQuitEvent");
    capture.quit_finished_event = make_event(nullptr, nullptr, "hMessageQuitFinishedEvent");
    capture.shared_map = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, buffer_size, "DBWIN_BUFFER");
    if (capture.shared_map == nullptr) {
        fprintf(stderr, "diagnostics_init_message_monitor(): CreateFileMapping hMessageSharedMap failed, GLE %lu\n",
                GetLastError());
    } else {
        capture.buffer =
            static_cast<char*>(MapViewOfFile(capture.shared_map, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, buffer_size));
        if (capture.buffer == nullptr) {
            fprintf(stderr, "diagnostics_init_message_monitor(): MapViewOfFile pMessageBuffer failed, GLE %lu\n",
                    GetLastError());
        }
    }
    if (capture.ack_event == nullptr || capture.ready_event == nullptr || capture.quit_event == nullptr ||
        capture.quit_finished_event == nullptr || capture.buffer == nullptr) {
        // Objects without a listener would make every sender of the session wait for it.
        close_objects();
        return DEBUG_CAPTURE_NOT_SUPPORTED;
    }
    errno = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, capture_main, nullptr, 0, nullptr);
    if (thread == 0) {
        fprintf(stderr, "diagnostics_init_message_monitor(): _beginthreadex, errno %d\n", errno);
        close_objects();
        return DEBUG_CAPTURE_NOT_SUPPORTED;
    }
    capture.thread = reinterpret_cast<HANDLE>(thread);
    return 0;
}

void debug_capture_stop()
{
    if (capture.thread == nullptr) return;
    SetEvent(capture.quit_event);
    // The thread's end also ends the wait, should it have gone without its confirmation.
    HANDLE waits[2] = {capture.quit_finished_event, capture.thread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    WaitForSingleObject(capture.thread, INFINITE);
    close_objects();
}

void send_debug_output(const char* text)
{
    if (text != nullptr) OutputDebugStringA(text);
}

bool debug_capture_objects_exist()
{
    const char* events[] = {"DBWIN_BUFFER_READY", "DBWIN_DATA_READY"};
    for (const char* name : events) {
        HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, name);
        if (h != nullptr) {
            CloseHandle(h);
            return true;
        }
    }
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, "DBWIN_BUFFER");
    if (map != nullptr) {
        CloseHandle(map);
        return true;
    }
    return false;
}

}  // namespace platform
