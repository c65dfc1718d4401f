// What the launch and monitor tests share: each test runs in a scratch folder of its own as the supervisor's
// working directory, with kalto_task as the program of its tasks, and leaves no process behind.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "scratch.h"
#include "supervisor/task.h"
#include "support/process_control.h"

namespace task_testing {

// ".exe" when the test program is a Windows program, so that the task program can be named as a file.
inline std::string program_suffix() { return platform::process_capabilities().program_suffix; }

inline std::string task_program() { return std::string(KALTO_BIN_DIR) + "/kalto_task" + program_suffix(); }

inline void pause_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

class TASK_TEST : public testing::Test {
protected:
    void SetUp() override
    {
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override
    {
        EXPECT_TRUE(end_every_descendant()) << "a process of the test outlived it";
        std::filesystem::current_path(home_);
    }

    // Terminates every descendant of the test program until none is left (a process may start another one
    // meanwhile, and the end of a terminated one takes a moment); false when some were still there after 60 s.
    static bool end_every_descendant()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::vector<uint32_t> left;
            list_descendants(platform::current_process_id(), left);
            if (left.empty()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            terminate_processes(left);
            pause_seconds(0.05);
        }
    }

    // A task running kalto_task with these actions.
    TASK task_with(const std::string& actions)
    {
        TASK task;
        task.application = task_program();
        task.command_line = actions;
        return task;
    }
    // Polls check_exit until the task has ended; false when it did not end within `timeout` seconds. Tasks run at
    // idle priority: beside a busy loop on every core, each second of CPU time they burn can take a minute.
    bool wait_end(TASK& task, int& status, double timeout = 480)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < deadline) {
            if (task.check_exit(status)) return true;
            pause_seconds(0.02);
        }
        return false;
    }
    // Launches and waits; the exit status, or a failure of the test.
    int run(TASK& task, int word_count = 0, char** words = nullptr)
    {
        int rc = task.launch(word_count, words);
        EXPECT_EQ(rc, 0);
        int status = -1000;
        if (rc == 0) {
            EXPECT_TRUE(wait_end(task, status));
        }
        return status;
    }
    std::string text(const std::string& name) const
    {
        std::string all = testing_support::read_file(dir_.file(name));
        std::string out;
        for (char c : all) {
            if (c != '\r') out += c;
        }
        return out;
    }
    void write(const std::string& name, const std::string& bytes) const
    {
        testing_support::write_file(dir_.file(name), bytes);
    }

    testing_support::SCRATCH_DIR dir_;

private:
    std::filesystem::path home_;
};

}  // namespace task_testing
