// Copying a whole element, line by line, out of a stream into heap text (dup_element), and the growing heap text
// it is built with.
#include "support/xml.h"

#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

int append_heap_text(char** text, const char* tail)
{
    if (!text || !tail) return E_NULL_POINTER;
    size_t head = *text ? std::strlen(*text) : 0;
    size_t add = std::strlen(tail);
    char* grown = static_cast<char*>(std::realloc(*text, head + add + 1));
    if (!grown) return E_MALLOC_FAILED;
    std::memcpy(grown + head, tail, add + 1);
    *text = grown;
    return 0;
}

int dup_element(FILE* stream, const char* name, char** out)
{
    if (!stream || !name || !out) return E_NULL_POINTER;
    size_t name_len = std::strlen(name);
    // "<name>\n" and "</name>\n"; the end tag is searched without its line feed.
    char* start_tag = static_cast<char*>(std::malloc(name_len + 4));
    char* end_tag = static_cast<char*>(std::malloc(name_len + 5));
    if (!start_tag || !end_tag) {
        std::free(start_tag);
        std::free(end_tag);
        return E_MALLOC_FAILED;
    }
    std::snprintf(start_tag, name_len + 4, "<%s>\n", name);
    std::snprintf(end_tag, name_len + 5, "</%s>\n", name);

    char* copy = nullptr;
    int rc = append_heap_text(&copy, start_tag);
    char line[256];
    while (rc == 0) {
        if (!std::fgets(line, sizeof line, stream)) {
            rc = E_XML_SYNTAX;
            break;
        }
        end_tag[name_len + 3] = '\0';
        bool last = std::strstr(line, end_tag) != nullptr;
        end_tag[name_len + 3] = '\n';
        if (last) {
            rc = append_heap_text(&copy, end_tag);
            break;
        }
        rc = append_heap_text(&copy, line);
    }
    std::free(start_tag);
    std::free(end_tag);
    if (rc != 0) {
        std::free(copy);
        return rc;
    }
    *out = copy;
    return 0;
}
