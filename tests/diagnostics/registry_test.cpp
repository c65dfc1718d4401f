// The registry values the diagnostics read, set in the registry the way an installer or a user would and removed
// again afterwards; and the debug-message capture that one of them switches on. These tests change values that
// every process of the system reads, so they run one at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/registry.h"
#include "probe_process.h"
#include "scratch.h"

using testing_support::PROBE_PROCESS;
using testing_support::read_file;
using testing_support::SCRATCH_DIR;

namespace {

const char* const setup_key = "SOFTWARE\\Ostrel\\KALTO Setup";
const char* const diagnostics_key = "SOFTWARE\\Ostrel\\KALTO Diagnostics";

bool has_registry() { return platform::registry_available(); }

// One registry value set for the length of a test, removed again at its end whatever the test's outcome.
class REGISTRY_VALUE {
public:
    REGISTRY_VALUE(platform::REGISTRY_ROOT root, const char* key, const char* name)
        : root_(root), key_(key), name_(name)
    {}
    ~REGISTRY_VALUE() { (void)platform::delete_registry_value(root_, key_, name_); }  // may never have been set
    REGISTRY_VALUE(const REGISTRY_VALUE&) = delete;
    REGISTRY_VALUE& operator=(const REGISTRY_VALUE&) = delete;
    int set_dword(uint32_t value)
    {
        return platform::write_registry_value(root_, key_, name_, platform::REGISTRY_DWORD, &value, sizeof value);
    }
    int set_string(const std::string& text)
    {
        return platform::write_registry_value(root_, key_, name_, platform::REGISTRY_STRING, text.c_str(),
                                              static_cast<uint32_t>(text.size() + 1));
    }

private:
    platform::REGISTRY_ROOT root_;
    const char* key_;
    const char* name_;
};

std::string value_line(const std::string& text, const std::string& key)
{
    std::string all = "\n" + text;
    size_t at = all.find("\n" + key + " ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + key.size() + 2;
    size_t end = all.find_first_of("\r\n", start);
    return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Registry, InstallDirectoryFromTheSetupKey)
{
    if (!has_registry()) GTEST_SKIP() << "no registry on this system; the install directory stays empty";
    REGISTRY_VALUE install(platform::REGISTRY_LOCAL_MACHINE, setup_key, "INSTALLDIR");
    struct STEP {
        const char* value;  // null: the value absent
        const char* flags;
        const char* expected;
    };
    const STEP steps[] = {
        {nullptr, "1020", "[]"},
        {"C:\\Program Files\\Client\\", "1020", "[C:\\Program Files\\Client\\]"},
        {"C:\\Program Files\\Client\\", "20", "[]"},  // not a client app: the facts are not read
        {"", "1020", "[]"},
    };
    for (const STEP& step : steps) {
        SCOPED_TRACE(std::string(step.value ? step.value : "(absent)") + " flags " + step.flags);
        if (step.value != nullptr) {
            ASSERT_EQ(install.set_string(step.value), 0);
        }
        SCRATCH_DIR dir;
        PROBE_PROCESS probe(dir.path(), {step.flags, "stdout", "stderr"});
        ASSERT_EQ(probe.wait(), 0);
        EXPECT_EQ(value_line(read_file(dir.file("probe.txt")), "install_dir"), step.expected);
    }
}

TEST(Registry, DiagnosticsValueReadFromTheUsersKey)
{
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    EXPECT_EQ(diagnostics_registry_value("CaptureForegroundWindow", &type, &size, &value), 0);
    EXPECT_EQ(diagnostics_registry_value("CaptureForegroundWindow", nullptr, &size, &value), 0);
    if (!has_registry()) GTEST_SKIP() << "no registry on this system: every value reads as absent";

    REGISTRY_VALUE foreground(platform::REGISTRY_CURRENT_USER, diagnostics_key, "CaptureForegroundWindow");
    ASSERT_EQ(foreground.set_dword(7), 0);
    size = sizeof value;
    ASSERT_EQ(diagnostics_registry_value("CaptureForegroundWindow", &type, &size, &value), 1);
    EXPECT_EQ(type, platform::REGISTRY_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 7u);
    // A buffer too small for the value reads nothing.
    uint16_t small = 0;
    size = sizeof small;
    EXPECT_EQ(diagnostics_registry_value("CaptureForegroundWindow", &type, &size, &small), 0);
    // The machine's key is not the user's.
    REGISTRY_VALUE machine(platform::REGISTRY_LOCAL_MACHINE, diagnostics_key, "CaptureMessages");
    ASSERT_EQ(machine.set_dword(1), 0);
    size = sizeof value;
    EXPECT_EQ(diagnostics_registry_value("CaptureMessages", &type, &size, &value), 0);
}

struct CAPTURE_CASE {
    const char* name;
    int switch_value;  // -1: "CaptureMessages" absent
    int messages;      // sent by the probe itself
    int foreign;       // sent meanwhile by another process
    bool objects;      // the debug-output objects exist while the probe runs
    int first;         // the first and last message of the captured list; 0: the list is empty
    int last;
};

void PrintTo(const CAPTURE_CASE& c, std::ostream* os) { *os << c.name; }

class DebugCapture : public testing::TestWithParam<CAPTURE_CASE> {};

TEST_P(DebugCapture, MessagesOfTheProcessInTheList)
{
    const CAPTURE_CASE& c = GetParam();
    REGISTRY_VALUE capture(platform::REGISTRY_CURRENT_USER, diagnostics_key, "CaptureMessages");
    if (c.switch_value >= 0) {
        if (!has_registry()) GTEST_SKIP() << "no registry, and no debug-output channel, on this system";
        ASSERT_EQ(capture.set_dword(static_cast<uint32_t>(c.switch_value)), 0);
    }
    SCRATCH_DIR dir;
    PROBE_PROCESS probe(dir.path(), {std::to_string(c.messages), std::to_string(c.foreign)}, "capture_probe");
    ASSERT_EQ(probe.wait(), 0);
    std::string facts = read_file(dir.file("capture.txt"));
    EXPECT_EQ(value_line(facts, "objects"), c.objects ? "1" : "0");
    EXPECT_EQ(value_line(facts, "sender"), "0");
    // The list as the crash report's message dump writes it.
    std::string text = "\n" + read_file(dir.file("stderr.txt"));

    // Each entry is its arrival time, "[DD-Mon-YYYY HH:MM:SS] ", and its text.
    std::vector<std::string> captured;
    size_t at = 0;
    while ((at = text.find("\n[", at)) != std::string::npos) {
        size_t end = text.find('\n', at + 1);
        std::string entry = text.substr(at + 1, end - at - 1);
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        ASSERT_GT(entry.size(), 23u) << entry;
        EXPECT_EQ(entry.substr(21, 2), "] ") << entry;
        EXPECT_EQ(entry.substr(12, 1) + entry.substr(15, 1) + entry.substr(18, 1), " ::") << entry;
        captured.push_back(entry.substr(23));
        at = end;
    }
    std::vector<std::string> expected;
    for (int i = c.first; c.first > 0 && i <= c.last; ++i) expected.push_back("message " + std::to_string(i));
    EXPECT_EQ(captured, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugCapture,
                         testing::Values(CAPTURE_CASE{"SwitchAbsent", -1, 3, 0, false, 0, 0},
                                         CAPTURE_CASE{"SwitchZero", 0, 3, 0, false, 0, 0},
                                         CAPTURE_CASE{"FiftyKept", 1, 50, 0, true, 1, 50},
                                         CAPTURE_CASE{"FiftyFirstPushesOutTheFirst", 1, 51, 0, true, 2, 51},
                                         CAPTURE_CASE{"OtherProcessNotCaptured", 1, 5, 3, true, 1, 5}),
                         [](const testing::TestParamInfo<CAPTURE_CASE>& info) { return std::string(info.param.name); });

}  // namespace
