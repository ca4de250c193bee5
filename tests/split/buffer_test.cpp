/*
 * Tests the Split message buffer: pushing lines one at a time or in batches under a row limit,
 * merging and backfilling lines by time, marking deletions, and searching. Each test builds Splits
 * over CHAN with the line helper, feeds them lines and checks rows, their seq numbers, next_seq,
 * new_rows and recent_chatters. Batched pushes must leave the same state as pushing each line in
 * turn. Merges renumber the rows, reset new_rows and the scroll offset, and drop lines the split
 * already holds.
 */
#include <gtest/gtest.h>

#include "split/split.hpp"
#include "support/deadline.hpp"
#include "support/view_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

// Builds a shared one-span line; the defaults give time 0, an empty id and the CHAN source.
ChatMessagePtr line(std::string name, std::string text, int64_t at_ms = 0, std::string msg_id = "",
                    Source source = CHAN) {
    // source.name is read here, before the next line moves source out, so these two lines must
    // stay in this order.
    ChatMessage m = chat_line(std::move(name), {text_span(text)}, source.name);
    m.source = std::move(source);
    m.msg_id = std::move(msg_id);
    m.timestamp = Timestamp::from_unix_ms(at_ms);
    return share(std::move(m));
}

// Row texts oldest first, so whole buffers can be compared in one check.
std::vector<std::string> texts(const Split& s) {
    std::vector<std::string> out;
    for (const MessageRow& r : s.rows) out.emplace_back(r.message->text());
    return out;
}

// Each case pushes 70 lines. Limits below 50 still keep 50 rows, while a limit of 60 keeps 60.
TEST(SplitBuffer, RowLimitIsAtLeastFifty) {
    struct Case {
        uint64_t limit;
        size_t kept;
    };
    for (Case c : {Case{0, 50}, Case{49, 50}, Case{50, 50}, Case{60, 60}}) {
        Split s(1, {CHAN});
        for (int i = 0; i < 70; ++i) s.push_message(line("a", std::to_string(i)), c.limit);
        ASSERT_EQ(s.rows.size(), c.kept) << c.limit;
        EXPECT_EQ(s.rows.back().message->text(), "69");
        // Trimming does not renumber: with 50 of 70 kept, the front row's seq is 20 and next_seq
        // stays 70.
        EXPECT_EQ(s.rows.front().seq, 70 - c.kept);  // rows keep their running numbers
        EXPECT_EQ(s.next_seq, 70u);
        EXPECT_LE(s.new_rows, s.rows.size());
    }
}

TEST(SplitBuffer, RecentChattersMoveToTheFrontWithoutDuplicates) {
    Split s(1, {CHAN});
    // The expected deque holds "Amy", the name before the parenthesised part. A repeat moves her
    // to the front, and the system line adds no name.
    s.push_message(line("Amy (amy_1)", "hi"), 1000);
    s.push_message(line("Bob", "hi"), 1000);
    s.push_message(line("Amy (amy_1)", "again"), 1000);
    s.push_message(share(ChatMessage::system(CHAN, "notice")), 1000);
    EXPECT_EQ(s.recent_chatters, (std::deque<std::string>{"Amy", "Bob"}));

    Split many(2, {CHAN});
    // 1001 names pushed with a row limit of 50: the chatter list caps at 1000 regardless of the
    // row limit, so u0, the oldest, is gone.
    for (int i = 0; i <= 1000; ++i) many.push_message(line("u" + std::to_string(i), "x"), 50);
    ASSERT_EQ(many.recent_chatters.size(), 1000u);
    EXPECT_EQ(many.recent_chatters.front(), "u1000");
    EXPECT_EQ(many.recent_chatters.back(), "u1");
}

TEST(SplitBuffer, ABatchOfLinesEndsAsThoughEachWasPushedInTurn) {
    // Batches smaller and larger than the limit, names that repeat, a null, a
    // line without a name, into a split that already holds lines and chatters.
    struct Case {
        size_t before, batch, limit;
    };
    // Cases are {rows before, batch size, limit}. {30,500,50} is ten times the limit, and in
    // {5,2500,2000} the names repeat after 1300.
    for (Case c : {Case{0, 3, 50}, Case{10, 40, 50}, Case{60, 45, 60}, Case{30, 500, 50}, Case{5, 2500, 2000}}) {
        Split one_by_one(1, {CHAN}), batched(2, {CHAN});
        for (size_t i = 0; i < c.before; ++i) {
            const ChatMessagePtr m = line("old" + std::to_string(i % 7), "o" + std::to_string(i));
            one_by_one.push_message(m, c.limit);
            batched.push_message(m, c.limit);
        }
        // Both start from the same nonzero new_rows, so the batch's counting is checked from a
        // held view rather than from zero.
        batched.new_rows = one_by_one.new_rows = c.before / 3;
        std::vector<ChatMessagePtr> batch;
        for (size_t i = 0; i < c.batch; ++i) {
            // For a batch of 3 the order is n0, null, n1, notice, n2. Both paths see the same null
            // and system entries.
            if (i == 1) batch.push_back(nullptr);
            if (i == 2) batch.push_back(share(ChatMessage::system(CHAN, "notice")));
            // Every fifth name starts with "old". "old0 (x)" and "old5 (x)" reuse names already
            // among the earlier chatters.
            batch.push_back(line((i % 5 == 0 ? "old" : "u") + std::to_string(i % 1300) + " (x)", "n" + std::to_string(i)));
        }
        for (const ChatMessagePtr& m : batch) one_by_one.push_message(m, c.limit);
        batched.push_messages(batch, c.limit);

        EXPECT_EQ(texts(batched), texts(one_by_one)) << c.batch;
        ASSERT_EQ(batched.rows.size(), one_by_one.rows.size());
        // seq numbers must match row by row, not just the texts.
        for (size_t i = 0; i < batched.rows.size(); ++i)
            ASSERT_EQ(batched.rows[i].seq, one_by_one.rows[i].seq) << i;
        EXPECT_EQ(batched.next_seq, one_by_one.next_seq);
        EXPECT_EQ(batched.new_rows, one_by_one.new_rows);
        EXPECT_EQ(batched.recent_chatters, one_by_one.recent_chatters) << c.batch;
    }
}

// Rows a batch or a merge trims are freed on another thread: the lines they
// alone held do go, and the rows kept stay whole.
TEST(SplitBuffer, TrimmedLinesAreFreed) {
    Split s(1, {CHAN});
    // Weak pointers watch the first lines without keeping them alive.
    std::vector<std::weak_ptr<const ChatMessage>> first;
    std::vector<ChatMessagePtr> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(line("a", "first " + std::to_string(i)));
    for (const ChatMessagePtr& m : batch) first.push_back(m);
    // 100 lines under a limit of 50 keep only the last 50. Clearing the batch next drops the
    // test's own strong references.
    s.push_messages(batch, 50);
    batch.clear();
    for (int i = 0; i < 60; ++i) batch.push_back(line("b", "second " + std::to_string(i)));
    // 60 more lines push out the 50 remaining first lines and 10 of the second, so the front
    // becomes "second 10".
    s.push_messages(batch, 50);
    batch.clear();
    // Polled, since the trimmed rows are freed on another thread.
    EXPECT_TRUE(test::eventually([&] {
        return std::all_of(first.begin(), first.end(), [](const auto& w) { return w.expired(); });
    })) << "lines trimmed off the buffer are still held";
    ASSERT_EQ(s.rows.size(), 50u);
    EXPECT_EQ(s.rows.front().message->text(), "second 10");

    // The oldest kept row, which the merge below should push out.
    std::weak_ptr<const ChatMessage> merged_away = s.rows.front().message;
    s.merge_messages({line("c", "late", 1)}, 50);  // newer by time than every line kept: the oldest goes
    EXPECT_TRUE(test::eventually([&] { return merged_away.expired(); }));
    EXPECT_EQ(texts(s).back(), "late");
}

// 120 pushes under a limit of 50: new_rows counts up but stops at the 50 rows left.
TEST(SplitBuffer, NewRowsNeverExceedTheRowsLeft) {
    Split s(1, {CHAN});
    for (int i = 0; i < 120; ++i) s.push_message(line("a", "x"), 50);
    EXPECT_EQ(s.new_rows, 50u);
    s.new_rows = 3;
    s.push_message(line("a", "y"), 50);
    // From a held count of 3, one more line makes 4.
    EXPECT_EQ(s.new_rows, 4u);
}

TEST(SplitBuffer, MessageDeletedMarksTheNewestMatchWithinTheLookback) {
    Split s(1, {CHAN, Source{Platform::YouTube, "yt"}});
    // A limit of 5000 keeps every row, so the misses below come from the lookback, not from
    // trimming.
    s.push_message(line("a", "old", 0, "target"), 5000);
    for (int i = 0; i < 2000; ++i) s.push_message(line("a", "filler", 0, "f" + std::to_string(i)), 5000);
    s.push_message(line("a", "yt line", 0, "same-id", Source{Platform::YouTube, "yt"}), 5000);
    s.push_message(line("a", "tw line", 0, "same-id"), 5000);

    auto deleted = [](Source src, std::string id) { return UiEvent{UiEvent::MessageDeleted{std::move(src), std::move(id)}}; };
    EXPECT_FALSE(s.mark_deleted(deleted(CHAN, "target")));  // 2003 rows back
    EXPECT_FALSE(s.rows.front().message->deleted.load());
    EXPECT_FALSE(s.mark_deleted(deleted(Source{Platform::Twitch, "other"}, "same-id")));
    EXPECT_FALSE(s.mark_deleted(deleted(Source{Platform::Twitch, "Chan"}, "same-id")));  // byte for byte

    // Both newest lines share "same-id"; only the one whose source also matches, the YouTube line,
    // is marked.
    EXPECT_TRUE(s.mark_deleted(deleted(Source{Platform::YouTube, "yt"}, "same-id")));
    EXPECT_TRUE(s.rows[s.rows.size() - 2].message->deleted.load());
    EXPECT_FALSE(s.rows.back().message->deleted.load());
    // A ChatCleared event is not handled by mark_deleted.
    EXPECT_FALSE(s.mark_deleted(UiEvent{UiEvent::ChatCleared{CHAN}}));

    // An event without an id never veils a line that has none (a system line, a local echo).
    s.push_message(share(ChatMessage::system(CHAN, "Connected")), 5000);
    EXPECT_FALSE(s.mark_deleted(deleted(CHAN, "")));
    EXPECT_FALSE(s.rows.back().message->deleted.load());
}

TEST(SplitBuffer, UserClearedMarksEveryLineOfThatUserInThatSource) {
    Split s(1, {CHAN, Source{Platform::Twitch, "other"}});
    auto by = [](std::string user_id, Source src) {
        ChatMessage m = chat_line("n", {text_span("x")});
        m.set_author(m.login(), std::move(user_id), m.display_name());
        m.source = std::move(src);
        return share(std::move(m));
    };
    s.push_message(by("42", CHAN), 1000);
    s.push_message(by("7", CHAN), 1000);
    s.push_message(by("42", Source{Platform::Twitch, "other"}), 1000);
    s.push_message(by("42", CHAN), 1000);
    auto cleared = [](Source src, std::string uid) { return UiEvent{UiEvent::UserCleared{std::move(src), std::move(uid), "notice"}}; };

    // An empty user id returns true yet marks no line.
    EXPECT_TRUE(s.mark_deleted(cleared(CHAN, "")));
    for (const MessageRow& r : s.rows) EXPECT_FALSE(r.message->deleted.load());
    // A source the split does not show gives false; an unknown user in a shown source still gives
    // true below.
    EXPECT_FALSE(s.mark_deleted(cleared(Source{Platform::YouTube, "chan"}, "42")));
    EXPECT_TRUE(s.mark_deleted(cleared(CHAN, "42")));
    std::vector<bool> marks;
    for (const MessageRow& r : s.rows) marks.push_back(r.message->deleted.load());
    // Only user 42's lines in CHAN are marked; row 2, user 42 in "other", is left alone.
    EXPECT_EQ(marks, (std::vector<bool>{true, false, false, true}));
    EXPECT_TRUE(s.mark_deleted(cleared(CHAN, "nobody")));
}

TEST(SplitBuffer, MergeDropsKnownLinesAndSortsByTime) {
    Split s(1, {CHAN});
    ChatMessagePtr a = line("a", "a", 1000, "id-a");
    ChatMessagePtr b = line("b", "b", 3000, "");
    s.push_message(a, 1000);
    s.push_message(b, 1000);
    // Set so the merge can be seen resetting them at the end.
    s.scroll_offset = 120.0f;
    s.new_rows = 2;

    ChatMessagePtr same_id = line("x", "same id, other seq", 500, "id-a");
    ChatMessagePtr same_id_other_channel = line("x", "other channel", 500, "id-a", Source{Platform::Twitch, "zzz"});
    ChatMessagePtr no_id = line("x", "no id", 2000, "");
    ChatMessagePtr tie = line("x", "tie", 3000, "id-t");
    // b is already held, and same_id repeats a's id in CHAN, so both are dropped. The same id in
    // another channel is kept. Sorted by time: 500, 1000, 2000, then b and tie both at 3000, with
    // the line already held first.
    s.merge_messages({b, same_id, tie, no_id, same_id_other_channel, tie}, 1000);

    // The batch's second "tie" is the same line again: taken once.
    EXPECT_EQ(texts(s), (std::vector<std::string>{"other channel", "a", "no id", "b", "tie"}));
    for (size_t i = 0; i < s.rows.size(); ++i) {
        // After a merge rows are renumbered from 0 and none is marked as built.
        EXPECT_EQ(s.rows[i].seq, i);
        EXPECT_FALSE(s.rows[i].built_generation);
    }
    EXPECT_EQ(s.next_seq, 5u);
    EXPECT_EQ(s.new_rows, 0u);
    EXPECT_EQ(s.scroll_offset, 0.0f);
}

TEST(SplitBuffer, MergeOfRecentLinesIntoAFullBufferKeepsTheNewest) {
    Split s(1, {CHAN});
    // Live lines are timed 1,000,000 onward, and the recent ones 900,000 to 907,990, all older.
    for (int i = 0; i < 1000; ++i) s.push_message(line("a", "live" + std::to_string(i), 1'000'000 + i, "l" + std::to_string(i)), 1000);
    std::vector<ChatMessagePtr> recent;
    for (int i = 0; i < 800; ++i) recent.push_back(line("r", "recent" + std::to_string(i), 900'000 + i * 10, "r" + std::to_string(i)));
    // The recent batch overlaps the live lines by their ids.
    for (int i = 0; i < 5; ++i) recent.push_back(s.rows[static_cast<size_t>(i)].message);
    // Every recent line is older and the five overlapping ids are dropped, so a limit of 1000
    // keeps just the 1000 live lines.
    s.merge_messages(recent, 1000);
    ASSERT_EQ(s.rows.size(), 1000u);
    EXPECT_EQ(s.rows.front().message->text(), "live0");
    EXPECT_EQ(s.rows.back().message->text(), "live999");

    // At 1500, 1000 live plus 800 recent makes 1800 lines. The oldest 300 recent ones go, so
    // recent300 leads and live0 sits at index 500.
    s.merge_messages(recent, 1500);
    ASSERT_EQ(s.rows.size(), 1500u);
    EXPECT_EQ(s.rows.front().message->text(), "recent300");
    EXPECT_EQ(s.rows[500].message->text(), "live0");
}

TEST(SplitBuffer, BackfillTakesMatchingLinesOfOtherSplits) {
    const Source other{Platform::YouTube, "chan"};
    Split a(1, {CHAN});
    Split b(2, {other, CHAN});
    a.push_message(line("a", "tw1", 10), 1000);
    b.push_message(line("b", "yt1", 5, "", other), 1000);
    b.push_message(line("b", "tw2", 20), 1000);

    Split target(3, {CHAN});
    target.push_message(line("t", "own", 15), 1000);
    // target is among the splits given, yet its own line is not taken twice. yt1 is left out
    // because target does not show that source.
    const Split* all[] = {&a, &b, &target};
    backfill_split(target, all, 1000);
    EXPECT_EQ(texts(target), (std::vector<std::string>{"tw1", "own", "tw2"}));

    // No split holds a line from this source, so nothing is merged and the scroll offset is
    // untouched.
    Split nothing(4, {Source{Platform::Twitch, "none"}});
    nothing.scroll_offset = 5.0f;
    backfill_split(nothing, all, 1000);
    EXPECT_TRUE(nothing.rows.empty());
    EXPECT_EQ(nothing.scroll_offset, 5.0f);  // no merge happened
}

TEST(SplitBuffer, SearchMatchesTextAndDisplayNameIgnoringCase) {
    Split s(1, {CHAN});
    s.push_message(line("Amy (amy_22)", "Hello THERE"), 1000);
    s.push_message(line("Bob", "nothing"), 1000);
    s.push_message(line("Ça", "ÉCOLE"), 1000);
    struct Case {
        const char* query;
        std::vector<size_t> rows;
    };
    // "o" matches all three rows, through Hello, nothing and ÉCOLE. "école" matching ÉCOLE shows
    // that case is ignored beyond ASCII.
    for (const Case& c : {Case{"amy_22", {0}}, Case{"there", {0}}, Case{"école", {2}}, Case{"o", {0, 1, 2}},
                          Case{"zzz", {}}}) {
        std::vector<size_t> got;
        // find_next_match advances pos; the loop ends when it returns nothing, with pos at the row
        // count.
        size_t pos = 0;
        while (auto i = find_next_match(s, c.query, pos)) got.push_back(*i);
        EXPECT_EQ(got, c.rows) << c.query;
        EXPECT_EQ(pos, s.rows.size());
    }
}

}  // namespace
}  // namespace wombly
