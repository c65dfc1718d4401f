// The initial list: the names the working directory held at the first start, which are no outputs, written
// before the progress file and restored at a restart that finds it missing.
#include "supervisor/archives.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/unicode_paths.h"
#include "supervisor/archives_shared.h"
#include "support/durable_file.h"
#include "support/file_helpers.h"
#include "support/log.h"
#include "support/slot_files.h"
#include "support/text.h"

bool standard_error_file_found = true;

ARCHIVE_STEP write_initial_file_list()
{
    // Listed before the temporary file exists, so neither of the list's own names is in it.
    std::vector<std::string> names = list_working_directory();
    if (!standard_error_file_found) {
        for (auto at = names.begin(); at != names.end(); ++at) {
            if (*at == STANDARD_ERROR_FILE) {
                names.erase(at);
                break;
            }
        }
    }
    // A cut list would later pass files of the first start off as outputs: any failed step ends the program.
    const DURABLE_RESULT result = write_durable_file(INITIAL_FILE_LIST, INITIAL_FILE_LIST_TEMP, list_text(names));
    if (result.ok() || result.failed == DURABLE_STEP::FLUSH_FOLDER) return ARCHIVE_STEP::DONE;
    if (result.failed != DURABLE_STEP::RENAME)
        log_line("%s not written: its %s failed (%d)\n", INITIAL_FILE_LIST, durable_step_text(result.failed),
                 result.error);
    log_bare_line("kalto_rename() error: %d\n", result.failed == DURABLE_STEP::RENAME ? result.error : E_FOPEN_FAILED);
    return ARCHIVE_STEP::FAILED;
}

void read_initial_file_list(std::vector<std::string>& names)
{
    for (const std::string& line : read_list_lines(INITIAL_FILE_LIST)) {
        char name[NAME_BUFFER_SIZE];
        text_copy(name, line.c_str(), sizeof name);
        trim_space(name);
        names.emplace_back(platform::name_from_list(name));
    }
}

ARCHIVE_STEP restore_initial_file_list(bool task_completed)
{
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    if (FILE* file = platform::open_regular_file(INITIAL_FILE_LIST, platform::READ_AS::BINARY, platform::LINKS::REFUSE,
                                                 kind, error)) {
        std::fclose(file);
        return ARCHIVE_STEP::DONE;
    }
    if (kind == platform::FILE_KIND::UNREADABLE) return ARCHIVE_STEP::DONE;
    const std::string what = kind == platform::FILE_KIND::MISSING ? std::string("is missing")
                                                                  : std::string("is ") + file_kind_text(kind);
    // A task has ended well, so the slot holds outputs now: a list written today would keep them out of the
    // archive. Without a list every name that matches is taken; the client's data and the supervisor's own files
    // stay out whatever the patterns say.
    if (task_completed) {
        log_line("%s %s beside the progress file of a completed task: every name that matches is packed\n",
                 INITIAL_FILE_LIST, what.c_str());
        return ARCHIVE_STEP::DONE;
    }
    log_line("%s %s beside the progress file: every name present now counts as present at the first start\n",
             INITIAL_FILE_LIST, what.c_str());
    (void)clear_own_name(INITIAL_FILE_LIST);  // what stays (a folder with files) fails the rename, named there
    return write_initial_file_list();
}
