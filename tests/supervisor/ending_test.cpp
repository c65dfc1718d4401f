// The supervisor's temporary exit: one that cannot leave its marker still ends the job, with the message the job's
// failure gives.
#include <gtest/gtest.h>

#include <filesystem>

#include "scratch.h"
#include "supervisor/ending.h"

namespace fs = std::filesystem;

namespace {

// Each case in a fresh slot that is the current directory.
class TemporaryExit : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = fs::current_path();
        fs::current_path(slot_.path());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }

    testing_support::SCRATCH_DIR slot_;
    fs::path saved_;
};

TEST_F(TemporaryExit, AMarkerThatCannotBeWrittenEndsTheJobWithTheFallback)
{
    // A folder where the marker file would go: the runtime cannot write it.
    fs::create_directory("kalto_temporary_exit");
    EXPECT_EXIT(end_supervisor_later(300, "Not enough disk space to unpack the input archives", 1,
                                     "kalto_unzip() error: %d\n", 50),
                testing::ExitedWithCode(1), "^kalto_unzip\\(\\) error: 50\n$");
}

}  // namespace
