// The job's input and output archives around the facade: what is unpacked when, what the working directory held
// at the first start, and which new files leave the slot packed.
#include "supervisor/archives.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "regex/regex.h"
#include "support/files.h"
#include "support/text.h"
#include "supervisor/task.h"

namespace {

// Room for one directory entry name or one line of the initial list.
constexpr std::size_t NAME_BUFFER_SIZE = 256;

// Every entry of the working directory but "." and "..", hidden ones too, in the platform's order.
std::vector<std::string> list_working_directory()
{
    std::vector<std::string> names;
    DIR_CURSOR* cursor = dir_open(".");
    if (!cursor)
        return names;
    char name[NAME_BUFFER_SIZE];
    while (dir_next(name, cursor, sizeof name) == 0)
        names.emplace_back(name);
    dir_free(cursor);
    return names;
}

}  // namespace

void unzip_inputs()
{
    for (const std::string& name : job.unzip_list) {
        // An archive unpacked and deleted by an earlier run is simply gone.
        if (!path_exists(name.c_str()))
            continue;
        std::string path;
        resolve_logical_name(name.c_str(), path);
        const int status = kalto_zip(ZIP_MODE_EXTRACT, path, nullptr);
        if (status != 0) {
            std::fprintf(stderr, "kalto_unzip() error: %d\n", status);
            std::exit(1);
        }
        const int rc = kalto_delete_file(name.c_str());
        if (rc != 0)
            std::fprintf(stderr, "kalto_delete_file() error: %d\n", rc);
    }
}

void write_initial_file_list()
{
    // Listed before the temporary file exists, so neither of the list's own names is in it.
    const std::vector<std::string> names = list_working_directory();
    FILE* out = kalto_open_file(INITIAL_FILE_LIST_TEMP, "w");
    if (out) {
        bool written = true;
        for (const std::string& name : names)
            written = std::fprintf(out, "%s\n", name.c_str()) >= 0 && written;
        if (std::fclose(out) != 0 || !written) {
            // A cut list would later pass files of the first start off as outputs; without the temporary file
            // the rename below fails and ends the program instead.
            kalto_delete_file(INITIAL_FILE_LIST_TEMP);
        }
    }
    const int rc = kalto_rename(INITIAL_FILE_LIST_TEMP, INITIAL_FILE_LIST);
    if (rc != 0) {
        std::fprintf(stderr, "kalto_rename() error: %d\n", rc);
        std::exit(1);
    }
}

void read_initial_file_list(std::vector<std::string>& names)
{
    FILE* in = kalto_open_file(INITIAL_FILE_LIST, "r");
    if (!in)
        return;
    char line[NAME_BUFFER_SIZE];
    while (std::fgets(line, sizeof line, in)) {
        trim_space(line);
        names.emplace_back(line);
    }
    std::fclose(in);
}

void select_output_files(FILE_NAME_LIST& names)
{
    std::vector<std::string> initial;
    read_initial_file_list(initial);
    // A slot can hold tens of thousands of names; a set keeps the lookups from growing with the list.
    const std::unordered_set<std::string> present(initial.begin(), initial.end());
    match_span match[1];
    for (const std::string& name : list_working_directory()) {
        if (present.count(name))
            continue;
        for (const regexp* pattern : job.zip_patterns) {
            if (regexec(pattern, name.c_str(), 1, match) == 1) {
                names.push_back(name);
                break;
            }
        }
    }
}

void zip_outputs()
{
    if (job.zip_file_name.empty())
        return;
    // The archive was made by an earlier run that ended before it finished.
    if (path_exists(job.zip_file_name.c_str()))
        return;
    FILE_NAME_LIST names;
    select_output_files(names);
    // The job was given thread_count cores, and it has ended: they deflate the archive's files side by side.
    const int status = kalto_zip(ZIP_MODE_CREATE, OUTPUT_ARCHIVE_TEMP, &names, job.thread_count);
    if (status != 0) {
        std::fprintf(stderr, "kalto_zip() failed: %d\n", status);
        std::exit(1);
    }
    std::string path;
    resolve_logical_name(job.zip_file_name.c_str(), path);
    const int rc = kalto_rename(OUTPUT_ARCHIVE_TEMP, path.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "failed to rename temp.zip: %d\n", rc);
        std::exit(1);
    }
}
