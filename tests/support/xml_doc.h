// A document for the tests of the readers, read from a file (the way every reader of the system reads) or from
// memory, and a one-line rendering of the items a reader hands out.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "scratch.h"
#include "support/xml.h"

namespace xml_testing {

class DOC {
public:
    explicit DOC(const std::string& bytes, bool from_file = false) : text_(bytes), reader(source_)
    {
        if (from_file) {
            scratch_ = std::make_unique<testing_support::SCRATCH_DIR>();
            std::string path = scratch_->file("doc.xml");
            testing_support::write_file(path, bytes);
            stream_ = std::fopen(path.c_str(), "rb");
            source_.use_file(stream_);
        } else {
            source_ = TEXT_SOURCE(text_.c_str());
        }
    }
    ~DOC()
    {
        if (stream_) std::fclose(stream_);
    }
    DOC(const DOC&) = delete;
    DOC& operator=(const DOC&) = delete;

    FILE* stream() const { return stream_; }

private:
    std::unique_ptr<testing_support::SCRATCH_DIR> scratch_;
    std::string text_;
    FILE* stream_ = nullptr;
    TEXT_SOURCE source_;

public:
    XML_READER reader;
};

// The next item as "<name>" for a tag or "[text]" for a text, "END" when read_item gave XML_STOP.
inline std::string next_item(XML_READER& reader)
{
    if (reader.read_item() == XML_STOP) return "END";
    return reader.item_is_tag ? "<" + std::string(reader.item_text) + ">" : "[" + std::string(reader.item_text) + "]";
}

// The name of the next tag, passing over texts; "" at the end.
inline std::string next_tag(XML_READER& reader)
{
    while (reader.read_item() == XML_ITEM) {
        if (reader.item_is_tag) return reader.item_text;
    }
    return "";
}

// Every item up to the end, separated by " ".
inline std::string all_items(XML_READER& reader)
{
    std::string all;
    for (int guard = 0; guard < 1000; ++guard) {
        std::string item = next_item(reader);
        all += all.empty() ? item : " " + item;
        if (item == "END") break;
    }
    return all;
}

}  // namespace xml_testing
