// The chat list counts the oldest rows, which need nothing from a frame,
// without visiting them; and a user's lines are found for a clear without a
// pass over every row. Both must give what a walk over every row gives:
// the same content height (seen in the clamp of the scroll offset), the same
// painted frame, the same rows marked, through trimming, new widths and
// generations, merges and cleared rows.
#include <chrono>
#include <cstring>
#include <functional>
#include <set>

#include "split/split_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

constexpr float VIEW_H = SPLIT_H - 28.0f - 34.0f;  // header and input row
constexpr uint64_t LIMIT = 1000;

class SettledRowsTest : public SplitViewTest {
protected:
    SettledRowsTest() : SplitViewTest({SPLIT_W, SPLIT_H}) {}
    void SetUp() override {
        key.show_timestamps = false;
        key.show_platform_tags = false;
    }

    void push(Split& s, int n, const std::string& user) {
        // Lines of one to three rows, so heights differ.
        std::string text = "line " + std::to_string(n);
        for (int k = 0; k < n % 3; ++k) text += " with enough words to wrap onto one more row of the narrow list";
        ChatMessage m = chat_line(user, {text_span(text)});
        m.set_author(m.login(), "id-" + user, m.display_name());
        m.msg_id = "m" + std::to_string(n);
        m.timestamp.utc = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + n));
        s.push_message(share(std::move(m)), LIMIT);
    }
    void push_many(int from, int count) {
        for (int n = from; n < from + count; ++n) push(split, n, "u" + std::to_string(n % 5));
    }
    void draw(float width) {
        run_frame([&] { return split.ui({0, 0}, {width, SPLIT_H}, split_context); });
    }
    // Frames until every row is laid out for this width (the list lays out
    // rows away from the view a few at a time).
    void settle(float width) {
        for (int i = 0; i < 400 && !all_current(width); ++i) draw(width);
        draw(width);
        ASSERT_TRUE(all_current(width));
    }
    bool all_current(float width) const {
        for (const MessageRow& row : split.rows)
            if (!row.height_current(split_context.layout_generation, width - 8.0f)) return false;
        return true;
    }
    // The content height as the list sees it: the clamp of an offset far beyond it.
    float clamped_offset(float width) {
        split.scroll_offset = 1e9f;
        draw(width);
        return split.scroll_offset;
    }
    float walked_content_height() const {
        float content = 0.0f;
        for (const MessageRow& row : split.rows) content += row.height;
        return content;
    }

    Split split{7, {CHAN}};
};

TEST_F(SettledRowsTest, ContentHeightAndFrameMatchAWalkOverEveryRow) {
    struct Step {
        const char* what;
        std::function<void(float&)> apply;
    };
    const Step steps[] = {
        {"rows at the limit, the oldest trimmed", [this](float&) { push_many(0, 1500); }},
        {"a few more", [this](float&) { push_many(1500, 7); }},
        {"a narrower list", [](float& width) { width = 300.0f; }},
        {"a new layout generation", [this](float&) { split_context.layout_generation.settings_changed(); }},
        {"older lines merged in", [this](float&) {
             std::vector<ChatMessagePtr> older;
             for (int n = 0; n < 40; ++n) {
                 ChatMessage m = chat_line("old", {text_span("an older line " + std::to_string(n))});
                 m.timestamp.utc = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + 600 + n));
                 older.push_back(share(std::move(m)));
             }
             split.merge_messages(older, LIMIT);
         }},
        {"rows cleared, new ones pushed", [this](float&) {
             split.rows.clear();
             push_many(3000, 300);
         }},
    };
    float width = SPLIT_W;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(width);
        ASSERT_NO_FATAL_FAILURE(settle(width));
        EXPECT_GT(split.settled_rows.height(), 0.0) << "the oldest rows are counted, not visited";
        EXPECT_NEAR(clamped_offset(width), walked_content_height() - VIEW_H, 0.01f);

        // At the bottom, and scrolled halfway up: the same frame as a walk
        // over every row draws.
        for (float offset : {0.0f, walked_content_height() / 2.0f}) {
            split.scroll_offset = offset;
            draw(width);
            draw(width);
            const float kept_offset = split.scroll_offset;
            const ImDrawList& list = *ImGui::GetDrawData()->CmdLists[0];
            const ImVector<ImDrawVert> settled_frame = list.VtxBuffer;

            Split walked = split;
            walked.settled_rows.clear();
            walked.scroll_offset = offset;
            std::swap(walked, split);
            split.settled_rows.clear();
            draw(width);
            split.settled_rows.clear();
            draw(width);
            EXPECT_NEAR(split.scroll_offset, kept_offset, 0.01f) << offset;
            const ImVector<ImDrawVert>& walked_frame = ImGui::GetDrawData()->CmdLists[0]->VtxBuffer;
            ASSERT_EQ(walked_frame.Size, settled_frame.Size) << offset;
            EXPECT_EQ(std::memcmp(walked_frame.Data, settled_frame.Data, size_t(walked_frame.Size) * sizeof(ImDrawVert)), 0)
                << offset;
            std::swap(walked, split);
        }
        split.scroll_offset = 0.0f;
    }
}

TEST_F(SettledRowsTest, RowsWithSizedEmotesSettleWithoutTheirImages) {
    // 5,000 lines, each with a 7TV emote of its own whose size the emote
    // list gives and whose image nobody has asked for.
    constexpr size_t ROWS = 5000;
    for (size_t n = 0; n < ROWS; ++n) {
        const std::string id = std::to_string(n);
        ChatMessage m = chat_line("u" + std::to_string(n % 5),
                                  {text_span("line " + id), emote_span("Sized" + id, "https://7tv.example/" + id, EmoteProvider::SevenTV,
                                                                       false, 1.0f, std::pair{32.0f, 32.0f})});
        split.push_message(share(std::move(m)), ROWS);
    }
    ASSERT_NO_FATAL_FAILURE(settle(SPLIT_W));
    // A frame walks only the rows the settled ones leave: those near the
    // view (a few views of 32-point rows).
    const size_t walked = split.rows.size() - split.settled_rows.count();
    EXPECT_LT(walked, 100u);
    EXPECT_GT(walked, 0u);
    // Only the rows painted asked for their images.
    EXPECT_LT(images.cache->entry_count(), 30u);
    EXPECT_GT(images.cache->entry_count(), 0u);
}

TEST_F(SettledRowsTest, ClearingAUserMarksEveryLineOfTheirsOfAnyAge) {
    const auto clear = [&](const std::string& user) {
        return split.mark_deleted(UiEvent{UiEvent::UserCleared{CHAN, "id-" + user, "notice"}});
    };
    const auto expect_marked_exactly = [&](const std::set<std::string>& users) {
        for (const MessageRow& row : split.rows)
            ASSERT_EQ(row.message->deleted.load(), users.count(row.message->display_name()) > 0)
                << row.message->display_name() << " " << row.message->text();
    };
    for (int n = 0; n < 1500; ++n) push(split, n, "u" + std::to_string(n % 7));  // trimmed to 1000
    ASSERT_TRUE(clear("u3"));
    expect_marked_exactly({"u3"});

    // Lines after the first clear, and lines merged in among the old ones.
    for (int n = 1500; n < 1600; ++n) push(split, n, n % 2 ? "u5" : "late");
    std::vector<ChatMessagePtr> older;
    for (int n = 0; n < 30; ++n) {
        ChatMessage m = chat_line("u5", {text_span("merged " + std::to_string(n))});
        m.set_author(m.login(), "id-u5", m.display_name());
        m.timestamp.utc = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + 700 + n));
        older.push_back(share(std::move(m)));
    }
    split.merge_messages(older, LIMIT);
    ASSERT_TRUE(clear("u5"));
    expect_marked_exactly({"u3", "u5"});

    // A copy of the split, and a split whose rows were replaced.
    Split copy = split;
    ASSERT_TRUE(copy.mark_deleted(UiEvent{UiEvent::UserCleared{CHAN, "id-late", "notice"}}));
    split.rows.clear();
    for (int n = 2000; n < 2050; ++n) push(split, n, "u1");
    ASSERT_TRUE(clear("u1"));
    expect_marked_exactly({"u1"});
    for (const MessageRow& row : copy.rows)
        EXPECT_EQ(row.message->deleted.load(), row.message->display_name() == "u3" || row.message->display_name() == "u5" ||
                                                   row.message->display_name() == "late");
}

}  // namespace
}  // namespace wombly
