// The forgiving pull reader that reads every XML file and message of the system, and the helpers that search an
// XML text held in memory. Not a validating parser: it hands out one item (a tag or a run of text) at a time and
// leaves nesting to its caller. A reader never moves backwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Where a reader takes its characters from: an open stream (not owned), or a NUL-terminated text in memory.
class TEXT_SOURCE {
public:
    TEXT_SOURCE() = default;
    explicit TEXT_SOURCE(const char* text) : text_(text) {}
    void use_file(FILE* stream) { stream_ = stream; }

    // The next byte, or EOF at the end of input; a NUL byte is the end of input too.
    int read_char();
    // Puts back the character just read (the tokenizer returns the '<' that ends a text).
    void unread_char(int c);
    // One line like fgets; from memory, a last line without a line feed is not returned. Null at the end.
    char* read_line(char* buf, int len);

    // Called with the number of each new line as read_char enters it (the first line is 1), for every source while
    // it is set. The job checker sets it to tell which line of job.xml each message of the reading belongs to.
    static void (*line_watch)(int line);

private:
    FILE* stream_ = nullptr;
    const char* text_ = nullptr;
    bool ended_ = false;  // a NUL byte was read from the stream: everything after it stays unread
    int line_ = 1;        // the line read_char is in, for line_watch
    void note_char(int c);
};

// What read_item gives.
enum XML_READ {
    XML_ITEM,  // an item was read
    XML_STOP,  // end of input, or an over-long item (see on_overlong): stop reading
};

class XML_READER {
public:
    explicit XML_READER(TEXT_SOURCE& source) : source_(source) {}

    char item_text[4096] = {};  // the last item: a tag without its angle brackets, or a run of text
    bool item_is_tag = false;   // true when the last item was a tag

    // Unset, an item too long for its buffer stops the reading (read_item gives XML_STOP, a match gives false), as
    // always. Set, such an item is passed over whole and the reading goes on: a match whose value is too long
    // skips its element through the end tag and gives false; read_item drops an over-long text, CDATA section or
    // tag and reads the next item. Either way this is called once, with the element's name: the match's own, or
    // for what read_item dropped the last start tag read before it (`is_tag` tells a dropped tag, whose own text
    // is not shown: it could be a value written as a tag). Never with a value.
    void (*on_overlong)(const char* element, bool is_tag, void* context) = nullptr;
    void* overlong_context = nullptr;

    // Reads the next item into item_text (cut to 246 characters). With an attribute buffer, the tag's attribute
    // text lands there (at most attr_len - 1 bytes).
    [[nodiscard]] XML_READ read_item(char* attr_buf = nullptr, int attr_len = 0);
    // The same into the caller's buffer of len bytes, without the cut to 246.
    [[nodiscard]] XML_READ read_item_into(char* buf, int len, bool& tag_flag, char* attr_buf = nullptr,
                                          int attr_len = 0);
    // Reads the first tag of a document, passing over an XML declaration; true when it is `name`.
    bool expect_root(const char* name);

    // The match operations look at item_text right after read_item returned a tag. When the tag is not theirs they
    // read nothing and return false; when they return true the element has been read through its end tag; when the
    // element is malformed they return false with the output unchanged (what they read stays consumed).
    bool match_text(const char* name, char* out, int len);
    bool match_string(const char* name, std::string& out);
    bool match_int(const char* name, int& out);
    bool match_double(const char* name, double& out);
    bool match_uint64(const char* name, uint64_t& out);
    bool match_bool(const char* name, bool& out);

    // Passes over the rest of the element whose start tag `tag` was just read; with `verbose` it first prints
    // "Unrecognized XML tag '<%s>' in %s; skipping\n" naming `where`.
    void skip_element(const char* tag, bool verbose, const char* where);

    // Passes the rest of the element `name` whose value was too long and reports it; see on_overlong.
    void skip_overlong(const char* name);

private:
    TEXT_SOURCE& source_;
    char last_start_tag_[64] = "";  // names a dropped text in the report of an over-long item
};

// True when `text` ends in '/' and, without it, equals `name` (the self-closing form of an element).
bool is_empty_element(const char* text, const char* name);
// Decodes &lt; &gt; &quot; &apos; &amp; and &#N; in place, in one pass from left to right.
void decode_entities(char* text);

// Searches of a NUL-terminated text in memory; `tag` is a whole start tag such as "<wss>", `name` a bare name.
bool find_text_value(const char* buf, const char* tag, char* out, int len);
bool find_string_value(const char* buf, const char* tag, std::string& out);
bool find_int_value(const char* buf, const char* tag, int& out);
bool find_double_value(const char* buf, const char* tag, double& out);
bool find_bool_value(const char* buf, const char* name, bool& out);
void find_attribute_value(const char* buf, const char* name, char* out, int len);

// Copies the element whose start tag was just read from `stream`, through its end tag, into a heap text that the
// caller frees. 0, E_XML_SYNTAX (the stream ended first), E_MALLOC_FAILED or E_NULL_POINTER; `out` unchanged on
// failure. The end tag must stand whole in one 256-byte piece of a line; the rest of its line is dropped.
int dup_element(FILE* stream, const char* name, char** out);
// Grows a heap text (or a null one) to exactly hold `tail` too. 0, E_MALLOC_FAILED (text unchanged) or
// E_NULL_POINTER.
int append_heap_text(char** text, const char* tail);
