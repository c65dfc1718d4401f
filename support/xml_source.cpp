// Where the XML reader takes its characters from: a stdio stream or a text in memory, byte by byte.
#include "support/xml.h"

#include <cstring>
#include <utility>

void TEXT_SOURCE::note_char(int c)
{
    last_column_ = column_;
    if (c == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
}

int TEXT_SOURCE::read_char()
{
    if (stream_) {
        if (ended_) return EOF;
        int c = std::fgetc(stream_);
        // A NUL byte ends the input for good, as the end of the file does.
        if (c == 0) {
            ended_ = true;
            return EOF;
        }
        if (c != EOF) note_char(c);
        return c;
    }
    if (!text_ || *text_ == '\0') return EOF;
    int c = static_cast<unsigned char>(*text_++);
    note_char(c);
    return c;
}

bool TEXT_SOURCE::skip_byte_order_mark()
{
    if (!stream_) return false;
    const long start = std::ftell(stream_);
    if (start < 0) return false;
    unsigned char head[3] = {0, 0, 0};
    const size_t got = std::fread(head, 1, sizeof head, stream_);
    if (got == sizeof head && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return true;
    std::clearerr(stream_);
    if (std::fseek(stream_, start, SEEK_SET) != 0) return false;
    return false;
}

void TEXT_SOURCE::unread_char(int c)
{
    if (c == EOF) return;
    if (c == '\n') --line_;
    column_ = last_column_;
    if (stream_) {
        std::ungetc(c, stream_);
    } else if (text_) {
        --text_;
    }
}

char* TEXT_SOURCE::read_line(char* buf, int len)
{
    if (!buf || len <= 0) return nullptr;
    if (stream_) {
        if (ended_) return nullptr;
        return std::fgets(buf, len, stream_);
    }
    if (!text_) return nullptr;
    const char* end = std::strchr(text_, '\n');
    if (!end) return nullptr;
    size_t line = static_cast<size_t>(end - text_) + 1;
    size_t n = line < static_cast<size_t>(len) - 1 ? line : static_cast<size_t>(len) - 1;
    std::memcpy(buf, text_, n);
    buf[n] = '\0';
    text_ = end + 1;
    return buf;
}

void XML_FINDINGS::add(XML_FINDING finding)
{
    ++counts_[static_cast<int>(finding.severity)];
    // A quiet finding is there for its run-time line alone: it takes no room of its kind, and is not counted
    // among the findings left out, which are shown ones.
    const bool quiet = finding.severity == FINDING_SEVERITY::QUIET;
    long long& of_kind = kept_[finding.kind];
    bool keep = !quiet && of_kind < KEPT_PER_KIND;
    if (!finding.log.empty() && finding.log_kind) {
        long long& of_log = kept_logs_[finding.log_kind];
        if (of_log < KEPT_PER_KIND) {
            keep = true;
            ++of_log;
        } else {
            // Kept for its kind, the finding no longer carries its line: that line is counted instead.
            ++dropped_logs_[finding.log_kind];
            finding.log.clear();
        }
    }
    if (!keep) {
        if (!quiet) ++dropped_[finding.kind];
        return;
    }
    if (!quiet) ++of_kind;
    list_.push_back(std::move(finding));
}
