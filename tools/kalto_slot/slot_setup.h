// Preparing the slot directory: the folder itself, the job's files and "init_data.xml".
#pragma once
#include <string>
#include <vector>

// Creates the slot (or a fresh one when `dir` is empty) and copies `copies` into it. The slot's absolute path in
// `out`; false with a message in `error`.
bool make_slot(const std::string& dir, const std::vector<std::string>& copies, std::string& out, std::string& error);

// The text of "init_data.xml": the template (or a minimal document) with comm_obj_name and client_pid set.
std::string init_data_text(const std::string& template_text, const std::string& comm_name, int client_pid);

// Reads a whole file; false when it cannot be read.
bool read_whole_file(const std::string& path, std::string& out);
// Writes a whole file; false when it cannot be written.
bool write_whole_file(const std::string& path, const std::string& text);
