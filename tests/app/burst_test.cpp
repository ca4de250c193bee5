// A burst of chat lines from a worker thread while frames run: every split
// ends with exactly its source's lines, in order, none lost, and a deletion
// posted after a line still finds it.
#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_fixture.hpp"
#include "support/deadline.hpp"

namespace wombly::test {
namespace {

TEST_F(AppTest, ABurstOfLinesReachesEverySplitInOrderWithNothingLost) {
    Settings s = settings_with({
        TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("b")}}, SplitConfig{{twitch("c")}},
                       SplitConfig{{twitch("d")}}}},
        TabConfig{"", {SplitConfig{{twitch("a"), twitch("c")}}}},
    });
    s.message_limit = 3000;
    App& a = start(std::move(s));
    frame();

    constexpr int LINES = 24000;
    const char* channels[] = {"a", "b", "c", "d"};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < LINES; ++i) {
            auto line = chat_line(twitch(channels[i % 4]), "user" + std::to_string(i % 700), std::to_string(i));
            const std::string id = line->msg_id;
            a.event_tx.send(UiEvent{UiEvent::Message{std::move(line)}});
            // Now and then a deletion right behind its line.
            if (i % 997 == 0)
                a.event_tx.send(UiEvent{UiEvent::MessageDeleted{twitch(channels[i % 4]), id}});
        }
        done = true;
    });
    // The frames do the work here, not another thread: twice the shared deadline.
    const auto deadline = std::chrono::steady_clock::now() + 2 * test::WAIT_DEADLINE;
    auto complete = [&] {
        for (const Split& split : a.tabs[0].splits)
            if (split.next_seq != LINES / 4) return false;
        return true;
    };
    while (!(done && complete()) && std::chrono::steady_clock::now() < deadline) frame(1.0 / 25.0);
    worker.join();
    frame();
    ASSERT_TRUE(complete());

    for (size_t k = 0; k < 4; ++k) {
        const Split& split = a.tabs[0].splits[k];
        ASSERT_EQ(split.rows.size(), 3000u) << k;
        // The last 3,000 lines of the channel, one after another.
        int expected = LINES - 4 * 3000 + static_cast<int>(k);
        for (const MessageRow& row : split.rows) {
            ASSERT_EQ(row.message->text(), std::to_string(expected)) << k;
            EXPECT_EQ(row.message->deleted.load(), expected % 997 == 0) << expected;
            expected += 4;
        }
    }
    // The split of two sources has both, interleaved as they came.
    const Split& both = a.tabs[1].splits[0];
    ASSERT_EQ(both.rows.size(), 3000u);
    int expected = LINES - 2 * 3000;
    for (const MessageRow& row : both.rows) {
        if (expected % 4 == 1 || expected % 4 == 3) ++expected;
        ASSERT_EQ(row.message->text(), std::to_string(expected));
        ++expected;
    }
    EXPECT_TRUE(a.tabs[1].unread);
}

}  // namespace
}  // namespace wombly::test
