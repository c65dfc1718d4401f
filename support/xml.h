// The forgiving pull reader that reads every XML file and message of the system, and the helpers that search an
// XML text held in memory. Not a validating parser: it hands out one item (a tag or a run of text) at a time and
// leaves nesting to its caller. A reader never moves backwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Where a reader takes its characters from: an open stream (not owned), or a NUL-terminated text in memory.
class TEXT_SOURCE {
public:
    TEXT_SOURCE() = default;
    explicit TEXT_SOURCE(const char* text) : text_(text) {}
    void use_file(FILE* stream) { stream_ = stream; }
    // Before anything is read from a file: passes over a UTF-8 byte-order mark at its start (as editors on Windows
    // write one), so that the document begins where its author sees it begin. True when there was one. A stream
    // that cannot be positioned (a pipe) is left as it is.
    bool skip_byte_order_mark();

    // The next byte, or EOF at the end of input; a NUL byte is the end of input too.
    int read_char();
    // Puts back the character just read (the tokenizer returns the '<' that ends a text).
    void unread_char(int c);
    // One line like fgets; from memory, a last line without a line feed is not returned. Null at the end.
    char* read_line(char* buf, int len);

    // Where the last character read stands: line from 1, column (in bytes) from 1; column 0 before the first
    // character of a line. read_line does not count.
    int line() const { return line_; }
    int column() const { return column_; }
    // Keeps the place of the last character read as the start of an item, for mark_line and mark_column.
    void mark()
    {
        mark_line_ = line_;
        mark_column_ = column_;
    }
    int mark_line() const { return mark_line_; }
    int mark_column() const { return mark_column_; }
    // True once a NUL byte of a stream has ended the input.
    bool ended_at_nul() const { return ended_; }

private:
    FILE* stream_ = nullptr;
    const char* text_ = nullptr;
    bool ended_ = false;  // a NUL byte was read from the stream: everything after it stays unread
    int line_ = 1;
    int column_ = 0;
    int last_column_ = 0;  // the column before the last character, for unread_char
    int mark_line_ = 0;
    int mark_column_ = 0;
    void note_char(int c);
};

// How much a finding weighs.
enum class FINDING_SEVERITY {
    ERROR,    // the document cannot be read, or run, as it is written
    WARNING,  // it is read, but not as its author meant
    QUIET,    // a run-time message only: an earlier finding has already said what is wrong
};

// One thing a reader found wrong, at the place where it shows. Finding something never changes what is read.
struct XML_FINDING {
    FINDING_SEVERITY severity = FINDING_SEVERITY::WARNING;
    int line = 0;         // of the item where the fault shows, from 1; 0: no place in the text
    int column = 0;       // from 1, in bytes
    std::string element;  // the names of the elements around the place as written, outermost first, '/' apart
    std::string kind;     // one lower-case word (hyphens allowed) naming the kind of fault; repeats count by it
    std::string text;     // what is wrong and what to do about it
    std::string log;      // the line the reading program prints for it as it always has, without the log
                          // prefix and the line feed; empty: none
    const char* log_kind = nullptr;  // the head that all lines of this kind of message share
    bool log_raw = false;            // printed without the log prefix
};

// The findings of one reading, in the order they were made. Of each kind only the first KEPT_PER_KIND are kept,
// and of each kind of run-time message as many more as it takes to keep its first KEPT_PER_KIND lines; the rest
// are counted, so that a document of a million faults costs no more memory than one of a hundred.
class XML_FINDINGS {
public:
    static constexpr int KEPT_PER_KIND = 100;

    void add(XML_FINDING finding);
    const std::vector<XML_FINDING>& list() const { return list_; }
    // Findings that were not kept, by kind, and run-time lines that were not kept, by their log_kind.
    const std::map<std::string, long long>& dropped() const { return dropped_; }
    const std::map<std::string, long long>& dropped_logs() const { return dropped_logs_; }
    // Whether a finding of this kind would still be kept for its own kind: one that would not need no words
    // that are costly to find.
    bool keeps(const std::string& kind) const
    {
        auto at = kept_.find(kind);
        return at == kept_.end() || at->second < KEPT_PER_KIND;
    }
    // True when a finding of this severity has been made (kept or not).
    bool any(FINDING_SEVERITY severity) const { return counts_[static_cast<int>(severity)] > 0; }

private:
    std::vector<XML_FINDING> list_;
    std::map<std::string, long long> kept_;
    std::map<std::string, long long> kept_logs_;
    std::map<std::string, long long> dropped_;
    std::map<std::string, long long> dropped_logs_;
    long long counts_[3] = {0, 0, 0};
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

    // Set, the reader follows the nesting of the elements and adds what is not well formed (an end tag that
    // closes another element, an element the input ends in, a wrong root, an empty document) and every value
    // that a match could not take, with the reason. What is read stays exactly what it is without them.
    XML_FINDINGS* findings = nullptr;

    // The place of the last item read (line and column of its first character) and the path of elements it
    // stands in: for a start tag or a self-closing element its own path, for an end tag the element it closed.
    int item_line() const { return item_line_; }
    int item_column() const { return item_column_; }
    std::string item_path() const;
    // The place of the last start tag or self-closing element read: after a match, its element's own.
    int tag_line() const { return tag_line_; }
    int tag_column() const { return tag_column_; }
    // The place of the value of the element a match just read: its text, or its end tag when it has none (the
    // start tag itself for a self-closing element).
    int value_line() const { return value_line_; }
    int value_column() const { return value_column_; }
    // Adds a finding at the last item read (nothing without `findings`).
    void add_finding(XML_FINDING finding) const;
    // Whether a finding of this kind would be kept for its own kind (false without `findings`).
    bool keeps_finding(const std::string& kind) const { return findings && findings->keeps(kind); }

private:
    // One element whose start tag has been read and whose end tag has not.
    struct OPEN_ELEMENT {
        std::string name;
        int line;
        int column;
    };

    TEXT_SOURCE& source_;
    char last_start_tag_[64] = "";    // names a dropped text in the report of an over-long item
    std::vector<OPEN_ELEMENT> open_;  // kept only with findings, at most OPEN_KEPT deep
    long long open_beyond_ = 0;       // elements open deeper than that, counted only
    int item_line_ = 0;
    int item_column_ = 0;
    int tag_line_ = 0;
    int tag_column_ = 0;
    int value_line_ = 0;
    int value_column_ = 0;
    size_t item_depth_ = 0;   // how many of open_ the last item's path takes
    std::string item_extra_;  // a last name of the path that open_ no longer (or never) holds
    bool end_reported_ = false;
    bool root_closed_ = false;  // the element that held the others has ended: the document is complete

    // One tokenizer step (a kind of xml_detail's), with the place and the nesting noted when findings are kept.
    int next(char* buf, int len, char* attr_buf, int attr_len, int* cut = nullptr);
    void note_item(int kind, const char* text);
    void note_end_tag(const char* name);
    void note_value_place()
    {
        value_line_ = item_line_;
        value_column_ = item_column_;
    }
    // An error of the document's structure at the last item read: the finding's kind and its text.
    void add_error(const char* kind, std::string text) const;
    // A value that the match `name` could not take: the finding's kind, `value` as read (may be empty), `why` in
    // words.
    void note_match_failure(const char* kind, const char* name, const std::string& value, const char* why);
    friend struct XML_READER_STEPS;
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
