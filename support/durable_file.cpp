// The durable replace of the supervisor's progress file and lists, one step after another through the seam.
#include "support/durable_file.h"

#include <cerrno>

#include "platform/file_sync.h"
#include "support/file_helpers.h"

namespace {

FILE* open_temporary(const char* path) { return kalto_create_own_file(path, "wb"); }

size_t write_bytes(const void* data, size_t size, FILE* file) { return std::fwrite(data, 1, size, file); }

// The bytes were flushed already: the move alone, retried as any rename of these helpers.
platform::SYSTEM_ERROR move_into_place(const char* from, const char* to)
{
    return kalto_rename_unflushed(from, to);
}

const DURABLE_WRITE_SEAM REAL_CALLS = {open_temporary, write_bytes,      platform::flush_to_disk,
                                       std::fclose,    move_into_place, platform::flush_folder_of};

}  // namespace

const DURABLE_WRITE_SEAM& durable_write_calls() { return REAL_CALLS; }

DURABLE_RESULT write_durable_file(const char* path, const char* temp, const std::string& bytes,
                                  const DURABLE_WRITE_SEAM& calls)
{
    DURABLE_RESULT result;
    errno = 0;
    FILE* file = calls.open(temp);
    if (!file) {
        result.failed = DURABLE_STEP::OPEN;
        result.error = errno;
        return result;
    }
    // Only the first failure counts: the later steps of a stream that failed fail for the same reason.
    errno = 0;
    if (calls.write(bytes.data(), bytes.size(), file) != bytes.size()) {
        result.failed = DURABLE_STEP::WRITE;
        result.error = errno;
    }
    // Without it a power loss after the rename could leave the new name on an empty file.
    const platform::SYSTEM_ERROR flushed = result.ok() ? calls.flush(file) : 0;
    if (flushed != 0) {
        result.failed = DURABLE_STEP::FLUSH;
        result.error = flushed;
    }
    errno = 0;
    if (calls.close(file) != 0 && result.ok()) {
        result.failed = DURABLE_STEP::CLOSE;
        result.error = errno;
    }
    if (result.ok()) {
        const platform::SYSTEM_ERROR renamed = calls.rename(temp, path);
        if (renamed == 0) {
            const platform::SYSTEM_ERROR folder = calls.flush_folder(path);
            if (folder != 0) {
                // The new file is in place already; only its name may not survive a power loss.
                result.failed = DURABLE_STEP::FLUSH_FOLDER;
                result.error = folder;
            }
            return result;
        }
        result.failed = DURABLE_STEP::RENAME;
        result.error = renamed;
    }
    (void)kalto_delete_file(temp);
    return result;
}

const char* durable_step_text(DURABLE_STEP step)
{
    switch (step) {
    case DURABLE_STEP::NONE: return "none";
    case DURABLE_STEP::OPEN: return "create";
    case DURABLE_STEP::WRITE: return "write";
    case DURABLE_STEP::FLUSH: return "flush";
    case DURABLE_STEP::CLOSE: return "close";
    case DURABLE_STEP::RENAME: return "rename";
    case DURABLE_STEP::FLUSH_FOLDER: return "folder flush";
    }
    return "unknown";
}
