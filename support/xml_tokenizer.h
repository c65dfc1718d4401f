// The tokenizer under XML_READER: one step hands out a tag, a run of text or a CDATA section, passing over
// comments. Private to support/; callers go through XML_READER.
#pragma once
#include "support/xml.h"

namespace xml_detail {

enum ITEM_KIND {
    ITEM_EOF,       // input ended, or a NUL byte was read
    ITEM_SKIPPED,   // a comment was passed over
    ITEM_CDATA,     // the content of a CDATA section
    ITEM_TAG,       // a tag without its angle brackets
    ITEM_TEXT,      // a run of text before the next '<'
    ITEM_OVERFLOW,  // the item did not fit into the buffer
};

// Reads up to the first character that is not white space and returns it, or EOF.
int skip_space(TEXT_SOURCE& source);
// Reads a tag after its '<' into buf (len bytes); attribute text goes to attr_buf when given, cut to fit.
// *cdata (when given) becomes true when the tag turned out to open a CDATA section.
ITEM_KIND read_tag(TEXT_SOURCE& source, char* buf, int len, char* attr_buf, int attr_len, bool* cdata = nullptr);
// One step: the next tag, text or CDATA content into buf (len bytes), always terminated; comments are passed over.
// On ITEM_OVERFLOW, *cut (when given) says which kind of item did not fit: ITEM_TEXT or ITEM_TAG, whose rest is
// still unread, or ITEM_CDATA, which has been read through its "]]>".
ITEM_KIND next_item(TEXT_SOURCE& source, char* buf, int len, char* attr_buf, int attr_len, ITEM_KIND* cut = nullptr);
// Reads the rest of an item that next_item found too long (`cut` as it reported), so that reading can go on
// after it: a text up to the next '<', a tag through its '>'.
void finish_cut_item(TEXT_SOURCE& source, ITEM_KIND cut);

}  // namespace xml_detail
