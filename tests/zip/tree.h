// Test helpers for the archive tests: a directory tree as a map of relative names to contents, and a guard that
// makes a folder the current directory for one test.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "scratch.h"

namespace zip_testing {

// Every file below root as "rel/path" -> bytes, every directory as "rel/path/" -> "".
inline std::map<std::string, std::string> read_tree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory())
            tree[rel + "/"] = "";
        else
            tree[rel] = testing_support::read_file(entry.path().string());
    }
    return tree;
}

class CURRENT_DIR {
public:
    explicit CURRENT_DIR(const std::string& dir) : saved_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~CURRENT_DIR()
    {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
    }
    CURRENT_DIR(const CURRENT_DIR&) = delete;
    CURRENT_DIR& operator=(const CURRENT_DIR&) = delete;

private:
    std::filesystem::path saved_;
};

}  // namespace zip_testing
