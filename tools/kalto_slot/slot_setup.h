// Preparing the slot directory: the folder itself, the job's files and "init_data.xml"; and the client's
// shared-memory segment.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

// Creates the slot (or a fresh one when `dir` is empty) and copies `copies` into it. The slot's absolute path in
// `out`; false with a message in `error`.
bool make_slot(const std::string& dir, const std::vector<std::string>& copies, std::string& out, std::string& error);

// The text of "init_data.xml": the template (or a minimal document) with comm_obj_name and client_pid set.
std::string init_data_text(const std::string& template_text, const std::string& comm_name, int client_pid);

// Creates the client's segment called `name` of `size` bytes in the system's namespace, or in the fallback where
// that is refused (on Windows the global namespace needs a privilege that a user's client lacks); the supervisor
// looks in the same order. The system's namespace comes first also because the file the fallback makes stays in
// the current folder. Null when neither serves.
[[nodiscard]] platform::SHARED_MEMORY* create_client_segment(const std::string& name, size_t size, void** base);

// Reads a whole file; false when it cannot be read.
bool read_whole_file(const std::string& path, std::string& out);
// Writes a whole file; false when it cannot be written.
bool write_whole_file(const std::string& path, const std::string& text);
