// Whether the tests run under a user-mode emulator (a cross-built configuration), which the test configuration
// names in KALTO_TEST_EMULATOR. What such an emulator cannot show its guest (a fault's syndrome, the host
// kernel's view of the guest in /proc) is checked natively instead; the tests that need it say so.
#pragma once
#include <cstdlib>

namespace testing_support {

// The emulator's name, or null when the test programs run natively (or under Wine, which is no emulator here).
inline const char* test_emulator()
{
    const char* name = std::getenv("KALTO_TEST_EMULATOR");
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

}  // namespace testing_support
