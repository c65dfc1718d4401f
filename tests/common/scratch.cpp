// Scratch folders and file utilities for tests, on std::filesystem and the platform's file calls so they need no
// OS header. Every path is UTF-8, as the program's own are.
#include "scratch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace testing_support {

SCRATCH_DIR::SCRATCH_DIR()
{
    // Tells apart folders made in one process, also from several threads; the random number and
    // the clock do so between processes.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "kalto-test-" << std::hex << rd() << "-" << stamp << "-" << counter++;
        fs::path p = fs::temp_directory_path() / name.str();
        std::error_code ec;
        // Returns false when the folder already exists, so a taken name leads to another try and
        // the folder removed later is one that this object made.
        if (fs::create_directory(p, ec)) {
            path_ = p.generic_u8string();
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

SCRATCH_DIR::~SCRATCH_DIR()
{
    std::error_code ec;
    // The form with an error code does not throw, which a destructor must not do; a folder that
    // can't be removed is left behind silently.
    fs::remove_all(fs::u8path(path_), ec);
}

std::string SCRATCH_DIR::file(const std::string& name) const { return path_ + "/" + name; }

FILE_COPY::FILE_COPY(const std::string& from, const std::string& to) : path_(to)
{
    std::error_code ec;
    // Without an overwrite option this fails if the target exists, and the test is then marked as
    // failed but goes on.
    fs::copy_file(fs::u8path(from), fs::u8path(to), ec);
    EXPECT_FALSE(ec) << from << " to " << to << ": " << ec.message();
}

FILE_COPY::~FILE_COPY()
{
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // remove also returns false when the file is already gone, hence the second question.
        // Windows refuses to delete a program that is still running, so up to 100 tries, 50 ms
        // apart, allow about 5 seconds.
        if (fs::remove(fs::u8path(path_), ec) || !fs::exists(fs::u8path(path_), ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
}

// A file that can't be opened is passed over without a word.
void write_file(const std::string& path, const std::string& bytes)
{
    FILE* out = platform::fopen_plain(path.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// Binary mode keeps line ends as they are. A file that can't be opened gives the same empty string
// as an empty one; file_exists tells them apart.
std::string read_file(const std::string& path)
{
    std::string all;
    FILE* in = platform::fopen_plain(path.c_str(), "rb");
    if (in == nullptr) return all;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) all.append(chunk, n);
    std::fclose(in);
    return all;
}

bool file_exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::u8path(path), ec);
}

}  // namespace testing_support
