// Fuzzes the pull reader the way its callers drive it: the root tag, then items offered to every kind of match
// and to skip_element, from memory and from a stream, with buffer sizes taken from the input, with and without
// findings; what is read must not depend on whether findings are kept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/xml.h"

namespace {

// Reads the whole document; `selector` varies which operation each tag is offered to and the buffer sizes.
void read_document(TEXT_SOURCE& source, FILE* stream, uint8_t selector)
{
    XML_READER reader(source);
    XML_FINDINGS findings;
    if (selector & 0x80) reader.findings = &findings;
    reader.expect_root("job_desc");
    int attr_len = selector % 40;
    char attrs[40];
    for (unsigned count = 0; count < 100000; ++count) {
        if (reader.read_item(attr_len ? attrs : nullptr, attr_len) == XML_STOP) return;
        if (!reader.item_is_tag) continue;
        // Match the tag by its own name (or its self-closing form), so that every match operation reads on.
        char name[256];
        std::snprintf(name, sizeof name, "%s", reader.item_text);
        size_t n = std::strlen(name);
        if (n > 0 && name[n - 1] == '/') name[n - 1] = '\0';
        std::string s;
        int i = 0;
        double d = 0;
        uint64_t u = 0;
        bool b = false;
        char text[64];
        switch ((selector + count) % 10) {
        case 0: reader.match_text(name, text, 1 + static_cast<int>(count % sizeof text)); break;
        case 1: reader.match_string(name, s); break;
        case 2: reader.match_int(name, i); break;
        case 3: reader.match_double(name, d); break;
        case 4: reader.match_uint64(name, u); break;
        case 5: reader.match_bool(name, b); break;
        case 6: reader.skip_element(reader.item_text, false, "fuzz"); break;
        case 7: {
            bool tag = false;
            char small[16];
            (void)reader.read_item_into(small, 1 + static_cast<int>(count % sizeof small), tag);
            break;
        }
        case 8:
            if (stream) {
                char* copy = nullptr;
                if (dup_element(stream, name, &copy) == 0) std::free(copy);
            }
            break;
        default: {
            char line[32];
            source.read_line(line, 1 + static_cast<int>(count % sizeof line));
            break;
        }
        }
    }
}

// Every item up to the end, with its kind, as one text.
std::string all_items(TEXT_SOURCE& source, bool with_findings)
{
    XML_READER reader(source);
    XML_FINDINGS findings;
    if (with_findings) reader.findings = &findings;
    std::string all;
    while (reader.read_item() == XML_ITEM) {
        all += reader.item_is_tag ? '<' : '"';
        all += reader.item_text;
        all += '\0';
    }
    for (const XML_FINDING& f : findings.list())
        if (f.line < 1 || f.column < 0 || f.kind.empty() || f.text.empty()) __builtin_trap();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t selector = size > 0 ? data[0] : 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    TEXT_SOURCE memory(text.c_str());
    read_document(memory, nullptr, selector);

    // The stream sees the bytes after a NUL too, so it must stop at the NUL on its own.
    FILE* stream = fmemopen(const_cast<char*>(text.data()), size == 0 ? 1 : size, "rb");
    if (stream) {
        TEXT_SOURCE source;
        source.use_file(stream);
        read_document(source, stream, selector);
        std::fclose(stream);
    }

    // A document reads the same from memory and from a stream.
    TEXT_SOURCE again(text.c_str());
    std::string from_memory = all_items(again, false);
    TEXT_SOURCE noted(text.c_str());
    if (all_items(noted, true) != from_memory) __builtin_trap();
    stream = fmemopen(const_cast<char*>(text.data()), size == 0 ? 1 : size, "rb");
    if (stream) {
        TEXT_SOURCE source;
        source.use_file(stream);
        if (all_items(source, (selector & 1) != 0) != from_memory) __builtin_trap();
        std::fclose(stream);
    }
    return 0;
}
