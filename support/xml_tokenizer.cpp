// One tokenizer step of the XML reader: tags, texts, CDATA sections and comments, read a character at a time into
// fixed buffers whose every length is checked.
#include "support/xml_tokenizer.h"

#include <cstring>

#include "support/text.h"

namespace xml_detail {
namespace {

// Passes over a comment whose "!--" was just read, up to and including its "-->".
ITEM_KIND skip_comment(TEXT_SOURCE& source)
{
    // Only the last three characters can complete a "-->", so they are all the window that is needed.
    char last[2] = {0, 0};
    for (;;) {
        int c = source.read_char();
        if (c == EOF) return ITEM_EOF;
        if (c == '>' && last[0] == '-' && last[1] == '-') return ITEM_SKIPPED;
        last[0] = last[1];
        last[1] = static_cast<char>(c);
    }
}

// Reads the content of a CDATA section over buf: it fits when it and its "]]>" take at most len - 1 characters.
// A longer section is still read through its "]]>" (the last two characters read are enough to see it), so that
// whatever follows it can be read, and gives ITEM_OVERFLOW.
ITEM_KIND read_cdata(TEXT_SOURCE& source, char* buf, int len)
{
    long long taken = 0;  // characters read, the "]]" of the end included
    int stored = 0;
    char last[2] = {0, 0};
    buf[0] = '\0';
    for (;;) {
        int c = source.read_char();
        if (c == EOF) return ITEM_EOF;
        if (c == '>' && last[0] == ']' && last[1] == ']') {
            // The content must leave room for its "]]>" too, as it always had to.
            const long long content = taken - 2;
            if (content > stored || content + 3 > len - 1) return ITEM_OVERFLOW;
            buf[content] = '\0';
            return ITEM_CDATA;
        }
        last[0] = last[1];
        last[1] = static_cast<char>(c);
        ++taken;
        if (stored < len - 1) {
            buf[stored++] = static_cast<char>(c);
            buf[stored] = '\0';
        }
    }
}

// Reads the rest of a text whose first character is already stored just before buf; buf has len bytes.
ITEM_KIND read_text(TEXT_SOURCE& source, char* buf, int len)
{
    int room = len;
    int stored = 0;
    for (;;) {
        int c = source.read_char();
        if (c == EOF) {
            buf[stored] = '\0';
            return ITEM_EOF;
        }
        if (c == '<') {
            source.unread_char(c);
            buf[stored] = '\0';
            return ITEM_TEXT;
        }
        if (--room <= 0) {
            buf[stored] = '\0';
            return ITEM_OVERFLOW;
        }
        buf[stored++] = static_cast<char>(c);
    }
}

}  // namespace

int skip_space(TEXT_SOURCE& source)
{
    for (;;) {
        int c = source.read_char();
        if (c == EOF || !is_space_byte(static_cast<unsigned char>(c))) return c;
    }
}

ITEM_KIND read_tag(TEXT_SOURCE& source, char* buf, int len, char* attr_buf, int attr_len, bool* cdata)
{
    bool blank_seen = false;
    int taken = 0;  // counted only as far as the longest prefix that is tested
    int stored = 0;
    int attr_stored = 0;
    if (attr_buf && attr_len > 0) attr_buf[0] = '\0';
    for (;;) {
        int c = source.read_char();
        if (c == EOF) {
            buf[stored] = '\0';
            return ITEM_EOF;
        }
        if (c == '>') {
            buf[stored] = '\0';
            return ITEM_TAG;
        }
        // The first blank ends the name and is kept nowhere; '/' belongs to the tag text wherever it stands.
        enum { KEEP_NOWHERE, TAG_CHAR, ATTR_CHAR } where = ATTR_CHAR;
        if (is_space_byte(static_cast<unsigned char>(c))) {
            if (!blank_seen) where = KEEP_NOWHERE;
            blank_seen = true;
        } else if (c == '/' || !blank_seen) {
            where = TAG_CHAR;
        }
        if (where == TAG_CHAR) {
            if (--len <= 0) {
                buf[stored] = '\0';
                return ITEM_OVERFLOW;
            }
            buf[stored++] = static_cast<char>(c);
        } else if (where == ATTR_CHAR && attr_buf && attr_stored < attr_len - 1) {
            attr_buf[attr_stored++] = static_cast<char>(c);
            attr_buf[attr_stored] = '\0';
        }
        if (taken < 8) {
            ++taken;
            if (taken == 3 && stored >= 3 && std::memcmp(buf, "!--", 3) == 0) return skip_comment(source);
            if (taken == 8 && stored >= 8 && std::memcmp(buf, "![CDATA[", 8) == 0) {
                if (cdata) *cdata = true;
                return read_cdata(source, buf, len);
            }
        }
    }
}

ITEM_KIND next_item(TEXT_SOURCE& source, char* buf, int len, char* attr_buf, int attr_len, ITEM_KIND* cut)
{
    if (len < 2) {
        if (len == 1) buf[0] = '\0';
        return ITEM_OVERFLOW;
    }
    for (;;) {
        int c = skip_space(source);
        if (c == EOF) {
            buf[0] = '\0';
            return ITEM_EOF;
        }
        source.mark();
        if (c != '<') {
            buf[0] = static_cast<char>(c);
            ITEM_KIND kind = read_text(source, buf + 1, len - 1);
            if (kind == ITEM_TEXT) trim_space(buf);
            if (kind == ITEM_OVERFLOW && cut) *cut = ITEM_TEXT;
            return kind;
        }
        bool cdata = false;
        ITEM_KIND kind = read_tag(source, buf, len, attr_buf, attr_len, &cdata);
        if (kind == ITEM_SKIPPED) continue;
        if (kind == ITEM_TAG || kind == ITEM_CDATA) trim_space(buf);
        if (kind == ITEM_OVERFLOW && cut) *cut = cdata ? ITEM_CDATA : ITEM_TAG;
        return kind;
    }
}

void finish_cut_item(TEXT_SOURCE& source, ITEM_KIND cut)
{
    if (cut != ITEM_TEXT && cut != ITEM_TAG) return;
    for (;;) {
        int c = source.read_char();
        if (c == EOF) return;
        if (cut == ITEM_TEXT && c == '<') {
            source.unread_char(c);
            return;
        }
        if (cut == ITEM_TAG && c == '>') return;
    }
}

}  // namespace xml_detail
