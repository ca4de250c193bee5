/*
 * Tests ImageCache along the path an image takes: get creates an entry and sends its URL once on
 * the request channel, loaders hand back decoded frames or failures, upload_pending on the main
 * thread turns them into textures within a time budget, and sweep drops entries left unused.
 * FakeClock is the cache's only clock, so every wait, retry and sweep age is stepped by hand.
 * RecordingUploader records each upload and release the cache makes. The last tests check
 * LoadedImage::frame_at, which picks an animation frame and the wait to the next 40 ms tick.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "images/cache.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using State = ImageEntry::State;

// The time point sits behind a shared_ptr, so the closure given to the cache and advance() work on
// the same value. It starts 1000 hours after the epoch, which leaves room for
// ClockGoingBackSkipsTheSweep to step 10 s back.
struct FakeClock {
    std::shared_ptr<MonoClock::time_point> now = std::make_shared<MonoClock::time_point>(MonoClock::time_point{} + 1000h);
    ImageCache::Clock fn() const {
        auto t = now;
        return [t] { return *t; };
    }
    void advance(MonoClock::duration d) const { *now += d; }
};

// Names are recorded in call order, even for a call that fails. Ids are handed out from 100
// upwards, and a failed call takes no id. With a clock set, each upload moves fake time on by
// cost_per_upload, which is how uploads use up the budget given to upload_pending.
struct RecordingUploader : TextureUploader {
    std::vector<std::string> names;
    std::vector<TextureId> released;
    TextureId next = 100;
    int fail_at_call = -1;  // 0-based call that fails
    const FakeClock* clock = nullptr;
    MonoClock::duration cost_per_upload{};
    std::optional<TextureId> upload(std::string_view name, const DecodedFrame&) override {
        const int call = static_cast<int>(names.size());
        names.emplace_back(name);
        if (clock) clock->advance(cost_per_upload);
        if (call == fail_at_call) return std::nullopt;
        return next++;
    }
    void release(TextureId t) override { released.push_back(t); }
};

// One frame for each delay, w*h*4 bytes (one per RGBA channel), all set to 7; the delay is the
// last field.
std::vector<DecodedFrame> frames_with_delays(std::vector<uint32_t> delays, uint32_t w = 3, uint32_t h = 2) {
    std::vector<DecodedFrame> frames;
    for (uint32_t d : delays) frames.push_back(DecodedFrame{w, h, std::vector<uint8_t>(w * h * 4, 7), d});
    return frames;
}

// Members are set up in the order they are declared, so the cache receives a copy of the sender
// before the constructor body empties the fixture's copy.
struct CacheFixture : ::testing::Test {
    FakeClock clock;
    std::pair<Sender<SharedText>, Receiver<SharedText>> channel = make_channel<SharedText>();
    Receiver<SharedText>& requests = channel.second;
    std::shared_ptr<ImageCache> cache = ImageCache::create(channel.first, clock.fn());
    CacheFixture() { channel.first = Sender<SharedText>(); }  // the cache holds the only sender

    // try_recv returns an optional of SharedText, so two dereferences reach the string; the loop
    // stops at the first empty try.
    std::vector<std::string> drain_requests() {
        std::vector<std::string> urls;
        while (auto url = requests.try_recv()) urls.push_back(**url);
        return urls;
    }
    // Pending -> decoded -> uploaded -> Ready, as the loaders and the frame start do it.
    void make_ready(const SharedText& url, std::vector<uint32_t> delays = {0}) {
        // A fresh uploader is used each time, so the ids of every image made this way start again
        // at 100.
        cache->get(url);
        cache->queue_decoded(url, frames_with_delays(std::move(delays)));
        RecordingUploader uploader;
        cache->upload_pending(uploader, 1s);
    }
};

TEST_F(CacheFixture, FirstGetQueuesOneRequestAndRepeatsQueueNothing) {
    auto url = make_shared_text("https://cdn.example/emote/1");
    EXPECT_TRUE(cache->get(url).pending());
    EXPECT_TRUE(cache->get(url).pending());
    // Another copy of the same text finds the same entry.
    EXPECT_TRUE(cache->get(make_shared_text(*url)).pending());
    // Three gets gave one request, because the second copy of the text found the same entry.
    EXPECT_EQ(drain_requests(), std::vector<std::string>{*url});
    EXPECT_EQ(cache->entry_count(), 1u);
}

// store_failed without a second argument records a final failure. The get each minute keeps the
// entry in use, so sweep never removes it and no new request is sent.
TEST_F(CacheFixture, AFinalFailureIsNeverAskedAgainWhileInUse) {
    auto url = make_shared_text("u/failed");
    cache->get(url);
    cache->store_failed(url);
    drain_requests();
    for (int minute = 0; minute < 120; ++minute) {
        clock.advance(60s);
        EXPECT_TRUE(cache->get(url).failed());
        cache->sweep();
    }
    EXPECT_TRUE(drain_requests().empty());
}

// A URL that failed for a passing reason, used every second: how long until
// the cache hands it to the loaders again (it stays Failed meanwhile).
std::optional<std::chrono::seconds> wait_until_asked_again(CacheFixture& f, const SharedText& url) {
    // Steps one second at a time for up to an hour. It returns the wait only if the entry stayed
    // Failed and the sole URL requested was this one; any other outcome gives nullopt.
    for (std::chrono::seconds waited{1}; waited <= 3600s; ++waited) {
        f.clock.advance(1s);
        if (!f.cache->get(url).failed()) return std::nullopt;
        const std::vector<std::string> asked = f.drain_requests();
        if (!asked.empty()) return asked == std::vector<std::string>{*url} ? std::optional(waited) : std::nullopt;
    }
    return std::nullopt;
}

TEST_F(CacheFixture, PassingFailuresAreAskedAgainAfterAWaitThatDoublesUpToTenMinutes) {
    auto url = make_shared_text("u/flaky");
    cache->get(url);
    drain_requests();
    std::vector<std::optional<std::chrono::seconds>> waits;
    for (int failure = 0; failure < 8; ++failure) {
        // {true, nullopt} is a passing failure with no retry-after from the server.
        cache->store_failed(url, {true, std::nullopt});
        waits.push_back(wait_until_asked_again(*this, url));
        // Asked once per failure, however often the rows look meanwhile.
        for (int frame = 0; frame < 5; ++frame) EXPECT_TRUE(cache->get(url).failed());
        EXPECT_TRUE(drain_requests().empty());
    }
    using S = std::chrono::seconds;
    // 30 s doubles each time: 60, 120, 240, 480. The next, 960, passes 600, so from the sixth
    // failure on the wait is held at 600.
    EXPECT_EQ(waits, (std::vector<std::optional<S>>{S(30), S(60), S(120), S(240), S(480), S(600), S(600), S(600)}));

    // The image that finally comes is Ready; a final failure ends the asking.
    cache->queue_decoded(url, frames_with_delays({0}));
    RecordingUploader uploader;
    cache->upload_pending(uploader, 1s);
    EXPECT_TRUE(cache->get(url).ready());
    auto gone = make_shared_text("u/gone-for-good");
    cache->get(gone);
    cache->store_failed(gone, {true, std::nullopt});
    ASSERT_TRUE(wait_until_asked_again(*this, gone));
    // Once the passing failure has been asked again, a final failure on top of it ends the asking.
    cache->store_failed(gone);
    EXPECT_EQ(wait_until_asked_again(*this, gone), std::nullopt);
}

TEST_F(CacheFixture, TheServersRetryAfterReplacesTheDoublingWithinItsBounds) {
    using S = std::chrono::seconds;
    struct Case {
        const char* url;
        std::vector<std::optional<S>> retry_after;  // one per failure in a row
        std::vector<std::optional<S>> waits;
    };
    // The server's value is used within bounds: 90 stays 90, a day is cut to 600, and 0 is raised
    // to 1. A failure without the value falls back to doubling by the count of failures in a row,
    // so the second gives 60 and the fourth 240.
    const Case cases[] = {
        {"u/90", {S(90)}, {S(90)}},
        {"u/a-day", {S(86400)}, {S(600)}},
        {"u/zero", {S(0)}, {S(1)}},
        {"u/then-doubling", {S(5), std::nullopt, S(200), std::nullopt}, {S(5), S(60), S(200), S(240)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = make_shared_text(c.url);
        cache->get(url);
        drain_requests();
        std::vector<std::optional<S>> waits;
        for (const auto& retry_after : c.retry_after) {
            cache->store_failed(url, {true, retry_after});
            waits.push_back(wait_until_asked_again(*this, url));
        }
        EXPECT_EQ(waits, c.waits);
    }
}

TEST_F(CacheFixture, FailedEntriesUnusedFor300sAreSweptButNotOneTheLoadersHave) {
    auto final_unused = make_shared_text("u/404-unused");
    auto passing_unused = make_shared_text("u/503-unused");
    auto final_used = make_shared_text("u/404-used");
    auto with_loaders = make_shared_text("u/503-asked-again");
    for (const auto& url : {final_unused, passing_unused, final_used, with_loaders}) cache->get(url);
    drain_requests();
    cache->store_failed(final_unused);
    cache->store_failed(passing_unused, {true, std::nullopt});
    cache->store_failed(final_used);
    cache->store_failed(with_loaders, {true, std::nullopt});
    // Waiting 30 s here hands with_loaders back to the loaders, which keeps it from being swept
    // later.
    ASSERT_TRUE(wait_until_asked_again(*this, with_loaders));
    for (int minute = 0; minute < 6; ++minute) {
        clock.advance(60s);
        cache->get(final_used);
        cache->sweep();
    }
    // state_of gives an empty optional once the entry is gone.
    EXPECT_FALSE(cache->state_of(*final_unused));
    EXPECT_FALSE(cache->state_of(*passing_unused));
    EXPECT_EQ(cache->state_of(*final_used), State::Failed);
    EXPECT_EQ(cache->state_of(*with_loaders), State::Failed);
    EXPECT_EQ(cache->entry_count(), 2u);
    // A swept URL asked for again starts over.
    EXPECT_TRUE(cache->get(final_unused).pending());
    EXPECT_EQ(drain_requests(), std::vector<std::string>{*final_unused});
}

// Decoded frames stay Pending until upload_pending has made textures of them. Names are the URL,
// "#" and the frame index. frame_ends_ms adds the delays up: 30, 30+0=30, 30+0+70=100.
TEST_F(CacheFixture, ReadyOnlyAfterTheMainThreadUploadedEveryFrame) {
    auto url = make_shared_text("u/anim");
    cache->get(url);
    cache->queue_decoded(url, frames_with_delays({30, 0, 70}));
    EXPECT_TRUE(cache->get(url).pending());

    RecordingUploader uploader;
    auto report = cache->upload_pending(uploader, 1s);
    EXPECT_EQ(report.images_ready, 1u);
    EXPECT_FALSE(report.more_waiting);
    EXPECT_EQ(uploader.names, (std::vector<std::string>{"u/anim#0", "u/anim#1", "u/anim#2"}));

    auto found = cache->get(url);
    ASSERT_TRUE(found.ready());
    EXPECT_EQ(found.image->frames, (std::vector<TextureId>{100, 101, 102}));
    EXPECT_EQ(found.image->frame_ends_ms, (std::vector<uint64_t>{30, 30, 100}));
    // The size comes from the decoded frames, which are 3 by 2.
    EXPECT_EQ(found.image->size.width, 3.0f);
    EXPECT_EQ(found.image->size.height, 2.0f);
}

TEST_F(CacheFixture, StillImageHasOneTextureNamedHashZeroAndEndsAtZero) {
    auto url = make_shared_text("https://x/still.png");
    make_ready(url);
    auto found = cache->get(url);
    ASSERT_TRUE(found.ready());
    EXPECT_EQ(found.image->frames.size(), 1u);
    EXPECT_EQ(found.image->frame_ends_ms, std::vector<uint64_t>{0});
}

// Each upload costs 3 ms of fake time. With a 7 ms budget the three uploads start at 0, 3 and 6
// ms, each still under 7, so all three fit even though they take 9 ms in total.
TEST_F(CacheFixture, UploadBudgetSpreadsABurstOverFramesButAlwaysProgresses) {
    RecordingUploader uploader;
    uploader.clock = &clock;
    uploader.cost_per_upload = 3ms;
    std::vector<SharedText> urls;
    for (int i = 0; i < 4; ++i) {
        urls.push_back(make_shared_text("u/" + std::to_string(i)));
        cache->get(urls.back());
        cache->queue_decoded(urls.back(), frames_with_delays({0}));
    }
    // A budget smaller than one upload still uploads one image per frame.
    auto first = cache->upload_pending(uploader, 1ms);
    EXPECT_EQ(first.images_ready, 1u);
    EXPECT_TRUE(first.more_waiting);
    auto second = cache->upload_pending(uploader, 7ms);
    EXPECT_EQ(second.images_ready, 3u);
    EXPECT_FALSE(second.more_waiting);
    for (const auto& url : urls) EXPECT_TRUE(cache->get(url).ready()) << *url;
}

TEST_F(CacheFixture, AnAnimationCutByTheBudgetResumesWhereItStopped) {
    RecordingUploader uploader;
    uploader.clock = &clock;
    uploader.cost_per_upload = 2ms;
    auto url = make_shared_text("u/long");
    cache->get(url);
    cache->queue_decoded(url, frames_with_delays({50, 50, 50, 50, 50}));
    // Five uploads of 2 ms cannot all fit in 3 ms, so the image stays Pending; that the total
    // later comes to five names shows the second call carries on from the frames already uploaded.
    auto report = cache->upload_pending(uploader, 3ms);
    EXPECT_EQ(report.images_ready, 0u);
    EXPECT_TRUE(report.more_waiting);
    EXPECT_TRUE(cache->get(url).pending());
    cache->upload_pending(uploader, 1s);
    auto found = cache->get(url);
    ASSERT_TRUE(found.ready());
    EXPECT_EQ(found.image->frames.size(), 5u);
    EXPECT_EQ(uploader.names.size(), 5u);  // no frame uploaded twice
}

TEST_F(CacheFixture, FailedUploadFailsTheImageAndFreesItsTextures) {
    RecordingUploader uploader;
    // The first frame gets id 100 and the second call fails, so 100 is the texture that must be
    // released.
    uploader.fail_at_call = 1;
    auto url = make_shared_text("u/gpu-full");
    cache->get(url);
    cache->queue_decoded(url, frames_with_delays({20, 20, 20}));
    auto report = cache->upload_pending(uploader, 1s);
    EXPECT_EQ(report.images_failed, 1u);
    EXPECT_EQ(uploader.released, std::vector<TextureId>{100});
    EXPECT_TRUE(cache->get(url).failed());
}

// A sweep after 400 s unused removes the entry, but its textures are released only in an
// upload_pending call after the last LoadedImagePtr copy has gone, even when that copy is dropped
// on another thread.
TEST_F(CacheFixture, TexturesAreFreedOnTheMainThreadWhenTheLastImageCopyGoes) {
    auto url = make_shared_text("u/held");
    make_ready(url, {20, 20});
    LoadedImagePtr held = cache->get(url).image;
    ASSERT_TRUE(held);
    clock.advance(400s);
    cache->sweep();
    EXPECT_FALSE(cache->state_of(*url));

    RecordingUploader uploader;
    cache->upload_pending(uploader, 1s);
    EXPECT_TRUE(uploader.released.empty()) << "a painter still holds the image";

    // join makes sure the copy has been dropped before the next upload_pending; the order of
    // release is not fixed, hence the sort.
    std::thread([moved = std::move(held)]() mutable { moved.reset(); }).join();  // dropped elsewhere
    cache->upload_pending(uploader, 1s);
    std::sort(uploader.released.begin(), uploader.released.end());
    EXPECT_EQ(uploader.released, (std::vector<TextureId>{100, 101}));
}

TEST_F(CacheFixture, SweepRunsAtMostOncePerMinuteAndDropsImagesUnusedFor300s) {
    auto used_at_60 = make_shared_text("u/60");
    auto used_at_61 = make_shared_text("u/61");
    auto every_frame = make_shared_text("u/busy");
    auto pending = make_shared_text("u/pending");
    make_ready(used_at_60);
    make_ready(used_at_61);
    make_ready(every_frame);
    cache->get(pending);

    clock.advance(59s);  // creation counts as the last sweep: too early, nothing runs
    cache->sweep();
    clock.advance(1s);
    cache->get(used_at_60);
    cache->sweep();  // +60 s: runs, nothing is old
    clock.advance(1s);
    cache->get(used_at_61);
    // Sweeps run at +120, +180, +240, +300 and +360 s. At +360 s used_at_60 has gone 300 s unused
    // and is dropped, while used_at_61 has gone only 299 s. The Pending entry was never used after
    // +0 and is kept all the same.
    for (int second = 62; second <= 360; ++second) {
        clock.advance(1s);
        cache->get(every_frame);
        cache->sweep();
    }
    // The sweep at +360 s: unused 300 s goes, unused 299 s stays.
    EXPECT_FALSE(cache->state_of(*used_at_60));
    EXPECT_EQ(cache->state_of(*used_at_61), State::Ready);
    EXPECT_EQ(cache->state_of(*every_frame), State::Ready);
    EXPECT_EQ(cache->state_of(*pending), State::Pending);

    // At +361 s it is 300 s old, but the next sweep is only due at +420 s.
    clock.advance(1s);
    cache->sweep();
    EXPECT_EQ(cache->state_of(*used_at_61), State::Ready);
    // +419 s is 59 s after the last sweep, still too early; +420 s runs, with used_at_61 unused
    // for 359 s.
    clock.advance(58s);
    cache->sweep();
    EXPECT_EQ(cache->state_of(*used_at_61), State::Ready);
    clock.advance(1s);
    cache->sweep();
    EXPECT_FALSE(cache->state_of(*used_at_61));
}

TEST_F(CacheFixture, WholeSecondsCount) {
    auto url = make_shared_text("u/fraction");
    clock.advance(60s);
    make_ready(url);
    // Last used at +60 s, so the sweep at +359.999 s is due, yet it keeps the entry because it
    // counts only 299 whole seconds.
    clock.advance(299s + 999ms);  // 299.999 s unused: 299 whole seconds
    cache->sweep();
    EXPECT_EQ(cache->state_of(*url), State::Ready);
}

TEST_F(CacheFixture, SweptUrlStartsOverAsPending) {
    auto url = make_shared_text("u/again");
    make_ready(url);
    drain_requests();
    // 301 s unused is over the 300 s limit; the get afterwards sends the URL again.
    clock.advance(301s);
    cache->sweep();
    EXPECT_TRUE(cache->get(url).pending());
    EXPECT_EQ(drain_requests(), std::vector<std::string>{*url});
}

TEST_F(CacheFixture, AHandleFollowsItsEntryAndAsksAgainOnceItWasSwept) {
    auto url = make_shared_text("u/handle");
    // get(handle, url) fills the handle, and find with an equal text returns that same handle.
    ImageHandle handle;
    EXPECT_TRUE(cache->get(handle, url).pending());
    ASSERT_TRUE(handle);
    EXPECT_EQ(cache->find(make_shared_text(*url)), handle);
    cache->queue_decoded(url, frames_with_delays({0}));
    RecordingUploader uploader;
    cache->upload_pending(uploader, 1s);
    EXPECT_TRUE(cache->get(handle, url).ready());

    // A use through the handle counts for the sweep.
    clock.advance(250s);
    cache->get(handle, url);
    clock.advance(100s);
    cache->sweep();
    EXPECT_EQ(cache->state_of(*url), State::Ready);

    clock.advance(300s);
    cache->sweep();
    EXPECT_FALSE(cache->find(url));
    EXPECT_TRUE(cache->get(handle, url).pending());
    // The first request was never drained, so the channel holds both the first request and the one
    // sent after the sweep. After that get, find returns the handle again.
    EXPECT_EQ(drain_requests(), (std::vector<std::string>{*url, *url}));
    EXPECT_EQ(cache->find(url), handle);
}

TEST_F(CacheFixture, ALoadersFailureTurnsTheEntryFailedAtTheNextUpload) {
    auto url = make_shared_text("u/unreadable");
    ImageHandle handle;
    cache->get(handle, url);
    // The failure stays queued until the next upload_pending, so the entry still shows as Pending,
    // and no texture is uploaded for it.
    cache->queue_failed(url);
    EXPECT_TRUE(cache->get(handle, url).pending());
    RecordingUploader uploader;
    EXPECT_EQ(cache->upload_pending(uploader, 1s).images_failed, 1u);
    EXPECT_TRUE(cache->get(handle, url).failed());
    EXPECT_TRUE(uploader.names.empty());
}

TEST_F(CacheFixture, ClockGoingBackSkipsTheSweep) {
    auto url = make_shared_text("u/clock");
    make_ready(url);
    // A sweep after the clock has gone back does nothing. 400 s later it is 390 s after creation,
    // so the sweep runs and drops the entry, unused for 390 s.
    clock.advance(-10s);
    cache->sweep();
    clock.advance(400s);
    cache->sweep();  // 390 s since creation: runs
    EXPECT_FALSE(cache->state_of(*url));
}

TEST(ImageCacheChannel, DroppingTheCacheClosesTheRequestChannel) {
    auto [sender, receiver] = make_channel<SharedText>();
    // The cache holds the only sender; dropping it closes the channel once the queued request has
    // been received.
    auto cache = ImageCache::create(std::move(sender));
    cache->get(make_shared_text("u/1"));
    cache.reset();
    SharedText url;
    EXPECT_EQ(receiver.recv(url), RecvStatus::Item);
    EXPECT_EQ(receiver.recv(url), RecvStatus::Disconnected);
}

TEST(ImageCacheChannel, LostRequestLeavesTheUrlPending) {
    auto [sender, receiver] = make_channel<SharedText>();
    // With the receiver closed the request cannot be delivered, and the entry still stays Pending
    // through repeated gets.
    receiver.close();
    auto cache = ImageCache::create(std::move(sender));
    auto url = make_shared_text("u/lost");
    EXPECT_TRUE(cache->get(url).pending());
    EXPECT_TRUE(cache->get(url).pending());
}

// Three frames ending at 100, 200 and 300 ms: a 300 ms loop.
LoadedImage three_frames_of_100ms() {
    LoadedImage image;
    image.frames = {11, 12, 13};
    image.frame_ends_ms = {100, 200, 300};
    return image;
}

TEST(LoadedImageFrameAt, PicksTheFrameForTheTimeAndWaitsForThe40msGrid) {
    const LoadedImage image = three_frames_of_100ms();
    // t is seconds into the animation and clock_ms is the animation clock. The wait runs to the
    // first 40 ms tick at or after the frame's end, which is at least 5 ms away. For t=0.198 at
    // 1000 ms, 2 ms are left, raised to 5, which gives 1005; the tick after that is 1040, so the
    // wait is 40.
    struct Case {
        double t;
        uint64_t clock_ms;
        TextureId frame;
        int64_t wait_ms;
    };
    const Case cases[] = {
        {0.0, 0, 11, 120},      // 100 ms left: first tick at or after 100 is 120
        {0.25, 0, 13, 80},      // third frame, 50 ms left -> tick 80
        {0.31, 0, 11, 120},     // looped: 310 % 300 = 10, 90 left -> 120
        {0.198, 1000, 12, 40},  // 2 ms left, raised to 5: 1005 -> tick 1040
        {0.1, 7, 12, 113},      // exactly at a frame end: the next frame, 100 left -> 107 -> 120
        {-5.0, 0, 11, 120},     // negative time counts as 0
        {1e30, 0, 11, 120},     // too large: the largest number, 2^64-1 % 300 = 15
    };
    for (const Case& c : cases) {
        auto choice = image.frame_at(c.t, c.clock_ms);
        EXPECT_EQ(choice.texture, c.frame) << "t=" << c.t;
        ASSERT_TRUE(choice.wait) << "t=" << c.t;
        EXPECT_EQ(choice.wait->count(), c.wait_ms) << "t=" << c.t;
    }
}

TEST(LoadedImageFrameAt, EdgeShapes) {
    LoadedImage still;
    still.frames = {5};
    still.frame_ends_ms = {0};
    // A still image (one frame ending at 0) gives its texture and no wait.
    auto s = still.frame_at(12.3, 0);
    EXPECT_EQ(s.texture, 5u);
    EXPECT_FALSE(s.wait);

    // Delays summing to 0 behave as a 1 ms loop and never wait less than 1 ms.
    LoadedImage zero;
    zero.frames = {1, 2};
    zero.frame_ends_ms = {0, 0};
    auto z = zero.frame_at(3.0, 40);
    EXPECT_EQ(z.texture, 2u);
    ASSERT_TRUE(z.wait);
    EXPECT_GE(z.wait->count(), 1);

    // More frames than ends: clamps, never reads past the list.
    LoadedImage short_ends;
    short_ends.frames = {1, 2, 3};
    short_ends.frame_ends_ms = {0};
    auto clamped = short_ends.frame_at(0.5, 0);
    EXPECT_EQ(clamped.texture, 2u);
    ASSERT_TRUE(clamped.wait);
    EXPECT_EQ(clamped.wait->count(), 40);

    LoadedImage empty;
    // With no frames, texture 0 comes back.
    EXPECT_EQ(empty.frame_at(1.0, 0).texture, 0u);
}

TEST(LoadedImageFrameAt, WaitIsNeverShorterThan5msNorOffTheGrid) {
    const LoadedImage image = three_frames_of_100ms();
    for (uint64_t clock_ms = 0; clock_ms < 200; clock_ms += 7) {
        for (double t = 0; t < 0.6; t += 0.013) {
            auto choice = image.frame_at(t, clock_ms);
            ASSERT_TRUE(choice.wait);
            EXPECT_GE(choice.wait->count(), 5);
            // Every clock time plus its wait lands on a multiple of 40.
            EXPECT_EQ((clock_ms + static_cast<uint64_t>(choice.wait->count())) % 40, 0u);
        }
    }
}

}  // namespace
}  // namespace wombly
