// The chat list driven in-process: mouse and wheel through ImGuiIO, frames
// run on a headless context, assertions on actions, state and the draw list.
#include <gtest/gtest.h>

#include <algorithm>

#include "imgui_internal.h"
#include "split/split_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

// A Twitch split: header 28 on top, input row 34 below; one-line rows are 20 tall.
constexpr float LIST_TOP = 28.0f;
constexpr float LIST_BOTTOM = SPLIT_H - 34.0f;
constexpr float ROW_H = 20.0f;
const ImU32 ALTERNATE = IM_COL32(0x19, 0x19, 0x19, 255);
const ImU32 MORE_IDLE = IM_COL32(0, 111, 154, 255);
const ImU32 MORE_HOVERED = IM_COL32(0, 140, 194, 255);

struct Mouse {
    ImVec2 pos{-FLT_MAX, -FLT_MAX};
    bool left = false;
    bool right = false;
    float wheel = 0.0f;
};

class ChatList : public SplitViewTest {
protected:
    ChatList() : SplitViewTest({SPLIT_W * 2, SPLIT_H}) {}

    Split split{7, {CHAN}};
    std::vector<Split*> extra_splits;  // drawn to the right of `split`
    bool moderates = false;

    void SetUp() override {
        key.show_timestamps = false;
        key.show_platform_tags = false;
        key.readable_colors = false;
        line_options.alternate_rows = true;
        split_context.moderates_channel = [this](const std::string&) { return moderates; };
        frame();  // the window exists from now on, so the pointer can hover it
    }

    void push(std::string name, std::vector<TestSpan> spans, std::string msg_id = "") {
        ChatMessage m = chat_line(std::move(name), std::move(spans));
        m.msg_id = std::move(msg_id);
        split.push_message(share(std::move(m)), 1000);
    }
    void push_rows(int n) {
        for (int i = 0; i < n; ++i) push("u" + std::to_string(i), {text_span("text of u" + std::to_string(i))}, "id" + std::to_string(i));
    }

    std::vector<SplitAction> frame(Mouse m = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = m.pos;
        io.MouseDown[0] = m.left;
        io.MouseDown[1] = m.right;
        io.MouseWheel = m.wheel;
        return run_frame([&] {
            std::vector<SplitAction> actions = split.ui({0, 0}, {SPLIT_W, SPLIT_H}, split_context);
            float x = SPLIT_W;
            for (Split* s : extra_splits) {
                std::vector<SplitAction> more = s->ui({x, 0}, {x + SPLIT_W, SPLIT_H}, split_context);
                actions.insert(actions.end(), more.begin(), more.end());
                x += SPLIT_W;
            }
            return actions;
        });
    }
    // Press and release at `pos` with the given button: two frames.
    std::vector<SplitAction> click(ImVec2 pos, bool right = false) {
        std::vector<SplitAction> a = frame({pos, !right, right});
        std::vector<SplitAction> b = frame({pos});
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    std::vector<float> alternate_row_tops() {
        std::vector<float> tops;
        for (const ImRect& r : shapes_of_color(ALTERNATE)) tops.push_back(r.Min.y);
        std::sort(tops.begin(), tops.end());
        return tops;
    }
    float max_offset() const {
        float content = 0;
        for (const MessageRow& r : split.rows) content += r.height;
        return std::max(content - (LIST_BOTTOM - LIST_TOP), 0.0f);
    }
};

TEST_F(ChatList, ShortChatStartsAtTheTopWithoutScrollbar) {
    push_rows(4);
    frame({{100, 300}, false, false, -3.0f});
    EXPECT_EQ(split.scroll_offset, 0.0f);
    // Rows with odd numbers carry the alternate background.
    EXPECT_EQ(alternate_row_tops(), (std::vector<float>{LIST_TOP + ROW_H, LIST_TOP + 3 * ROW_H}));
    EXPECT_TRUE(shapes_of_color(IM_COL32(60, 60, 60, 255)).empty());
    EXPECT_TRUE(shapes_of_color(IM_COL32(110, 110, 110, 255)).empty());
    frame({{100, 300}, false, false, 3.0f});
    EXPECT_EQ(split.scroll_offset, 0.0f);
}

TEST_F(ChatList, EmptySplitSaysSoButAnEmptySearchResultDoesNot) {
    const ImU32 grey = IM_COL32(140, 140, 140, 255);
    frame();
    EXPECT_FALSE(shapes_of_color(grey).empty());
    push_rows(2);
    split.search = "no such text";
    frame();
    EXPECT_TRUE(shapes_of_color(grey).empty());
    EXPECT_TRUE(alternate_row_tops().empty());
}

TEST_F(ChatList, LongChatIsAnchoredAtTheBottomAndScrollsByWheel) {
    push_rows(100);  // 2000 points of content in a 538-point view
    frame();
    // The newest row (99, odd) ends at the list's bottom.
    ASSERT_FALSE(alternate_row_tops().empty());
    EXPECT_FLOAT_EQ(alternate_row_tops().back(), LIST_BOTTOM - ROW_H);
    frame({{100, 300}, false, false, 1.0f});
    EXPECT_FLOAT_EQ(split.scroll_offset, WHEEL_POINTS_PER_NOTCH);
    frame({{100, 300}, false, false, -5.0f});
    EXPECT_FLOAT_EQ(split.scroll_offset, 0.0f);
    frame({{100, 300}, false, false, 1000.0f});
    EXPECT_FLOAT_EQ(split.scroll_offset, max_offset());
    // The wheel over another area does nothing.
    split.scroll_offset = 10.0f;
    frame({{100, 10}, false, false, 1.0f});
    EXPECT_FLOAT_EQ(split.scroll_offset, 10.0f);
}

TEST_F(ChatList, PauseOnHoverHoldsTheViewWhileLinesArrive) {
    line_options.pause_on_hover = true;
    push_rows(100);
    frame();
    const ImVec2 over{100, 300};
    frame({over});
    EXPECT_EQ(split.scroll_offset, 0.0f);
    EXPECT_EQ(shapes_of_color(MORE_IDLE).size(), 1u);  // the bar shows while paused
    EXPECT_STREQ(more_bar_text(true, 0.0f, 0.0f), "Chat paused (mouse over)");
    const std::vector<float> before = alternate_row_tops();

    push("late", {text_span("arrives")});
    frame({over});
    EXPECT_FLOAT_EQ(split.scroll_offset, ROW_H);
    EXPECT_EQ(split.new_rows, 0u);
    std::vector<float> after = alternate_row_tops();
    // Same rows at the same places: the new odd row (100 is even) is below the view.
    EXPECT_EQ(after, before);
    EXPECT_STREQ(more_bar_text(true, ROW_H, ROW_H), "Chat paused (mouse over)");
    EXPECT_STREQ(more_bar_text(false, ROW_H, 0.0f), "More messages below. Click to scroll down.");

    // More lines while the pointer stays: still the pause of the hover.
    push("later", {text_span("arrives too")});
    frame({over});
    EXPECT_FLOAT_EQ(split.scroll_offset, 2.0f * ROW_H);
    EXPECT_EQ(shapes_of_color(MORE_IDLE).size(), 1u);

    // The pointer leaves: the pause ends and the view is back at the bottom.
    frame({{100, 10}});
    EXPECT_EQ(split.scroll_offset, 0.0f);
    frame({{100, 10}});
    EXPECT_TRUE(shapes_of_color(MORE_IDLE).empty());
}

TEST_F(ChatList, AHoverPauseScrolledByTheUserKeepsItsPlaceWhenThePointerLeaves) {
    line_options.pause_on_hover = true;
    const ImVec2 over{100, 300};
    const float sb_x = SPLIT_W - 4;
    const struct {
        const char* what;
        std::vector<Mouse> scroll;  // frames of the user's scrolling while paused
        bool kept;
    } cases[] = {
        {"nothing", {}, false},
        {"the wheel", {{over, false, false, 1.0f}}, true},
        {"the scrollbar", {{{sb_x, LIST_TOP + 100}, true}, {{sb_x, LIST_TOP + 100}}}, true},
        {"the bar at the bottom", {{{200, LIST_BOTTOM - 12}, true}, {{200, LIST_BOTTOM - 12}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        split.rows.clear();
        split.scroll_offset = 0.0f;
        push_rows(100);
        frame({over});
        push("late", {text_span("arrives")});
        frame({over});
        ASSERT_GT(split.scroll_offset, 0.0f);
        for (const Mouse& m : c.scroll) frame(m);
        const float held = split.scroll_offset;
        frame({{100, 10}});  // the pointer leaves the list
        if (c.kept) {
            EXPECT_GT(held, 0.0f);
            EXPECT_FLOAT_EQ(split.scroll_offset, held);
            frame({{100, 10}});
            EXPECT_EQ(shapes_of_color(MORE_IDLE).size(), 1u) << "More messages below";
        } else {
            EXPECT_EQ(split.scroll_offset, 0.0f);
        }
    }
}

TEST_F(ChatList, WithoutPauseTheBottomFollowsNewLinesUnderThePointer) {
    push_rows(100);
    frame({{100, 300}});
    push("late", {text_span("arrives")});
    frame({{100, 300}});
    EXPECT_EQ(split.scroll_offset, 0.0f);
    EXPECT_TRUE(shapes_of_color(MORE_IDLE).empty());
}

TEST_F(ChatList, ScrolledUpKeepsItsPlaceUnlessAQueryIsSet) {
    push_rows(100);
    frame();
    split.scroll_offset = 100.0f;
    push("late", {text_span("a")});
    frame();
    EXPECT_FLOAT_EQ(split.scroll_offset, 100.0f + ROW_H);

    split.search = "text";
    push("later", {text_span("b")});
    frame();
    EXPECT_FLOAT_EQ(split.scroll_offset, 100.0f + ROW_H);

    // Trimming by the row limit does not move the offset; the clamp keeps it in range.
    split.search.reset();
    split.scroll_offset = 5000.0f;
    frame();
    EXPECT_FLOAT_EQ(split.scroll_offset, max_offset());
}

TEST_F(ChatList, MoreBarClickReturnsToTheBottom) {
    push_rows(100);
    frame();
    split.scroll_offset = 300.0f;
    const ImVec2 on_bar{200, LIST_BOTTOM - 12};
    frame({on_bar});
    EXPECT_EQ(shapes_of_color(MORE_HOVERED).size(), 1u);
    std::vector<SplitAction> actions = click(on_bar);
    EXPECT_EQ(split.scroll_offset, 0.0f);
    EXPECT_EQ(count_of<SplitAction::FocusSplit>(actions), 0u);  // the bar is not a line
}

TEST_F(ChatList, ScrollbarDragMovesTheView) {
    push_rows(100);
    frame();
    const float view = LIST_BOTTOM - LIST_TOP;
    const float thumb = view * (view / 2000.0f);
    // The thumb sits at the bottom when the view is at the bottom.
    std::optional<ImRect> thumb_box = bounds_of_color(IM_COL32(60, 60, 60, 255));
    ASSERT_TRUE(thumb_box);
    EXPECT_NEAR(thumb_box->Max.y, LIST_BOTTOM, 1.0f);
    EXPECT_NEAR(thumb_box->Min.x, SPLIT_W - 7, 1.0f);
    EXPECT_NEAR(thumb_box->GetHeight(), thumb, 1.5f);  // inner vertices sit half a point in

    const float x = SPLIT_W - 4;
    frame({{x, LIST_BOTTOM - 5}, true});
    frame({{x, LIST_TOP + thumb / 2}, true});  // dragged to the top
    EXPECT_FLOAT_EQ(split.scroll_offset, max_offset());
    EXPECT_FALSE(shapes_of_color(IM_COL32(110, 110, 110, 255)).empty());
    frame({{x, LIST_TOP + thumb / 2 + (view - thumb) / 2}, true});  // half way
    EXPECT_NEAR(split.scroll_offset, max_offset() / 2, 0.5f);
    frame({{x, LIST_BOTTOM + 50}, true});  // past the end: clamped
    EXPECT_FLOAT_EQ(split.scroll_offset, 0.0f);
    std::vector<SplitAction> actions = frame({{x, LIST_BOTTOM + 50}});
    EXPECT_TRUE(actions.empty());
}

TEST_F(ChatList, ClicksOnNamesMentionsAndEmptySpace) {
    push("bob", {mention_span("@amy", "amy"), text_span("hi")});
    frame();
    const MessageRow& row = split.rows.back();
    auto centre = [&](size_t item) {
        const RectF& r = row.items[item].rect;
        return ImVec2{(r.min_x + r.max_x) / 2, LIST_TOP + (r.min_y + r.max_y) / 2};
    };

    std::vector<SplitAction> a = click(centre(0));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SplitAction::FocusSplit>(a[0].value));
    auto* card = std::get_if<SplitAction::OpenUserCard>(&a[1].value);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->message, row.message);

    a = click(centre(1));
    ASSERT_EQ(a.size(), 2u);
    auto* by_login = std::get_if<SplitAction::OpenUserByLogin>(&a[1].value);
    ASSERT_NE(by_login, nullptr);
    EXPECT_EQ(by_login->login, "amy");

    a = click({300, LIST_TOP + 10});  // the row, but no item
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SplitAction::FocusSplit>(a[0].value));
    a = click({300, 300});  // below the lines
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SplitAction::FocusSplit>(a[0].value));
}

TEST_F(ChatList, HoverShowsHandCursorAndTooltips) {
    push("bob", {link_span("site", "https://example.org/"), emote_span("Pog", "https://e/pog", EmoteProvider::BetterTTV, false,
                                                                          1.0f, std::pair{28.0f, 28.0f})});
    images.ready("https://e/pog", 28, 28, {42});
    frame();
    const MessageRow& row = split.rows.back();
    auto centre = [&](size_t item) {
        const RectF& r = row.items[item].rect;
        return ImVec2{(r.min_x + r.max_x) / 2, LIST_TOP + (r.min_y + r.max_y) / 2};
    };
    const size_t link_coloured = vertices_of_color(IM_COL32(0x66, 0xA3, 0xFF, 255));
    frame({centre(1)});
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    // The hovered link is underlined in the link colour, besides its text.
    EXPECT_GT(vertices_of_color(IM_COL32(0x66, 0xA3, 0xFF, 255)), link_coloured);
    frame({centre(2)});
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    // The emote's tooltip holds the enlarged preview: 28 pixels high shows 3 times as large.
    bool preview = false;
    for (const DrawnImage& img : drawn_images())
        if (img.texture == as_texture(42) && std::abs(img.box.GetHeight() - 84.0f) < 0.5f) preview = true;
    EXPECT_TRUE(preview);
}

TEST_F(ChatList, ContextMenuEntriesFollowTheLine) {
    auto entries = [](const ChatMessage& m, bool logged_in, bool mod) {
        std::vector<std::string> out;
        for (ContextEntry e : context_menu_entries(m, logged_in, mod)) out.push_back(context_entry_label(e));
        return out;
    };
    ChatMessage tw = chat_line("Bob (bobby)", {text_span("x")});
    tw.msg_id = "m1";
    ChatMessage yt = tw;
    yt.source = Source{Platform::YouTube, "chan"};
    ChatMessage no_id = tw;
    no_id.msg_id = MessageId();
    ChatMessage sys = ChatMessage::system(CHAN, "notice");
    using V = std::vector<std::string>;
    const V all{"Copy message", "Copy username", "Copy full line", "Reply", "Delete message", "Open usercard"};
    const V no_reply{"Copy message", "Copy username", "Copy full line", "Open usercard"};
    EXPECT_EQ(entries(tw, true, true), all);
    EXPECT_EQ(entries(tw, true, false), (V{"Copy message", "Copy username", "Copy full line", "Reply", "Open usercard"}));
    EXPECT_EQ(entries(tw, false, true), no_reply);
    EXPECT_EQ(entries(yt, true, true), no_reply);
    EXPECT_EQ(entries(no_id, true, true), no_reply);
    EXPECT_EQ(entries(sys, true, true), V{"Copy"});
}

class ContextMenu : public ChatList {
protected:
    // Entry k of the open menu, from the popup's position and the default style.
    ImVec2 entry_pos(size_t k) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        EXPECT_FALSE(g.OpenPopupStack.empty());
        if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return {};
        ImVec2 p = g.OpenPopupStack.back().Window->Pos;
        const float step = ImGui::GetFontSize() + g.Style.ItemSpacing.y;
        return {p.x + 20, p.y + g.Style.WindowPadding.y + step * static_cast<float>(k) + 5};
    }
    bool menu_open() { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }
};

TEST_F(ContextMenu, RightClickHighlightsTheRowAndOffersItsEntries) {
    split_context.logged_in = true;
    push_rows(3);
    frame();
    const MessageRow& target = split.rows[1];
    click({300, LIST_TOP + ROW_H + 10}, true);
    ASSERT_TRUE(menu_open());
    EXPECT_EQ(split.context_seq, target.message->seq);
    EXPECT_EQ(split.context_msg, target.message);
    // The row is picked out with the faint white veil.
    EXPECT_FALSE(shapes_of_color(from_premultiplied(10, 10, 10, 10)).empty());

    // "Copy message", "Copy username", "Copy full line", "Reply", "Open usercard"
    std::vector<SplitAction> a = click(entry_pos(4));
    ASSERT_EQ(a.size(), 1u);
    auto* card = std::get_if<SplitAction::OpenUserCard>(&a[0].value);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->message, target.message);
    EXPECT_FALSE(menu_open());
    frame();
    EXPECT_FALSE(split.context_seq);

    click({300, LIST_TOP + ROW_H + 10}, true);
    click(entry_pos(3));
    ASSERT_TRUE(split.reply_to);
    EXPECT_EQ(*split.reply_to, (ReplyTarget{"id1", "u1"}));
    // The input row took the focus request: its field is the one being edited.
    EXPECT_FALSE(split.focus_input);
    frame();
    EXPECT_EQ(ImGui::GetActiveID(), widget_id_in("central", "##input7"));

    click({300, LIST_TOP + ROW_H + 10}, true);
    click(entry_pos(0));
    EXPECT_STREQ(ImGui::GetClipboardText(), "text of u1");
}

TEST_F(ContextMenu, DeleteMessageForModerators) {
    split_context.logged_in = true;
    moderates = true;
    push_rows(1);
    frame();
    click({300, LIST_TOP + 10}, true);
    // Entry 4 is the "Delete message" button after "Reply".
    ImVec2 p = entry_pos(4);
    std::vector<SplitAction> a = click({p.x, p.y + 2});
    ASSERT_EQ(count_of<SplitAction::DeleteMessage>(a), 1u);
    EXPECT_EQ(std::get<SplitAction::DeleteMessage>(a[0].value).message, split.rows[0].message);
}

TEST_F(ContextMenu, RightClickOnEmptySpaceUsesTheLastLineOrCloses) {
    push_rows(2);
    frame();
    click({300, 400}, true);  // nothing right-clicked before
    frame();
    EXPECT_FALSE(menu_open());
    EXPECT_FALSE(split.context_msg);

    click({300, LIST_TOP + 10}, true);
    click({300, 500});  // elsewhere: closes
    frame();
    EXPECT_FALSE(menu_open());
    click({300, 400}, true);
    EXPECT_TRUE(menu_open());
    EXPECT_EQ(split.context_msg, split.rows[0].message);
    EXPECT_FALSE(split.context_seq);  // nothing highlighted for empty space
}

TEST_F(ChatList, SearchBarFiltersTheListAndCloses) {
    push_rows(6);
    split.search = "U3";
    split.focus_search = true;
    frame();
    EXPECT_FALSE(split.focus_search);
    // Only row 3 is listed, right below the header and the 30-point search bar.
    EXPECT_EQ(alternate_row_tops(), (std::vector<float>{LIST_TOP + 30}));
    // A new line while a query is set does not hold the view.
    push("u33", {text_span("x")});
    frame();
    EXPECT_EQ(split.scroll_offset, 0.0f);
    EXPECT_EQ(split.new_rows, 0u);

    // "Close" follows the field, which takes the width minus 60.
    click({6 + (SPLIT_W - 12 - 60) + 8 + 10, LIST_TOP + 15});
    EXPECT_FALSE(split.search);
    frame();
    EXPECT_EQ(alternate_row_tops().size(), 3u);
}

TEST_F(ChatList, SearchFieldTakesTypedTextAndEscapeCloses) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 27;
    split.search = "";
    split.focus_search = true;
    frame();
    frame();
    // Longer than any buffer the field started with: the text grows as typed.
    const std::string typed = "héllo wörld, a query that is longer than before 🙂";
    io.AddInputCharactersUTF8(typed.c_str());
    frame();
    ASSERT_TRUE(split.search);
    EXPECT_EQ(*split.search, typed);
    io.KeysDown[27] = true;
    frame();
    io.KeysDown[27] = false;
    frame();
    EXPECT_FALSE(split.search);
}

TEST_F(ChatList, DeletedLinesAreVeiled) {
    push_rows(2);
    split.rows[0].message->deleted.store(true);
    frame();
    std::vector<ImRect> veils = shapes_of_color(from_premultiplied(11, 11, 11, 150));
    ASSERT_EQ(veils.size(), 1u);
    EXPECT_FLOAT_EQ(veils[0].Min.y, LIST_TOP);
    EXPECT_FLOAT_EQ(veils[0].Max.y, LIST_TOP + ROW_H);
}

TEST_F(ChatList, SplitsNeverShareWidgetState) {
    Split other(8, {CHAN});
    extra_splits.push_back(&other);
    push_rows(100);
    for (int i = 0; i < 100; ++i) other.push_message(split.rows[static_cast<size_t>(i)].message, 1000);
    frame();
    const float x = SPLIT_W - 4;
    frame({{x, LIST_BOTTOM - 5}, true});
    frame({{x, LIST_TOP}, true});
    frame({{x, LIST_TOP}});
    EXPECT_GT(split.scroll_offset, 0.0f);
    EXPECT_EQ(other.scroll_offset, 0.0f);

    click({SPLIT_W + 300, LIST_TOP + 100}, true);
    EXPECT_TRUE(other.context_msg);
    EXPECT_FALSE(split.context_msg);
}

TEST_F(ChatList, ManyRowsAreLaidOutOverFramesWithTheirRightHeightsAndTheHeldViewStays) {
    // Rows of one to three wrapped lines, more than one frame lays out.
    auto push_many = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            std::vector<TestSpan> spans;
            for (int w = 0; w < 1 + (i % 5) * 8; ++w) spans.push_back(text_span("word" + std::to_string(w)));
            ChatMessage m = chat_line("u" + std::to_string(i), std::move(spans));
            split.push_message(share(std::move(m)), 20000);
        }
    };
    push_many(0, 3000);
    frame();
    const float row_width = SPLIT_W - 8.0f;
    const auto all_current = [&] {
        return std::all_of(split.rows.begin(), split.rows.end(),
                           [&](const MessageRow& r) {
                               return r.height_current(split_context.layout_generation, row_width);
                           });
    };
    // What the view shows is laid out from the first frame on.
    float shown = 0.0f;
    for (size_t i = split.rows.size(); i-- > 0 && shown < LIST_BOTTOM - LIST_TOP;) {
        EXPECT_TRUE(split.rows[i].laid_out(split_context.layout_generation, row_width)) << i;
        shown += split.rows[i].height;
    }
    for (int f = 0; f < 5000 && !all_current(); ++f) frame();
    ASSERT_TRUE(all_current());

    // Every height is what a row laid out on its own gets; far rows let their items go.
    size_t dropped = 0;
    for (const MessageRow& row : split.rows) {
        MessageRow alone(row.message, row.seq);
        alone.layout(imgui_text_measurer(), key, split_context.layout_generation, row_width, *images.cache, colors);
        ASSERT_FLOAT_EQ(row.height, alone.height) << row.message->text();
        dropped += row.items_dropped;
    }
    EXPECT_GT(dropped, 2500u);
    EXPECT_FALSE(split.rows.back().items_dropped);

    // Scrolled up, a burst of lines below the view leaves the same line at its top.
    split.scroll_offset = 10000.0f;
    frame();
    const auto line_at_top = [&] {
        float from_bottom = 0.0f;
        for (size_t i = split.rows.size(); i-- > 0;) {
            from_bottom += split.rows[i].height;
            if (from_bottom >= split.scroll_offset + (LIST_BOTTOM - LIST_TOP)) return std::string(split.rows[i].message->text());
        }
        return std::string();
    };
    const std::string top = line_at_top();
    push_many(3000, 2000);
    frame();
    for (int f = 0; f < 5000 && !all_current(); ++f) frame();
    ASSERT_TRUE(all_current());
    EXPECT_EQ(line_at_top(), top);
    EXPECT_GT(split.scroll_offset, 10000.0f);
}

TEST_F(ChatList, MergeIntoAFullBufferShowsTheNewestLine) {
    push_rows(1000);
    frame();
    split.scroll_offset = 250.0f;
    std::vector<ChatMessagePtr> recent;
    for (int i = 0; i < 800; ++i) {
        ChatMessage m = chat_line("r" + std::to_string(i), {text_span("old")});
        m.timestamp = Timestamp::from_unix_ms(i);
        recent.push_back(share(std::move(m)));
    }
    split.merge_messages(recent, 1000);
    frame();
    EXPECT_EQ(split.scroll_offset, 0.0f);
    ASSERT_EQ(split.rows.size(), 1000u);
    // Row numbers start again at 0: the newest row 999 is odd and sits at the bottom.
    EXPECT_FLOAT_EQ(alternate_row_tops().back(), LIST_BOTTOM - ROW_H);
}

}  // namespace
}  // namespace wombly
