// The supervisor's command-line option; the main flow itself is in supervisor_main.cpp.
#include "supervisor/main_flow.h"

#include "platform/process.h"
#include "runtime/runtime.h"
#include "supervisor/task.h"
#include "support/clock.h"
#include "support/text.h"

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

}  // namespace

void read_thread_count_option(int word_count, char** words)
{
    for (int i = 1; i + 1 < word_count; ++i) {
        if (std::strcmp(words[i], "--nthreads") == 0) {
            job.thread_count = read_decimal(words[i + 1]);
            ++i;
        }
    }
}
