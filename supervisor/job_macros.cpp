// The two macros of job.xml's exec_dir, setenv and command_line values, and the in-place replacement under them.
#include "supervisor/job.h"

#include "platform/errors.h"

#include <cstdio>
#include <cstring>

int replace_every(char* text, std::size_t size, const char* name, const char* value)
{
    std::size_t name_len = std::strlen(name);
    if (size == 0 || name_len == 0) return 0;
    const std::size_t room = size - 1;
    std::size_t len = strnlen(text, room);
    text[len] = '\0';
    const std::size_t value_len = std::strlen(value);
    int result = 0;
    char* p = text;
    while ((p = std::strstr(p, name)) != nullptr) {
        std::size_t at = static_cast<std::size_t>(p - text);
        std::size_t tail = len - at - name_len;
        std::size_t value_keep = value_len < room - at ? value_len : room - at;
        std::size_t tail_at = at + value_keep;
        std::size_t tail_keep = tail < room - tail_at ? tail : room - tail_at;
        if (value_keep < value_len || tail_keep < tail) result = E_BUFFER_OVERFLOW;
        // The tail goes to its new place first: a longer value is written over where it began.
        std::memmove(text + tail_at, text + at + name_len, tail_keep);
        std::memcpy(text + at, value, value_keep);
        len = tail_at + tail_keep;
        text[len] = '\0';
        // Searching on behind the value keeps a value that holds the name from being expanded again.
        p = text + tail_at;
    }
    return result;
}

int expand_job_macros(char* text, const JOB_MACROS& macros)
{
    const char* project_dir = macros.project_dir[0] != '\0' ? macros.project_dir : ".";
    char count[16];
    std::snprintf(count, sizeof count, "%d", static_cast<int>(macros.thread_count));
    int cut_dir = replace_every(text, JOB_TEXT_SIZE, "$PROJECT_DIR", project_dir);
    int cut_count = replace_every(text, JOB_TEXT_SIZE, "$NTHREADS", count);
    return cut_dir != 0 ? cut_dir : cut_count;
}

int expand_job_macros(char* text)
{
    JOB_MACROS macros;
    macros.thread_count = running_job().thread_count;
    return expand_job_macros(text, macros);
}
