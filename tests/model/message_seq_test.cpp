// Its own program, so that no other test has built a line before it.
#include "model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace wombly;

TEST(MessageSeq, StartsAtOneAndStaysUniqueAcrossThreads) {
    // Sequence numbers start at 1 and go up by one for each line built, so the first two lines get
    // 1 and 2.
    EXPECT_EQ(ChatMessage::system(Source{}, "first").seq, 1u);
    EXPECT_EQ(ChatMessage::system(Source{}, "second").seq, 2u);

    // After the two lines above, 4 threads building 2000 lines each must take exactly 3 through
    // 8002. The numbers are sorted and checked for neighbours that repeat; with no repeat, the
    // first and last values prove there are no gaps.
    constexpr int THREADS = 4, PER_THREAD = 2000;
    std::vector<std::vector<uint64_t>> taken(THREADS);
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) taken[t].push_back(ChatMessage::system(Source{}, "x").seq);
        });
    }
    for (auto& w : workers) w.join();

    std::vector<uint64_t> all;
    for (const auto& list : taken) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));  // in building order within a thread
        all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), 3u);
    EXPECT_EQ(all.back(), 2u + THREADS * PER_THREAD);
}
