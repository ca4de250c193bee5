// The window host's frame pacing under chat traffic, with a recorder host
// that keeps the real deadline store and draws on a simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "host/repaint_deadlines.hpp"
#include "images/cache.hpp"
#include "repainter.hpp"

namespace wombly::host {
namespace {

using namespace std::chrono;

constexpr int64_t MS = 1'000'000;

// Asks the way the GLFW host does, but "now" is whatever the test says.
class RecorderHost final : public Repainter {
public:
    RepaintDeadlines deadlines;
    int64_t now = 0;
    size_t most_entries = 0;
    int frames = 0;

    void repaint_now() override { note(deadlines.add(now)); }
    void repaint_after(milliseconds delay) override { note(deadlines.add(now + delay.count() * MS)); }
    void repaint_at_tick(uint64_t tick_ms, milliseconds) override { note(deadlines.add(anim_tick_ns(tick_ms))); }

    // Draws every frame that falls due up to `until`, each taking `frame_cost`.
    void run_frames_until(int64_t until, int64_t frame_cost) {
        while (deadlines.earliest() <= until) {
            const int64_t start = std::max(deadlines.earliest(), busy_until_);
            if (start > until) break;
            if (!deadlines.take_due(start)) break;
            ++frames;
            busy_until_ = start + frame_cost;
        }
    }

private:
    void note(bool) { most_entries = std::max(most_entries, deadlines.size()); }
    int64_t busy_until_ = 0;
};

TEST(RepaintPacing, TenThousandLinesInOneSecondDrawAtMostTwentyFiveFrames) {
    for (const int64_t frame_cost : {int64_t(1) * MS, int64_t(12) * MS}) {
        RecorderHost host;
        // One second of traffic, starting where a request first reaches the
        // tick at 80 ms, at uneven sub-millisecond moments as real lines come.
        const int64_t first = anim_tick_ns(35);
        for (int i = 0; i < 10'000; ++i) {
            const int64_t at = first + int64_t(i) * 100'000 + (i * 7919) % 100'000;
            host.run_frames_until(at, frame_cost);
            host.now = at;
            request_paced_repaint(host, anim_clock_ms(MonoClock::time_point(nanoseconds(at))));
        }
        host.run_frames_until(first + 2000 * MS, frame_cost);
        EXPECT_LE(host.frames, 25) << frame_cost;
        EXPECT_GE(host.frames, 24) << frame_cost;
        EXPECT_LE(host.most_entries, 2u) << frame_cost;
        EXPECT_EQ(host.deadlines.size(), 0u);
    }
}

TEST(RepaintPacing, OneEntryPerDeadlineAndTheFrameTakesWhatIsDueWithinIt) {
    RepaintDeadlines d;
    EXPECT_EQ(d.earliest(), NO_DEADLINE);
    EXPECT_FALSE(d.take_due(0));
    EXPECT_TRUE(d.add(100 * MS));
    EXPECT_FALSE(d.add(100 * MS));  // the same tick again: nothing new to wait for
    EXPECT_FALSE(d.add(300 * MS));
    EXPECT_TRUE(d.add(50 * MS));  // earlier: the waiting host must wake up
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(d.earliest(), 50 * MS);

    EXPECT_FALSE(d.take_due(40 * MS));
    // A frame starting just before a deadline serves it too.
    EXPECT_TRUE(d.take_due(99 * MS));
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(d.earliest(), 300 * MS);
    // A later request survives the earlier ones being served.
    EXPECT_TRUE(d.take_due(301 * MS));
    EXPECT_EQ(d.earliest(), NO_DEADLINE);
}

TEST(RepaintPacing, PacedRequestsAndAnimationsNameTheTickInstant) {
    RecorderHost host;
    const int64_t base = anim_tick_ns(4000);
    for (int64_t offset_us : {0, 3, 250, 999, 1500, 4000}) {
        host.now = base + offset_us * 1000;
        request_paced_repaint(host, anim_clock_ms(MonoClock::time_point(nanoseconds(host.now))));
    }
    ASSERT_EQ(host.deadlines.size(), 1u);
    EXPECT_EQ(host.deadlines.earliest(), anim_tick_ns(4040));

    // An animated image changing frame in that tick asks for the same instant.
    LoadedImage image;
    image.frames = {1, 2, 3};
    image.frame_ends_ms = {100, 200, 300};
    const LoadedImage::FrameChoice choice = image.frame_at(0.190, 4003);
    ASSERT_TRUE(choice.wait);
    EXPECT_EQ(choice.due_tick_ms, 4040u);
    EXPECT_EQ(choice.due_tick_ms, 4003u + static_cast<uint64_t>(choice.wait->count()));
    host.repaint_at_tick(choice.due_tick_ms, *choice.wait);
    EXPECT_EQ(host.deadlines.size(), 1u);
}

}  // namespace
}  // namespace wombly::host
