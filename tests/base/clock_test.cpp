/*
 * Checks that the animation clock has one fixed start and reads whole milliseconds since it, never
 * below zero.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace wombly {
namespace {

using std::chrono::milliseconds;

TEST(AnimClock, FixedStartAndEarlierReadingsCountAsZero) {
    const auto start = ANIM_CLOCK.start();
    EXPECT_EQ(anim_clock_start(), start);
    EXPECT_EQ(anim_clock_ms(start - milliseconds(500)), 0u);
    // 1234 ms plus 999 µs reads as 1234, because the part of a millisecond is dropped.
    EXPECT_EQ(anim_clock_ms(start + milliseconds(1234) + std::chrono::microseconds(999)), 1234u);
    EXPECT_EQ(ANIM_CLOCK.ms(start + milliseconds(80)), 80u);
}

}  // namespace
}  // namespace wombly
