/*
 * Tests the worker thread group. start runs a body on a new thread with a stop token.
 * stop_and_join stops and joins every thread, and no start succeeds once joining has begun.
 * Threads that have ended stop counting toward held() after later starts, destroying the group
 * joins it, and an owner's own stop source can end one thread early. wait_unless_stopped returns
 * true when the whole time passed and false when a stop cut it short.
 */
#include "base/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "support/deadline.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;

// A wait no test outlives: a thread still in it was never told to stop.
constexpr auto FOREVER = std::chrono::hours(24);

// Runs `join` on a thread of its own; true when it returned within the
// shared deadline (a hung join must fail the test, not hang it).
bool returns_in_time(std::function<void()> join) {
    auto done = std::async(std::launch::async, std::move(join));
    return done.wait_for(test::WAIT_DEADLINE) == std::future_status::ready;
}

TEST(WorkerThreads, StopAndJoinWakesEveryWaitAndJoinsEveryThread) {
    // These count the bodies that reached their wait and those that left it, and all three threads
    // share them.
    std::atomic<int> waiting{0};
    std::atomic<int> ended{0};
    auto threads = std::make_unique<WorkerThreads>();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(threads->start([&](std::stop_token stop) {
            ++waiting;
            EXPECT_FALSE(wait_unless_stopped(stop, FOREVER));
            ++ended;
        }));
    }
    // The stop comes only once all three bodies are waiting, so it must wake waits already in
    // progress.
    ASSERT_TRUE(test::eventually([&] { return waiting == 3; }));
    EXPECT_TRUE(returns_in_time([&] { threads->stop_and_join(); }));
    EXPECT_EQ(ended, 3) << "every body had returned when the join did";
    EXPECT_EQ(threads->held(), 0u);
}

TEST(WorkerThreads, NothingStartsOnceTheJoiningHasBegun) {
    WorkerThreads threads;
    std::promise<StartResult> late;
    // The body gets past its wait only after stop_and_join has asked for a stop, so this nested
    // start always happens during the join.
    ASSERT_TRUE(threads.start([&](std::stop_token stop) {
        (void)wait_unless_stopped(stop, FOREVER);
        // A worker on its way out asks for a helper thread.
        late.set_value(threads.start([](std::stop_token) { ADD_FAILURE() << "started while joining"; }));
    }));
    threads.stop_and_join();
    // get blocks until the worker has made its late start, which is done before the join returns.
    const StartResult refused = late.get_future().get();
    EXPECT_FALSE(refused);
    // A refused StartResult tests false and carries a non-empty reason.
    EXPECT_FALSE(refused.refusal.empty());
    // The refusal lasts after the join has finished.
    EXPECT_FALSE(threads.start([](std::stop_token) {}));
}

TEST(WorkerThreads, AnOwnersStopEndsItsThreadAloneAndEarly) {
    WorkerThreads threads;
    std::stop_source owner;
    std::atomic<bool> mine_ended{false};
    std::atomic<bool> other_ended{false};
    ASSERT_TRUE(threads.start(
        [&](std::stop_token stop) {
            (void)wait_unless_stopped(stop, FOREVER);
            mine_ended = true;
        },
        owner.get_token()));
    ASSERT_TRUE(threads.start([&](std::stop_token stop) {
        (void)wait_unless_stopped(stop, FOREVER);
        other_ended = true;
    }));
    owner.request_stop();
    EXPECT_TRUE(test::eventually([&] { return mine_ended.load(); }));
    // The other thread is still waiting, because the owner's stop reached only the thread it was
    // given to.
    EXPECT_FALSE(other_ended);

    // An owner that stopped before the start: the thread sees it at once.
    std::stop_source stopped_already;
    stopped_already.request_stop();
    std::promise<bool> seen;
    ASSERT_TRUE(threads.start([&](std::stop_token stop) { seen.set_value(stop.stop_requested()); },
                              stopped_already.get_token()));
    // The body reads the flag on its first line, so true shows the stop was already in its token.
    EXPECT_TRUE(seen.get_future().get());
    threads.stop_and_join();
    EXPECT_TRUE(other_ended);
}

TEST(WorkerThreads, ThreadsThatEndedAreJoinedAtTheNextStart) {
    WorkerThreads threads;
    // The empty bodies return at once. Each further start joins the finished threads, so held()
    // falls to 2 or fewer.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(threads.start([](std::stop_token) {}));
    // Every one of them ends on its own; the next start takes their places.
    ASSERT_TRUE(test::eventually([&] {
        EXPECT_TRUE(threads.start([](std::stop_token) {}));
        return threads.held() <= 2;
    }));
}

TEST(WorkerThreads, TheCurrentTokenIsTheWorkersOwnAndNoneElsewhere) {
    // Outside any worker the current token is one that can never be stopped.
    EXPECT_FALSE(current_worker_stop_token().stop_possible());
    WorkerThreads threads;
    std::promise<void> checked;
    std::atomic<bool> saw_stop{false};
    ASSERT_TRUE(threads.start([&](std::stop_token stop) {
        const std::stop_token current = current_worker_stop_token();
        EXPECT_TRUE(current.stop_possible());
        EXPECT_FALSE(current.stop_requested());
        checked.set_value();
        (void)wait_unless_stopped(stop, FOREVER);
        // The thread's current token sees the group's stop just as the given token does.
        saw_stop = current_worker_stop_token().stop_requested();
    }));
    // The stop waits until the body has checked, so those first checks see no stop yet.
    checked.get_future().get();
    threads.stop_and_join();
    EXPECT_TRUE(saw_stop);
}

TEST(WorkerThreads, DroppingTheGroupJoinsIt) {
    std::atomic<bool> ended{false};
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> share = held;
    {
        WorkerThreads threads;
        // The closure owns the only shared_ptr. share expiring shows that the closure was
        // destroyed when the group's destructor joined the thread.
        ASSERT_TRUE(threads.start([&ended, held = std::move(held)](std::stop_token stop) {
            (void)wait_unless_stopped(stop, FOREVER);
            ended = true;
        }));
    }
    // Leaving the scope stopped the wait and joined the thread before this line.
    EXPECT_TRUE(ended);
    EXPECT_TRUE(share.expired()) << "what the thread held is gone with it";
}

TEST(WaitUnlessStopped, WaitsItsTimeOrEndsAtTheStop) {
    std::stop_source source;
    const auto start = std::chrono::steady_clock::now();
    // No stop comes, so the full 20 ms passes and the call returns true.
    EXPECT_TRUE(wait_unless_stopped(source.get_token(), 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_TRUE(wait_unless_stopped(std::stop_token(), 1ms)) << "a token that cannot stop only waits";
    source.request_stop();
    // With the stop already requested, even a 24-hour wait returns false at once, and so does a
    // zero wait.
    EXPECT_FALSE(wait_unless_stopped(source.get_token(), FOREVER));
    EXPECT_FALSE(wait_unless_stopped(source.get_token(), 0ms));
}

}  // namespace
}  // namespace wombly
