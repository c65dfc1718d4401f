// Small steps shared by the readers of the init data file and its nested records. Private to client_data/.
#pragma once
#include "support/xml.h"

#include <cstring>

// Reads items up to the next tag, passing over text. False at the end of input or on an item too long for the
// reader's buffer: the record's end tag will not come.
inline bool next_tag(XML_READER& xp, char* attr_buf = nullptr, int attr_len = 0)
{
    for (;;) {
        // A tag without attributes must not show the attributes of an earlier one.
        if (attr_buf && attr_len > 0) attr_buf[0] = '\0';
        if (xp.read_item(attr_buf, attr_len) == XML_STOP) return false;
        if (xp.item_is_tag) return true;
    }
}

inline bool tag_is(const XML_READER& xp, const char* name) { return std::strcmp(xp.item_text, name) == 0; }

// True when the tag just read is the element `name`, as a start tag or in its self-closing form: the element is
// then the caller's, whether its value turns out well-formed or not.
inline bool opens_element(const XML_READER& xp, const char* name)
{
    size_t n = std::strlen(name);
    return std::strncmp(xp.item_text, name, n) == 0 &&
        (xp.item_text[n] == '\0' || (xp.item_text[n] == '/' && xp.item_text[n + 1] == '\0'));
}
