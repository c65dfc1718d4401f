// The owner template: every resource it takes is closed exactly once, whichever way it leaves.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/owner.h"

namespace {

// A kind whose resources are numbers and whose closes are recorded; -1 holds nothing.
std::vector<int> closed;
struct COUNTED_TRAITS {
    using VALUE = int;
    static int invalid() { return -1; }
    static bool valid(int value) { return value >= 0; }
    static void close(int value) { closed.push_back(value); }
};
using COUNTED = platform::OWNER<COUNTED_TRAITS>;

class Owner : public testing::Test {
protected:
    void SetUp() override { closed.clear(); }
};

TEST_F(Owner, ClosesWhatItHoldsWhenItGoesAndNothingWhenEmpty)
{
    {
        COUNTED held(7);
        COUNTED empty;
        EXPECT_TRUE(held.valid());
        EXPECT_FALSE(empty.valid());
        EXPECT_EQ(7, held.get());
    }
    EXPECT_EQ((std::vector<int>{7}), closed);
}

TEST_F(Owner, AMoveHandsTheResourceOnAndClosesOnlyOnce)
{
    {
        COUNTED first(3);
        COUNTED second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(3, second.get());
        COUNTED third(5);
        third = std::move(second);  // 5 goes now, 3 stays held
        EXPECT_EQ((std::vector<int>{5}), closed);
        COUNTED& same = third;    // through a reference, which clang's warning on an obvious self-move lets pass
        third = std::move(same);  // a move onto itself keeps it
        EXPECT_EQ(3, third.get());
    }
    EXPECT_EQ((std::vector<int>{5, 3}), closed);
}

TEST_F(Owner, ResetClosesTheOldOneAndReleaseClosesNothing)
{
    COUNTED held(1);
    held.reset(2);
    EXPECT_EQ((std::vector<int>{1}), closed);
    EXPECT_EQ(2, held.release());
    EXPECT_FALSE(held.valid());
    held.reset();
    EXPECT_EQ((std::vector<int>{1}), closed);
}

TEST_F(Owner, OwnersLiveInContainers)
{
    {
        std::vector<COUNTED> many;
        for (int i = 0; i < 20; ++i) many.emplace_back(i);  // growing moves them; none closes on the way
        EXPECT_TRUE(closed.empty());
    }
    EXPECT_EQ(20u, closed.size());
}

}  // namespace
