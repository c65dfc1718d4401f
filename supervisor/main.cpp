// Entry of kalto_supervisor: hands the program's words to the main flow.
#include "platform/command_line.h"
#include "runtime/runtime.h"
#include "supervisor/archives.h"
#include "supervisor/ending.h"
#include "supervisor/run.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/text.h"

int main(int argc, char** argv)
{
    int count = argc;
    char** words = argv;
    int dropped = 0;
    const char* text = platform::command_line_text();
    if (text != nullptr) {
        // Windows hands over one text that the program splits itself, by the same rules as the tasks' command lines.
        static char command_line[32768];
        static char* split_words[platform::COMMAND_LINE_SLOTS];
        text_copy(command_line, text, sizeof command_line);
        count = platform::split_command_line(command_line, split_words, platform::COMMAND_LINE_SLOTS, &dropped);
        words = split_words;
    }
    // Someone asking the program what it is gets the answer on the standard output, and the folder stays as it
    // was: no stderr.txt is made for it.
    if (answer_own_option(count, words)) return 0;

    // Every message of the supervisor belongs in the slot's stderr.txt, also those of a job that fails before
    // the runtime starts (a windowless program on Windows has no standard error of its own to fall back on).
    standard_error_file_found = path_exists(STANDARD_ERROR_FILE);
    kalto_start_diagnostics();
    if (dropped > 0)
        log_line("command line: %d words after the first %d ignored\n", dropped, platform::COMMAND_LINE_SLOTS - 1);
    supervisor_main(count, words);
}
