// The figures of the client's and the application's messages.
#include "client_data/message_fields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool number_after(const char* message, const char* tag, double& out)
{
    const char* at = std::strstr(message, tag);
    if (!at) return false;
    const char* start = at + std::strlen(tag);
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(start, &end);
    if (end == start || errno != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}
