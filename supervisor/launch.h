// The two texts a task launch derives from its record, apart from starting the process, so they can be looked at.
#pragma once
#include <string>

// The program file of `application`: the project directory in place of "$PROJECT_DIR" and of anything in front of
// it, else the file behind the logical name. False when the application (at most 255 characters) or the path (at
// most 1023) is too long.
bool task_program_path(const std::string& application, std::string& path);
// The process command line for the program at `path` with `arguments` after it. Windows: backslashes in the path,
// and batch files (".bat", ".cmd") through the command interpreter, as "cmd.exe /s /c" and the whole command
// in one more pair of quotation marks.
std::string task_command_line(const std::string& path, const std::string& arguments);
