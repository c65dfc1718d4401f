// Test helpers: an init data text read through parse_init_data_file from a real file, with what it printed.
#pragma once
#include "client_data/init_data_parse.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace init_data_testing {

struct PARSE_RESULT {
    int retval;
    std::string messages;  // everything written to the standard error during the read
};

// Writes `doc` to a file of a fresh scratch folder and reads it into `record` as the runtime reads the file.
inline PARSE_RESULT parse_doc(const std::string& doc, APP_INIT_DATA& record)
{
    testing_support::SCRATCH_DIR dir;
    std::string path = dir.file("init_data.xml");
    testing_support::write_file(path, doc);
    FILE* file = std::fopen(path.c_str(), "r");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return {-1, ""};
    testing::internal::CaptureStderr();
    int retval = parse_init_data_file(file, record);
    std::string messages = testing::internal::GetCapturedStderr();
    std::fclose(file);
    return {retval, messages};
}

inline std::string fixture_path(const char* name) { return std::string(KALTO_FIXTURES) + "/" + name; }

}  // namespace init_data_testing
