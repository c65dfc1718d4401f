// Fuzzes the searches of a text in memory and the reference decoder: the first line is the tag or name sought,
// the rest the text searched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string key = split == std::string::npos ? "wss" : input.substr(0, split);
    std::string text = split == std::string::npos ? input : input.substr(split + 1);
    const char* buf = text.c_str();
    std::string tag = "<" + std::string(key.c_str()) + ">";

    int len = size > 0 ? 1 + data[0] % 48 : 1;
    char out[48];
    find_text_value(buf, tag.c_str(), out, len);
    std::string s;
    find_string_value(buf, tag.c_str(), s);
    int i = 0;
    find_int_value(buf, tag.c_str(), i);
    double d = 0;
    find_double_value(buf, tag.c_str(), d);
    bool b = false;
    find_bool_value(buf, key.c_str(), b);
    find_attribute_value(buf, key.c_str(), out, len);
    is_empty_element(buf, key.c_str());

    std::string copy = text;
    decode_entities(&copy[0]);
    if (std::strlen(copy.c_str()) > std::strlen(text.c_str())) __builtin_trap();  // decoding never lengthens
    return 0;
}
