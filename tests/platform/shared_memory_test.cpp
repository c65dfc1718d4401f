// Named segments on both backends: what one mapping writes another sees, the lookup order of the two namespaces,
// and the failures.
#include "platform/shared_memory.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Creates named segments and attaches to them by name within one process, comparing the two views
// byte by byte. Every name is built here from the process id and a millisecond clock, so that
// segments of other runs are not picked up by mistake. The tests run in a fixture that changes the
// current directory, which is state of the whole process and is put back after each test.
std::string unique_name(const char* what)
{
    return std::string("kalto_test_") + what + "_" + std::to_string(platform::current_process_id()) + "_" +
        std::to_string(platform::monotonic_milliseconds());
}

// Runs the case inside a scratch folder, since the POSIX fallback is a file in the current directory.
class SharedMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
    }
    // Must happen before the members are destroyed: scratch_ goes after this call, and Windows
    // cannot remove a folder that is the current directory.
    void TearDown() override { std::filesystem::current_path(old_); }
    testing_support::SCRATCH_DIR scratch_;
    std::filesystem::path old_;
};

TEST_F(SharedMemory, AttachSeesWhatTheCreatorWroteInEitherNamespace)
{
    for (platform::SHM_NAMESPACE space : {platform::SHM_NAMESPACE::PRIMARY, platform::SHM_NAMESPACE::FALLBACK}) {
        const bool fallback = space == platform::SHM_NAMESPACE::FALLBACK;
        SCOPED_TRACE(fallback ? "fallback namespace" : "primary namespace");
        std::string name = unique_name("both");
        void* created = nullptr;
        platform::OWNED_SEGMENT owner(platform::shm_create(name.c_str(), 8192, space, &created));
        if (!owner.valid() && !fallback) GTEST_SKIP() << "the primary namespace needs a privilege this account lacks";
        ASSERT_TRUE(owner.valid());
        static_cast<char*>(created)[0] = 0;
        for (size_t i = 1; i < 8192; ++i) ASSERT_EQ(static_cast<char*>(created)[i], 0) << "a new segment is zeroed";
        strcpy(static_cast<char*>(created) + 4097, "<heartbeat/>");

        void* seen = nullptr;
        size_t size = 0;
        platform::OWNED_SEGMENT user(platform::shm_attach(name.c_str(), &seen, &size));
        ASSERT_TRUE(user.valid());
        EXPECT_GE(size, 8192u);
        EXPECT_STREQ(static_cast<char*>(seen) + 4097, "<heartbeat/>");
        static_cast<char*>(seen)[5121] = 'x';
        EXPECT_EQ(static_cast<char*>(created)[5121], 'x') << "both views are the same memory";
    }
}

// A client whose segment is a file of the slot leaves no such file behind, also after it has moved elsewhere.
TEST_F(SharedMemory, CreatorRemovesItsFallbackFileWhereItMadeIt)
{
    std::string name = unique_name("file");
    void* created = nullptr;
    platform::SHARED_MEMORY* segment =
        platform::shm_create(name.c_str(), 8192, platform::SHM_NAMESPACE::FALLBACK, &created);
    ASSERT_NE(segment, nullptr);
    const std::filesystem::path made = std::filesystem::current_path() / name;
    const bool is_file = std::filesystem::exists(made);
    std::filesystem::current_path(old_);
    platform::shm_close(segment);
    if (!is_file) GTEST_SKIP() << "this platform's fallback segment is no file";
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
}

TEST_F(SharedMemory, PrimaryNamespaceIsTriedFirst)
{
    std::string name = unique_name("order");
    void* primary = nullptr;
    void* fallback = nullptr;
    platform::OWNED_SEGMENT a(platform::shm_create(name.c_str(), 8192, platform::SHM_NAMESPACE::PRIMARY, &primary));
    if (!a.valid()) GTEST_SKIP() << "the primary namespace needs a privilege this account lacks";
    platform::OWNED_SEGMENT b(platform::shm_create(name.c_str(), 8192, platform::SHM_NAMESPACE::FALLBACK, &fallback));
    ASSERT_TRUE(b.valid());
    strcpy(static_cast<char*>(fallback), "fallback");
    strcpy(static_cast<char*>(primary), "primary");
    if (strcmp(static_cast<char*>(fallback), "primary") == 0)
        GTEST_SKIP() << "the two namespaces name one object on this system";
    void* seen = nullptr;
    platform::OWNED_SEGMENT user(platform::shm_attach(name.c_str(), &seen, nullptr));
    ASSERT_TRUE(user.valid());
    EXPECT_STREQ(static_cast<char*>(seen), "primary");
}

TEST_F(SharedMemory, MissingSegmentGivesNullAndLeavesBaseAlone)
{
    // Pointing the variable at itself gives a value that is neither null nor a possible segment,
    // so any write by the failed call would show.
    void* base = &base;
    EXPECT_EQ(platform::shm_attach(unique_name("missing").c_str(), &base, nullptr), nullptr);
    EXPECT_EQ(base, &base);
}

// The owner may cut the segment short at any moment, also between a user's size check and its access: that access
// must not end the user (SIGBUS on POSIX), and the next check reports the cut once. Both the file and the
// shared-memory object, each past its first page too.
TEST_F(SharedMemory, AnAccessAfterTheOwnerCutTheSegmentIsHarmlessAndTheCutReportedOnce)
{
    for (platform::SHM_NAMESPACE space : {platform::SHM_NAMESPACE::PRIMARY, platform::SHM_NAMESPACE::FALLBACK}) {
        const bool fallback = space == platform::SHM_NAMESPACE::FALLBACK;
        for (size_t offset : {size_t{10}, size_t{5000}}) {
            SCOPED_TRACE(std::string(fallback ? "fallback namespace" : "primary namespace") + ", offset " +
                         std::to_string(offset));
            std::string name = unique_name("cut");
            void* created = nullptr;
            platform::OWNED_SEGMENT owner(platform::shm_create(name.c_str(), 8192, space, &created));
            ASSERT_TRUE(owner.valid());
            void* seen = nullptr;
            platform::OWNED_SEGMENT user(platform::shm_attach(name.c_str(), &seen, nullptr));
            ASSERT_TRUE(user.valid());
            static_cast<char*>(created)[offset] = 7;
            volatile char* view = static_cast<volatile char*>(seen);
            ASSERT_EQ(view[offset], 7);
            ASSERT_EQ(platform::shm_check(user.get()), platform::SHM_INTACT);
            if (!platform::shm_truncate(owner.get(), 0)) GTEST_SKIP() << "a segment cannot be cut short here";
            // Right after a check that found it whole, as a cut between the two finds it.
            EXPECT_EQ(view[offset], 0);
            view[offset + 1] = 1;
            EXPECT_EQ(view[offset + 1], 1);
            EXPECT_EQ(platform::shm_check(user.get()), platform::SHM_CUT_NOW);
            EXPECT_EQ(platform::shm_check(user.get()), platform::SHM_CUT_BEFORE);
        }
    }
}

}  // namespace
