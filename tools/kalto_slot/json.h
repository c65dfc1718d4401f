// The pieces of JSON that kalto_slot writes: its status log (report.h) and the checker's document (check.h).
#pragma once
#include <string>
#include <vector>

// `text` as a JSON string literal, quotes included; a byte that is no part of a UTF-8 character becomes U+FFFD.
std::string json_string(const std::string& text);
// A number as "%g" writes it, or null for an infinity or NaN, which JSON cannot write.
std::string json_number(double v);
// The texts as a JSON array of strings.
std::string json_list(const std::vector<std::string>& items);
