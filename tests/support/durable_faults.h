// The calls of a durable replace with one step made to fail, the others real: what the replace's callers do when a
// disk fills or a rename is refused at that very step.
#pragma once
#include <cerrno>
#include <cstdio>

#include "support/durable_file.h"

namespace testing_support {

namespace durable_faults {

// A reason that the messages can show; its text is not what the tests look at.
constexpr int FAULT = ENOSPC;

inline FILE* open_fails(const char*)
{
    errno = FAULT;
    return nullptr;
}
inline size_t write_fails(const void*, size_t, FILE*)
{
    errno = FAULT;
    return 0;
}
inline platform::SYSTEM_ERROR flush_fails(FILE*) { return FAULT; }
// The stream is still closed, so that nothing stays open; only the result says it failed.
inline int close_fails(FILE* file)
{
    (void)durable_write_calls().close(file);
    errno = FAULT;
    return EOF;
}
inline platform::SYSTEM_ERROR rename_fails(const char*, const char*) { return FAULT; }
inline platform::SYSTEM_ERROR folder_flush_fails(const char*) { return FAULT; }

}  // namespace durable_faults

// The real calls, but for `step`, which fails.
inline DURABLE_WRITE_SEAM failing_durable_calls(DURABLE_STEP step)
{
    DURABLE_WRITE_SEAM calls = durable_write_calls();
    switch (step) {
    case DURABLE_STEP::OPEN: calls.open = durable_faults::open_fails; break;
    case DURABLE_STEP::WRITE: calls.write = durable_faults::write_fails; break;
    case DURABLE_STEP::FLUSH: calls.flush = durable_faults::flush_fails; break;
    case DURABLE_STEP::CLOSE: calls.close = durable_faults::close_fails; break;
    case DURABLE_STEP::RENAME: calls.rename = durable_faults::rename_fails; break;
    case DURABLE_STEP::FLUSH_FOLDER: calls.flush_folder = durable_faults::folder_flush_fails; break;
    case DURABLE_STEP::NONE: break;
    }
    return calls;
}

}  // namespace testing_support
