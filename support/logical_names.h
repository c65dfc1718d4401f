// Logical file names: a soft-link file in the slot tells where the physical file behind a name lies.
#pragma once
#include <cstddef>
#include <string>

// The physical name behind a logical file name: the name in the file's "<soft_link>" first line, or the name
// itself when there is no such file or line. 0, or E_NULL_POINTER when `logical` is null.
int resolve_logical_name(const char* logical, char* physical, size_t len);
int resolve_logical_name(const char* logical, std::string& physical);
