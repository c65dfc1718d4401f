// The argument vector that the facade hands to the kit: fixed buffers of the Windows path limit, so a name that
// does not fit is refused instead of being stored cut.
#include <cstring>

#include "platform/errors.h"
#include "support/text.h"
#include "zip/kit.h"

namespace {

int put(ZIP_ARGUMENTS& out, const char* first, const char* second = "")
{
    auto& buffer = out.buffers[static_cast<std::size_t>(out.count)];
    if (text_copy(buffer.data(), first, buffer.size()) >= buffer.size() ||
        text_append(buffer.data(), second, buffer.size()) >= buffer.size())
        return E_BUFFER_OVERFLOW;
    ++out.count;
    return 0;
}

}  // namespace

int zip_build_arguments(int mode, const std::string& archive_path, const FILE_NAME_LIST* list, ZIP_ARGUMENTS& out)
{
    const std::size_t n = list ? list->size() : 0;
    if (mode != ZIP_MODE_CREATE && n > 1) return E_INVALID_PARAMETER;
    out.buffers.assign(n + 4, {});
    out.vector.assign(n + 4, nullptr);
    out.count = 0;

    const bool create = mode == ZIP_MODE_CREATE;
    int rc = put(out, create ? "zip" : "unzip");
    if (rc == 0) rc = put(out, create ? "-j9q" : "-oq");
    if (rc == 0) rc = put(out, archive_path.c_str());
    if (create) {
        for (std::size_t i = 0; rc == 0 && i < n; ++i) rc = put(out, (*list)[i].c_str());
    } else if (rc == 0 && n == 1) {
        rc = put(out, "-d", (*list)[0].c_str());
    }
    if (rc != 0) {
        out.count = 0;
        return rc;
    }
    for (int i = 0; i < out.count; ++i)
        out.vector[static_cast<std::size_t>(i)] = out.buffers[static_cast<std::size_t>(i)].data();
    return 0;
}
