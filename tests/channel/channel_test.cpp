/*
 * Tests the channel built by make_channel, where copyable Senders feed one Receiver through a
 * shared first-in first-out queue. Receives report Item, Empty or Disconnected. Disconnected comes
 * only after every sender is gone and the queue has been drained. Closing the receiver drops the
 * queued items and makes sends fail. Blocking receives end on an item, a time-out, a stop token or
 * the last sender leaving.
 */
#include "channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TryRecvTellsEmptyFromDisconnected) {
    auto [tx, rx] = make_channel<int>();
    int out = 0;
    EXPECT_EQ(rx.try_recv(out), RecvStatus::Empty);
    EXPECT_TRUE(tx.send(7));
    {
        Sender<int> copy = tx;  // a second producer
        EXPECT_TRUE(copy.send(8));
    }
    { auto gone = std::move(tx); }
    // Items sent before the last sender went are still delivered, in order.
    ASSERT_EQ(rx.try_recv(out), RecvStatus::Item);
    EXPECT_EQ(out, 7);
    ASSERT_EQ(rx.try_recv(out), RecvStatus::Item);
    EXPECT_EQ(out, 8);
    // Once the queue is drained and no sender is left, try_recv and recv both report Disconnected
    // instead of blocking.
    EXPECT_EQ(rx.try_recv(out), RecvStatus::Disconnected);
    EXPECT_EQ(rx.recv(out), RecvStatus::Disconnected);
}

TEST(Channel, ClosingReceiverReleasesQueuedItems) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto item = std::make_shared<int>(1);
    tx.send(item);
    rx.close();
    // close destroyed the queued copy, so the count drops from 2 to item's own 1.
    EXPECT_EQ(item.use_count(), 1);
    // Once the receiver is closed, every later send fails.
    EXPECT_FALSE(tx.send(item));
}

TEST(Channel, RecvTimeoutWaitsForAnItemOrTheTimeout) {
    auto [tx, rx] = make_channel<int>();
    int out = 0;
    // Nothing is sent, so there is nothing to wait for but the time-out itself.
    EXPECT_EQ(rx.recv_timeout(out, 20ms), RecvStatus::Empty);

    // The thread owns its own Sender copy, so the channel stays connected while it runs.
    std::thread producer([tx = tx] {
        std::this_thread::sleep_for(10ms);
        tx.send(5);
    });
    // Wakes on the item sent after 10 ms, well within the deadline.
    EXPECT_EQ(rx.recv_timeout(out, test::WAIT_DEADLINE), RecvStatus::Item);
    EXPECT_EQ(out, 5);
    producer.join();

    { auto gone = std::move(tx); }
    // With no sender left the wait ends at once instead of running out.
    EXPECT_EQ(rx.recv_timeout(out, test::WAIT_DEADLINE), RecvStatus::Disconnected);
}

TEST(Channel, AStopEndsAWaitingReceiveAndLeavesTheItemsQueued) {
    using Receive = RecvStatus (*)(Receiver<int>&, int&, const std::stop_token&);
    const struct {
        const char* name;
        Receive receive;
    } cases[] = {
        {"recv", [](Receiver<int>& rx, int& out, const std::stop_token& stop) { return rx.recv(out, stop); }},
        {"recv_timeout",
         [](Receiver<int>& rx, int& out, const std::stop_token& stop) {
             return rx.recv_timeout(out, std::chrono::hours(24), stop);
         }},
        {"recv_timeout without end",
         [](Receiver<int>& rx, int& out, const std::stop_token& stop) {
             // With the largest duration, only the stop can end this wait.
             return rx.recv_timeout(out, std::chrono::nanoseconds::max(), stop);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_channel<int>();
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(20ms);
            stop.request_stop();
        });
        int out = 0;
        // Nothing is sent, so only the stop 20 ms later ends the wait, which then reports Empty.
        EXPECT_EQ(c.receive(rx, out, stop.get_token()), RecvStatus::Empty);
        stopper.join();
        // Stopped already: an item waiting is still taken, and none waits no longer.
        tx.send(5);
        // A stop already requested does not hide an item that is queued.
        EXPECT_EQ(c.receive(rx, out, stop.get_token()), RecvStatus::Item);
        EXPECT_EQ(out, 5);
        // With nothing queued, the stopped token makes the receive return Empty at once.
        EXPECT_EQ(c.receive(rx, out, stop.get_token()), RecvStatus::Empty);
        { auto gone = std::move(tx); }
        // Once the last sender is gone, Disconnected is reported even under a stop.
        EXPECT_EQ(c.receive(rx, out, stop.get_token()), RecvStatus::Disconnected);
    }
}

TEST(Channel, ManyProducersLoseNothing) {
    auto [tx, rx] = make_channel<int>();
    constexpr int PRODUCERS = 4, EACH = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p)
        threads.emplace_back([p, tx = tx] {
            for (int i = 0; i < EACH; ++i) tx.send(p * EACH + i);
        });
    { auto gone = std::move(tx); }
    std::set<int> seen;
    std::vector<int> last(PRODUCERS, -1);
    int out = 0;
    // recv blocks until an item arrives, or until every sender is gone and the queue is empty,
    // which ends the loop.
    while (rx.recv(out) == RecvStatus::Item) {
        // Producer p sends p*500 through p*500+499, so dividing by EACH gives p back: 1203 came
        // from producer 2.
        const int p = out / EACH;
        EXPECT_GT(out, last[p]);  // each producer's items keep their order
        last[p] = out;
        seen.insert(out);
    }
    for (auto& t : threads) t.join();
    // Together with the strictly rising check, 2000 distinct values show that no item was lost or
    // repeated.
    EXPECT_EQ(seen.size(), static_cast<size_t>(PRODUCERS * EACH));
}

TEST(Channel, DefaultHandlesAreHarmless) {
    // Default handles have no queue, so sends fail and receives report Disconnected without
    // waiting.
    Sender<int> tx;
    Receiver<int> rx;
    int out = 0;
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(rx.try_recv(out), RecvStatus::Disconnected);
    EXPECT_EQ(rx.recv_timeout(out, 1ms), RecvStatus::Disconnected);
}

}  // namespace
}  // namespace wombly
