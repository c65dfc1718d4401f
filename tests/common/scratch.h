// Scratch folders and file utilities for tests: each test gets a fresh folder of its own, removed afterwards,
// so tests can run in parallel and under Wine without meeting each other's files.
#pragma once
#include <string>

namespace testing_support {

// A fresh, empty folder under the system's temporary folder; removed with its contents when it goes out of scope.
class SCRATCH_DIR {
public:
    SCRATCH_DIR();
    ~SCRATCH_DIR();
    SCRATCH_DIR(const SCRATCH_DIR&) = delete;
    SCRATCH_DIR& operator=(const SCRATCH_DIR&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// A copy of a file (a program, mostly) under another path, removed again when it goes out of scope; a copy that
// cannot be made or removed fails the test. Wine lets go of a program file a moment after its process has ended,
// so the removal is retried for a few seconds.
class FILE_COPY {
public:
    FILE_COPY(const std::string& from, const std::string& to);
    ~FILE_COPY();
    FILE_COPY(const FILE_COPY&) = delete;
    FILE_COPY& operator=(const FILE_COPY&) = delete;

private:
    std::string path_;
};

// Writes (replacing) a whole file, bytes as given.
void write_file(const std::string& path, const std::string& bytes);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace testing_support
