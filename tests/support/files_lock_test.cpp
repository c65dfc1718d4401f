// A lock or open file held by a second process: our lock fails with the platform's error number, and the retrying
// helpers ride out the conflict once the holder goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "scratch.h"
#include "support/file_helpers.h"

using testing_support::file_exists;
using testing_support::SCRATCH_DIR;

namespace {

// Runs kalto_lock_holder on `path` for `seconds` and waits until it holds the lock.
class LOCK_HOLDER {
public:
    // The helper creates the ready file only after its lock call succeeded, so seeing that file
    // proves the lock is held. The name is fixed within `dir`: a second holder in the same
    // directory would find the first one's file and stop waiting too early.
    LOCK_HOLDER(const SCRATCH_DIR& dir, const std::string& path, double seconds)
    {
        std::string ready = dir.file("ready");
        std::string program =
            std::string(KALTO_BIN_DIR) + "/kalto_lock_holder" + platform::process_capabilities().program_suffix;
        // The quotes keep a path with spaces as one argument. The order is the helper's own: path,
        // seconds, ready file.
        std::string command = "\"" + program + "\" \"" + path + "\" " + std::to_string(seconds) + " \"" + ready + "\"";
        platform::PROCESS_SPEC spec;
        spec.program = program.c_str();
        spec.command_line = command.c_str();
        spec.inherit_streams = true;
        spec.idle_priority = false;
        started_ = platform::create_process(spec, info_) == 0;
        // At most 200 polls of 50 ms, about ten seconds; a helper that did not start is not waited
        // for.
        for (int i = 0; started_ && i < 200 && !file_exists(ready); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Stays false when the helper could not take the lock, as it then exits without creating
        // the ready file.
        held_ = file_exists(ready);
    }
    // Waits for the helper to end by itself, so leaving the scope can block for the rest of
    // `seconds`. Declared after the SCRATCH_DIR, a holder is destroyed first, before the directory
    // object.
    ~LOCK_HOLDER()
    {
        if (!started_) return;
        int code = 0;
        platform::wait_process_exit(info_.handle.get(), 30, code);
    }
    bool held() const { return held_; }

private:
    platform::PROCESS_INFO info_;
    bool started_ = false;
    bool held_ = false;
};

TEST(LockedFileAcrossProcesses, SecondHolderFailsWithThePlatformError)
{
    SCRATCH_DIR dir;
    std::string path = dir.file("kalto_lockfile");
    // The three seconds must outlast the single lock attempt below.
    LOCK_HOLDER holder(dir, path, 3);
    ASSERT_TRUE(holder.held());

    LOCKED_FILE lock;
    int e = lock.lock(path.c_str());
#ifdef _WIN32
    EXPECT_EQ(e, 32) << "the sharing violation";
#else
    EXPECT_TRUE(e == 11 || e == 13) << "EAGAIN or EACCES from the record lock, got " << e;
#endif
    EXPECT_FALSE(lock.locked);
}

TEST(LockedFileAcrossProcesses, LockIsFreeOnceTheHolderEnds)
{
    SCRATCH_DIR dir;
    std::string path = dir.file("kalto_lockfile");
    {
        // The inner scope makes the destructor wait for the helper's end before the lock is tried.
        LOCK_HOLDER holder(dir, path, 0.2);
        ASSERT_TRUE(holder.held());
    }
    EXPECT_TRUE(file_exists(path)) << "a holder that dies leaves its file behind";
    LOCKED_FILE lock;
    EXPECT_EQ(lock.lock(path.c_str()), 0);
    EXPECT_EQ(lock.unlock(path.c_str()), 0);
}

TEST(RetriesAcrossProcesses, DeleteWaitsForTheHolderOfAnOpenFile)
{
    if (!platform::file_capabilities().open_files_block_delete)
        GTEST_SKIP() << "an open file blocks deleting only on Windows; the retries are shown with a failing rename";
    SCRATCH_DIR dir;
    std::string path = dir.file("held.txt");
    LOCK_HOLDER holder(dir, path, 2);
    ASSERT_TRUE(holder.held());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kalto_delete_file(path.c_str()), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(file_exists(path));
    // The helper's two seconds began up to about one 50 ms poll before `start`, so roughly 1.9
    // remain; the bound of 1.0 leaves room for delays.
    EXPECT_GT(waited, 1.0) << "deleted while the holder still had it open";
}

}  // namespace
