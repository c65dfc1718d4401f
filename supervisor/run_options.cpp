// The supervisor's command-line option and its answers to "--version" and "--help"; the main flow itself is in
// run.cpp.
#include "supervisor/run.h"

#include "platform/process.h"
#include "runtime/runtime.h"
#include "supervisor/task.h"
#include "supervisor/job.h"
#include "support/text.h"
#include "support/time_helpers.h"

#include "kalto_version.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A decimal number as the option's value is read: white space, a sign, the digits; values beyond the 32-bit
// range are held at its ends instead of wrapping.
int read_decimal(const char* text)
{
    while (is_space_byte(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

const char* const USAGE =
    "usage: kalto_supervisor [--nthreads N] [WORD...]\n"
    "Runs the job that job.xml of the current folder describes, as the application that a volunteer-computing\n"
    "client starts in a slot folder beside init_data.xml; its messages go to stderr.txt there.\n"
    "\n"
    "  --nthreads N   the number that $NTHREADS stands for in job.xml (1 without it); every word is also\n"
    "                 passed on to the tasks with <append_cmdline_args/>\n"
    "  --version      print the version and exit (only as the one word)\n"
    "  --help         print this text and exit (only as the one word)\n"
    "\n"
    "Try a job without the client with kalto_slot (kalto_slot --help).\n";

}  // namespace

bool answer_own_option(int word_count, char** words)
{
    // Only as the one word: a client's command line holds other words, and those always run the job.
    if (word_count != 2) return false;
    if (std::strcmp(words[1], "--version") == 0) {
        std::printf("kalto_supervisor %s\n", KALTO_VERSION);
    } else if (std::strcmp(words[1], "--help") == 0) {
        std::fputs(USAGE, stdout);
    } else {
        return false;
    }
    std::fflush(stdout);
    return true;
}

void read_thread_count_option(int word_count, char** words, JOB_RECORD& job)
{
    for (int i = 1; i + 1 < word_count; ++i) {
        if (std::strcmp(words[i], "--nthreads") == 0) {
            job.thread_count = read_decimal(words[i + 1]);
            ++i;
        }
    }
}
