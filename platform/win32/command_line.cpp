// The command-line text of the process on Windows.
#include "platform/command_line.h"

#include <string>

#include "platform/win32/wide.h"

namespace platform {

// The system's UTF-16 line as UTF-8, made once: the text stays the process's for its whole life, as the system's
// own does.
bool own_arguments(std::vector<std::string>& out)
{
    out.clear();
    // Looked up when asked, not linked: shell32 brings user32 into the process, which the supervisor keeps out
    // (only the test programs ask for their words).
    using SPLIT = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    FARPROC found = shell != nullptr ? GetProcAddress(shell, "CommandLineToArgvW") : nullptr;
    SPLIT split = found != nullptr ? reinterpret_cast<SPLIT>(reinterpret_cast<void (*)()>(found)) : nullptr;
    int count = 0;
    LPWSTR* words = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
    if (words == nullptr) return false;
    for (int i = 0; i < count; ++i) out.push_back(win32::narrow(words[i]));
    LocalFree(words);
    return true;
}

const char* command_line_text()
{
    static const std::string text = win32::narrow(GetCommandLineW());
    return text.c_str();
}

}  // namespace platform
