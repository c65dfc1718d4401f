// Replacing a file so that a crash or a power loss at any moment leaves either the old file or the new one whole:
// a temporary file, its bytes flushed to the disk once, a rename over the file, a flush of the folder.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"

// The steps of a durable replace, in their order; each one reached through DURABLE_WRITE_SEAM.
enum class DURABLE_STEP {
    NONE,          // every step was done
    OPEN,          // the temporary file could not be made (a folder with files in it, a file held elsewhere)
    WRITE,         // the bytes did not all go into it
    FLUSH,         // they did not reach the disk (a full disk shows here)
    CLOSE,         // the temporary file did not close cleanly
    RENAME,        // it could not be put in the file's place
    FLUSH_FOLDER,  // the folder holding the new name did not reach the disk
};

// The system calls of the steps, which a test replaces to fail one of them. Each returns as the call it stands for.
struct DURABLE_WRITE_SEAM {
    FILE* (*open)(const char* path);                           // null on failure, with errno set where it can be
    size_t (*write)(const void* data, size_t size, FILE* file);  // the bytes written, as fwrite
    platform::SYSTEM_ERROR (*flush)(FILE* file);               // 0 or the platform's error number
    int (*close)(FILE* file);                                  // 0 or EOF, as fclose
    platform::SYSTEM_ERROR (*rename)(const char* from, const char* to);
    platform::SYSTEM_ERROR (*flush_folder)(const char* path);
};
// The real calls: kalto_create_own_file, fwrite, platform::flush_to_disk, fclose, a rename that rides out a short
// sharing conflict as kalto_rename does (without flushing the file a second time), platform::flush_folder_of.
const DURABLE_WRITE_SEAM& durable_write_calls();

// What a durable replace came to: the step that failed (NONE when all were done) and its error number (the
// platform's, or the C library's for the stream steps; 0 when the step gave none).
struct DURABLE_RESULT {
    DURABLE_STEP failed = DURABLE_STEP::NONE;
    int error = 0;
    bool ok() const { return failed == DURABLE_STEP::NONE; }
};

// Writes `bytes` to `temp` (one of the supervisor's own names) and puts it in the place of `path`. On failure
// `path` is as it was and `temp` is gone. The file's bytes are flushed to the disk once; the folder once after the
// rename.
DURABLE_RESULT write_durable_file(const char* path, const char* temp, const std::string& bytes,
                                  const DURABLE_WRITE_SEAM& calls = durable_write_calls());

// "create", "write", "flush", "close", "rename" or "folder flush", as a message names the step.
const char* durable_step_text(DURABLE_STEP step);
