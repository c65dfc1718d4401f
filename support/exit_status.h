// The exit statuses of the supervisor's process that are no error code (the error codes, negative, are those of
// platform/errors.h): the process's answer to the client, one name for each.
#pragma once

// The job finished; also the end at the client's quit, its abort or its loss, and the temporary exit.
constexpr int EXIT_STATUS_DONE = 0;
// The job cannot go on: a missing program file, a rejected pattern, an input or output archive that fails, a
// progress file that counts more tasks than the job has.
constexpr int EXIT_STATUS_JOB_FAILED = 1;
// The runtime ended the process at the client's abort: where it acts on the client's messages itself, or at the
// end of a critical section that had held the abort back.
constexpr int EXIT_STATUS_ABORTED = 194;
// A task ended with an exit code other than 0.
constexpr int EXIT_STATUS_TASK_FAILED = 195;
