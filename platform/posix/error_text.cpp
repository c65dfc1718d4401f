// The system's text for an errno value.
#include "platform/error_text.h"

#include <cstring>

#include "platform/posix/posix.h"

namespace platform {

bool error_text(int number, char* buf, size_t len)
{
    // strerrordesc_np tells a number without a message apart from one with; strerror_r would make one up.
    const char* text = strerrordesc_np(number);
    if (!text) return false;
    if (len == 0) return true;
    size_t n = std::strlen(text);
    if (n > len - 1) n = len - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return true;
}

bool messages_name_own_calls() { return false; }

}  // namespace platform
