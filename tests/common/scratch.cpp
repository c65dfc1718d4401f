// Scratch folders and file utilities for tests, on std::filesystem so they need no OS header.
#include "scratch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace testing_support {

SCRATCH_DIR::SCRATCH_DIR()
{
    // Shared by the whole process, so two folders made at the same clock tick still get different
    // names.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "kalto-test-" << std::hex << rd() << "-" << stamp << "-" << counter++;
        fs::path p = fs::temp_directory_path() / name.str();
        std::error_code ec;
        // False without an error when the name is already taken, so the next attempt tries a new
        // one instead of sharing a folder.
        if (fs::create_directory(p, ec)) {
            // Forward slashes on Windows too, matching the "/" that file() adds.
            path_ = p.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

SCRATCH_DIR::~SCRATCH_DIR()
{
    std::error_code ec;
    // The error code keeps the destructor from throwing; leftovers do not fail the test.
    fs::remove_all(path_, ec);
}

std::string SCRATCH_DIR::file(const std::string& name) const { return path_ + "/" + name; }

FILE_COPY::FILE_COPY(const std::string& from, const std::string& to) : path_(to)
{
    std::error_code ec;
    // Without options an existing target is an error, not overwritten.
    fs::copy_file(from, to, ec);
    EXPECT_FALSE(ec) << from << " to " << to << ": " << ec.message();
}

FILE_COPY::~FILE_COPY()
{
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // remove() also returns false for a missing file, so exists() tells "already gone" from
        // "still held". 100 tries, 50 ms apart, give about 5 s.
        if (fs::remove(path_, ec) || !fs::exists(path_, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
}

void write_file(const std::string& path, const std::string& bytes)
{
    // Binary, or Windows would write "\n" as "\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool file_exists(const std::string& path)
{
    std::error_code ec;
    // A failed query counts as absent instead of throwing.
    return fs::exists(path, ec);
}

}  // namespace testing_support
