// The memory a packing holds: each entry's buffers go when the entry is written, so packing many small files
// costs a bounded amount above what the process held before, on one thread and on several.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/crash.h"
#include "scratch.h"
#include "zip/kalto_zip.h"

using testing_support::SCRATCH_DIR;
using testing_support::write_file;

namespace {

constexpr int FILE_COUNT = 20000;
constexpr std::uint64_t ALLOWED_GROWTH = 64ull * 1024 * 1024;

std::uint64_t resident_now()
{
    platform::CRASH_PROCESS_STATS stats;
    platform::crash_process_stats(stats);
    return stats.working_set;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

TEST(PackingMemory, ManyFilesStayWithinABoundAboveTheSizeBefore)
{
    // A sanitizer's allocator keeps freed blocks aside for a while, so its resident size says nothing of ours.
    if (SANITIZED) GTEST_SKIP() << "a sanitizer's allocator holds freed memory back";
    SCRATCH_DIR scratch;
    FILE_NAME_LIST files;
    for (int i = 0; i < FILE_COUNT; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out_%05d.dat", i);
        files.push_back(scratch.file(name));
        // Empty files as well as small ones: an empty file still opens a stream and reads once.
        write_file(files.back(), i % 2 ? "" : std::string(1 + i % 300, static_cast<char>('a' + i % 26)));
    }
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const std::string archive = scratch.file("out_" + std::to_string(threads) + ".zip");
        const std::uint64_t before = resident_now();
        // The watch looks at every file: a packing that grows without bound is ended as soon as it passes the
        // bound, instead of filling the machine's memory first.
        std::mutex guard;
        std::uint64_t highest = before;
        ZIP_WATCH watch;
        watch.stop = [&] {
            std::lock_guard<std::mutex> hold(guard);
            const std::uint64_t now = resident_now();
            if (now > highest) highest = now;
            return highest > before + 2 * ALLOWED_GROWTH;
        };
        const int status = kalto_zip_watched(archive, &files, threads, watch);
        const std::uint64_t after = resident_now();
        if (after > highest) highest = after;
        EXPECT_LE(highest - before, ALLOWED_GROWTH) << "resident before " << before << " bytes, highest " << highest;
        ASSERT_EQ(0, status);

        int entries = 0;
        const FILE_NAME_LIST destination{scratch.file("never")};
        EXPECT_EQ(1, kalto_unzip_checked(archive, &destination, [&](const ZIP_ENTRY_LIST& listed) {
                      entries = static_cast<int>(listed.size());
                      return 1;
                  }));
        EXPECT_EQ(FILE_COUNT, entries);
    }
}

}  // namespace
