#include "repainter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wombly {
namespace {

using std::chrono::milliseconds;

struct RecordingRepainter : Repainter {
    std::vector<milliseconds> delays;
    int immediate = 0;
    void repaint_now() override { ++immediate; }
    void repaint_after(milliseconds delay) override { delays.push_back(delay); }
};

TEST(PacedRepaint, WaitsForTheFirstTickMoreThanFiveMillisecondsAhead) {
    struct Case {
        uint64_t clock_ms;
        int64_t expected_ms;
    } cases[] = {
        {37, 43},      // 3 ms before a tick: the tick after it
        {30, 10},      // 10 ms before a tick
        {35, 45},      // exactly 5 ms before: too close
        {34, 6},       // 6 ms before: the shortest wait
        {0, 40},
        {40, 40},
        {1'000'000'017, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paced_repaint_delay(c.clock_ms), milliseconds(c.expected_ms)) << c.clock_ms;
        EXPECT_EQ(paced_repaint_tick(c.clock_ms), c.clock_ms + uint64_t(c.expected_ms)) << c.clock_ms;
        RecordingRepainter r;
        request_paced_repaint(r, c.clock_ms);
        ASSERT_EQ(r.delays.size(), 1u);
        EXPECT_EQ(r.delays[0], milliseconds(c.expected_ms));
        EXPECT_EQ(r.immediate, 0);
    }
}

TEST(PacedRepaint, LiveClockStaysWithinTheGrid) {
    auto r = std::make_shared<RecordingRepainter>();
    RepainterPtr repainter = r;
    request_paced_repaint(repainter);
    request_paced_repaint(RepainterPtr{});  // no GUI yet: nothing to ask
    ASSERT_EQ(r->delays.size(), 1u);
    EXPECT_GE(r->delays[0], milliseconds(6));
    EXPECT_LE(r->delays[0], milliseconds(45));
}

}  // namespace
}  // namespace wombly
