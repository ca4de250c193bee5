// Painting one laid-out line into a headless frame and reading the draw list.
#include <gtest/gtest.h>

#include <functional>

#include "layout/layout.hpp"
#include "support/view_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

// Every row is laid out and painted at this width, so expected right edges, such as the full-row
// background's, use it directly.
constexpr float ROW_W = 300.0f;

// Turns an ImVec2 into a pair, so that corners compare and print as pairs in the assertions below.
std::pair<float, float> xy(ImVec2 v) { return {v.x, v.y}; }

// Each test gets a fresh 400 by 400 headless GUI, image cache, measurer, layout key and
// generation, and a repainter that records the repaints rows ask for.
class Paint : public ::testing::Test {
protected:
    HeadlessGui gui{{400, 400}};
    TestImages images;
    FixedMeasurer measurer;
    LayoutKey key;
    LayoutGeneration generation;
    UserColors colors;
    RecordingRepainter repainter;

    // Timestamps and platform tags are turned off because the tests index row.items directly. They
    // expect items[1] to be the first span after the author's name, with no timestamp or tag item
    // before it.
    void SetUp() override {
        key.show_timestamps = false;
        key.show_platform_tags = false;
    }

    // A row must be laid out before it is painted, so this lays the message out at ROW_W with the
    // fixture's parts. row_seq is the row's sequence number; the alternate-row cases use it to
    // choose which rows get the alternate fill.
    MessageRow row_of(ChatMessage m, uint64_t row_seq = 0) {
        MessageRow row(share(std::move(m)), row_seq);
        row.layout(measurer, key, generation, ROW_W, *images.cache, colors);
        return row;
    }

    // One frame whose only content is `body`, drawn into the window's list.
    void frame(const std::function<void(ImDrawList*)>& body) {
        // Runs a whole frame, from NewFrame to Render. Helpers such as shapes_of_color therefore
        // see only what the latest frame drew, and each check reads one paint.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // No decoration and no background, so the window adds no shapes of its own that the colour
        // searches could pick up.
        ImGui::Begin("paint", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        body(ImGui::GetWindowDrawList());
        ImGui::End();
        ImGui::Render();
    }
    // By default the row's corner is at (0, 100), which is why the expected y values below add
    // 100. t is the time passed to animation.
    void paint(MessageRow& row, LinePaintOptions opts = {}, double t = 0.0, ImVec2 at = {0, 100}) {
        frame([&](ImDrawList* d) { row.paint(d, at, ROW_W, opts, *images.cache, t, &repainter); });
    }
};

TEST_F(Paint, HighlightBackgroundsAndAccentBars) {
    // Each case gives a highlight, a row sequence number and the alternate-rows flag, together
    // with the background and accent-bar colours that should appear. nullopt means nothing of that
    // kind is drawn.
    struct Case {
        Highlight highlight;
        uint64_t seq;
        bool alternate;
        std::optional<ImU32> background;
        std::optional<ImU32> accent;
    };
    // One accent colour is shared by the highlighted-message and user-notice kinds.
    const ImU32 purple = IM_COL32(0x91, 0x46, 0xFF, 255);
    // With alternate rows on, seq 1 gets the alternate fill and seq 2 does not; with them off, seq
    // 1 gets none either. In the FirstMessage case (seq 1, alternate on), the alternate colour
    // must be absent, so the highlight's fill replaces it rather than being added to it. In the
    // paid case, the background is each channel of the given colour divided by three, so 90, 60,
    // 30 gives 30, 20, 10, while the bar takes the colour itself.
    const Case cases[] = {
        {{Highlight::Kind::Mention, {}}, 0, false, IM_COL32(0x5A, 0x1E, 0x1E, 255), IM_COL32(0xE0, 0x40, 0x40, 255)},
        {{Highlight::Kind::FirstMessage, {}}, 1, true, IM_COL32(0x1C, 0x3B, 0x24, 255), std::nullopt},
        {{Highlight::Kind::HighlightedMessage, {}}, 0, false, IM_COL32(0x3D, 0x26, 0x5C, 255), purple},
        {{Highlight::Kind::UserNotice, {}}, 0, false, IM_COL32(0x2A, 0x22, 0x3D, 255), purple},
        {Highlight::paid({90, 60, 30, 255}), 0, false, IM_COL32(30, 20, 10, 255), IM_COL32(90, 60, 30, 255)},
        {Highlight::none(), 1, true, IM_COL32(0x19, 0x19, 0x19, 255), std::nullopt},
        {Highlight::none(), 2, true, std::nullopt, std::nullopt},
        {Highlight::none(), 1, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ChatMessage m = chat_line("bob", {text_span("hi")});
        m.highlight = c.highlight;
        MessageRow row = row_of(m, c.seq);
        LinePaintOptions opts;
        opts.alternate_rows = c.alternate;
        paint(row, opts);
        // The highlight kind is traced as a number, so a failure names the case it came from.
        SCOPED_TRACE(static_cast<int>(c.highlight.kind));
        // Every known background colour that is not the expected one is absent.
        for (ImU32 other : {IM_COL32(0x5A, 0x1E, 0x1E, 255), IM_COL32(0x1C, 0x3B, 0x24, 255),
                            IM_COL32(0x3D, 0x26, 0x5C, 255), IM_COL32(0x2A, 0x22, 0x3D, 255),
                            IM_COL32(0x19, 0x19, 0x19, 255), IM_COL32(30, 20, 10, 255)}) {
            std::vector<ImRect> found = shapes_of_color(other);
            if (c.background && other == *c.background) {
                // The expected background is a single shape covering the whole row, from its
                // corner (0, 100) to (ROW_W, 100 + height).
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(xy(found[0].Min), xy(ImVec2(0, 100)));
                EXPECT_EQ(xy(found[0].Max), xy(ImVec2(ROW_W, 100 + row.height)));
            } else {
                EXPECT_TRUE(found.empty());
            }
        }
        // Only the expected bar colour may appear. It is a strip 3 wide at the row's left edge and
        // as tall as the row.
        for (ImU32 accent : {purple, IM_COL32(0xE0, 0x40, 0x40, 255), IM_COL32(90, 60, 30, 255)}) {
            std::vector<ImRect> found = shapes_of_color(accent);
            if (c.accent && accent == *c.accent) {
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(xy(found[0].Min), xy(ImVec2(0, 100)));
                EXPECT_EQ(xy(found[0].Max), xy(ImVec2(3, 100 + row.height)));
            } else {
                EXPECT_TRUE(found.empty());
            }
        }
    }
}

// A deleted line painted with the owner highlight and separator lines on. Each of the three shapes
// appears once, and the veil is checked for draw order against the text.
TEST_F(Paint, OwnerHighlightDeletedVeilAndSeparatorComeInOrder) {
    ChatMessage m = chat_line("bob", {text_span("hi")});
    m.deleted.store(true);
    MessageRow row = row_of(m);
    LinePaintOptions opts;
    opts.highlighted = true;
    opts.separator_lines = true;
    paint(row, opts);
    // These two colours are given premultiplied and converted before they are compared with the
    // draw-list colours.
    ASSERT_EQ(shapes_of_color(from_premultiplied(10, 10, 10, 10)).size(), 1u);
    ASSERT_EQ(shapes_of_color(from_premultiplied(11, 11, 11, 150)).size(), 1u);
    std::optional<ImRect> sep = bounds_of_color(IM_COL32(0x2A, 0x2A, 0x2A, 255));
    ASSERT_TRUE(sep);
    // The separator's vertical middle is expected about half a point above the row's bottom edge,
    // so the line sits inside the row.
    EXPECT_NEAR((sep->Min.y + sep->Max.y) / 2, 100 + row.height - 0.5f, 0.6f);

    // The veil covers the text: its vertices come after the text's.
    const ImDrawList* list = ImGui::GetDrawData()->CmdLists[0];
    // Vertices are appended in draw order. The last text vertex and the first veil vertex
    // therefore show which of the two was drawn later.
    int last_text = -1, veil = -1;
    for (int i = 0; i < list->VtxBuffer.Size; ++i) {
        if (list->VtxBuffer[i].col == IM_COL32(0xE6, 0xE6, 0xE6, 255)) last_text = i;
        if (list->VtxBuffer[i].col == from_premultiplied(11, 11, 11, 150) && veil < 0) veil = i;
    }
    // A positive index also shows that text of that colour was drawn at all.
    EXPECT_GT(last_text, 0);
    EXPECT_GT(veil, last_text);
}

TEST_F(Paint, ImagesByStateAndAnimationFrame) {
    // The animated image has three frames with their own delays, the still image has one frame,
    // "wait" is never registered and "bad" has failed. That gives one emote in each image state.
    images.ready("https://e/anim", 28, 28, {11, 12, 13}, {100, 200, 300});
    images.ready("https://e/still", 28, 28, {21});
    images.failed("https://e/bad");
    ChatMessage m = chat_line("bob", {emote_span("A", "https://e/anim"), emote_span("S", "https://e/still"),
                                      emote_span("Wait", "https://e/wait"), emote_span("Bad", "https://e/bad")});
    MessageRow row = row_of(m);
    // The failure was known before layout, so the item is already marked failed without any paint.
    ASSERT_TRUE(image_of(row.items[4]).failed);
    // Lists the textures drawn in the latest frame, in draw order.
    auto textures = [] {
        std::vector<ImTextureID> out;
        for (const DrawnImage& d : drawn_images()) out.push_back(d.texture);
        return out;
    };
    LinePaintOptions opts;
    opts.animate_emotes = true;
    paint(row, opts, 0.25);
    // Only the two ready images are drawn. The pending and failed emotes put no texture in the
    // list.
    EXPECT_EQ(textures(), (std::vector<ImTextureID>{as_texture(13), as_texture(21)}));
    // With animation on, the row asks the repainter for a delayed frame. The test expects a delay
    // from 1 to 140.
    ASSERT_FALSE(repainter.delays.empty());
    EXPECT_GE(repainter.delays.back().count(), 1);
    EXPECT_LE(repainter.delays.back().count(), 100 + 40);

    paint(row, opts, 0.31);
    EXPECT_EQ(textures().front(), as_texture(11));

    repainter.delays.clear();
    // With animation off, the first frame is drawn whatever the time, and no delayed repaint is
    // asked for.
    opts.animate_emotes = false;
    paint(row, opts, 0.25);
    EXPECT_EQ(textures().front(), as_texture(11));
    EXPECT_TRUE(repainter.delays.empty());

    // The image's rectangle is the laid-out one moved by the row's corner.
    const RectF& r = row.items[1].rect;
    const DrawnImage first = drawn_images().front();
    // The image box is the item's laid-out rect moved down by the row's corner at y = 100.
    EXPECT_EQ(xy(first.box.Min), xy(ImVec2(r.min_x, 100 + r.min_y)));
    EXPECT_EQ(xy(first.box.Max), xy(ImVec2(r.max_x, 100 + r.max_y)));
}

TEST_F(Paint, OnlyItemsInsideTheClipAskTheCache) {
    // The emote carries its own 20 by 20 size, so layout can place it without asking the cache.
    ChatMessage m = chat_line("bob", {emote_span("Far", "https://e/far", EmoteProvider::SevenTV, false, 1.0f, std::pair{20.0f, 20.0f})});
    MessageRow row = row_of(m);
    ASSERT_FALSE(images.cache->state_of("https://e/far"));  // natural size: layout did not ask
    frame([&](ImDrawList* d) {
        // The row is painted at y = 100 while the clip ends at 50, so the emote is outside it and
        // the cache must not be asked.
        d->PushClipRect({0, 0}, {400, 50}, false);
        row.paint(d, {0, 100}, ROW_W, {}, *images.cache, 0.0, nullptr);
        d->PopClipRect();
    });
    EXPECT_FALSE(images.cache->state_of("https://e/far"));
    // At y = 40 the row is inside the default clip. Painting then asks the cache, and the entry
    // becomes pending.
    frame([&](ImDrawList* d) { row.paint(d, {0, 40}, ROW_W, {}, *images.cache, 0.0, nullptr); });
    EXPECT_EQ(images.cache->state_of("https://e/far"), ImageEntry::State::Pending);
}

TEST_F(Paint, ASizedImageThatFailsLaterIsWrappedAgainAsItsName) {
    // A YouTube emote with a given 24 by 24 size, used twice so that a second item follows the
    // first.
    auto custom = [] { return emote_span(":_WOW:", "https://e/wow", EmoteProvider::YouTube, false, 1.0f, std::pair{24.0f, 24.0f}); };
    MessageRow row = row_of(chat_line("bob", {custom(), custom()}));
    ASSERT_TRUE(row.height_current(generation, ROW_W));
    paint(row);
    ASSERT_EQ(images.cache->state_of("https://e/wow"), ImageEntry::State::Pending);
    // While the image is pending the given size still holds. The height stays current and no
    // immediate repaint is asked for.
    EXPECT_TRUE(row.height_current(generation, ROW_W));
    EXPECT_EQ(repainter.now_count, 0);

    // The failure shows as the name at once, and the row asks for a frame
    // that wraps it again around the names.
    images.failed("https://e/wow");
    paint(row);
    EXPECT_TRUE(image_of(row.items[1]).failed);
    EXPECT_TRUE(image_of(row.items[2]).failed);
    EXPECT_FALSE(row.height_current(generation, ROW_W));
    EXPECT_GE(repainter.now_count, 1);
    row.layout(measurer, key, generation, ROW_W, *images.cache, colors);
    EXPECT_TRUE(row.height_current(generation, ROW_W));
    // After layout again, the failed item is as wide as its name: ":_WOW:" is 6 characters at 7
    // points each, which is 42.
    EXPECT_FLOAT_EQ(row.items[1].rect.width(), 6 * 7.0f);
    EXPECT_GE(row.items[2].rect.min_x, row.items[1].rect.max_x);
    EXPECT_EQ(image_of(row.items[2]).size, (ItemSize{24, 24}));  // the natural size itself is kept
}

// An image host down for a while: the line shows the emote's name, the cache
// asks again after its wait, and when the image comes the same row takes it
// in its place, at the image's size or at the size the emote gave.
TEST_F(Paint, AnImageThatComesAfterAFailureReplacesItsNameInTheSameRow) {
    // Each case is an emote and the size it should wrap at once its image arrives. The plain emote
    // takes the image's 40 by 30; the YouTube emote keeps the 24 by 24 it gave.
    struct Case {
        TestSpan emote;
        ItemSize size;
    };
    const Case cases[] = {
        {emote_span("LateCat", "https://e/late-cat"), {40, 30}},
        {emote_span(":_late:", "https://e/late-sized", EmoteProvider::YouTube, false, 1.0f, std::pair{24.0f, 24.0f}), {24, 24}},
    };
    for (const Case& c : cases) {
        const std::string url = *c.emote.span.get_if<MessageSpan::Emote>()->emote->url;
        SCOPED_TRACE(url);
        // The clock reads a shared time point, so the test can move time forward by hand. The
        // cache is rebuilt so that its request channel can be read here.
        auto now = std::make_shared<MonoClock::time_point>(MonoClock::now());
        auto [sender, requests] = make_channel<SharedText>();
        images.cache = ImageCache::create(std::move(sender), [now] { return *now; });
        // The first get sends a request; try_recv takes it out of the channel, so the later
        // try_recv sees only the retry. store_failed then marks the URL failed before the row is
        // built.
        images.cache->get(make_shared_text(url));
        requests.try_recv();
        images.cache->store_failed(make_shared_text(url), {true, std::nullopt});

        MessageRow row = row_of(chat_line("bob", {text_span("look"), c.emote, text_span("here")}));
        paint(row);
        ASSERT_TRUE(image_of(row.items[2]).failed);
        // While failed, the item is as wide as its words' character count times 7.
        EXPECT_FLOAT_EQ(row.items[2].rect.width(), FixedMeasurer::chars(c.emote.words) * 7.0f);
        EXPECT_TRUE(row.height_current(generation, ROW_W));

        // Painted in view, the row is what asks again once the wait is over.
        *now += IMAGE_RETRY_FIRST_WAIT;
        paint(row);
        const std::optional<SharedText> asked = requests.try_recv();
        // The repeated request must carry this URL's text exactly.
        ASSERT_TRUE(asked && *asked && **asked == url) << "asked again";
        EXPECT_TRUE(image_of(row.items[2]).failed);

        // The image arrives as a single 40 by 30 frame with texture 44.
        images.ready(url, 40, 30, {44});
        const int repaints = repainter.now_count;
        paint(row);
        EXPECT_FALSE(image_of(row.items[2]).failed);
        // Painting finds the image ready, clears the failed mark and asks for an immediate frame.
        // The height goes stale until the row is laid out again.
        EXPECT_GT(repainter.now_count, repaints);
        EXPECT_FALSE(row.height_current(generation, ROW_W));
        row.layout(measurer, key, generation, ROW_W, *images.cache, colors);
        EXPECT_TRUE(row.height_current(generation, ROW_W));
        EXPECT_EQ(row.items[2].wrap_size(), c.size);
        EXPECT_FLOAT_EQ(row.items[2].rect.width(), c.size.width);
        EXPECT_GE(row.items[3].rect.min_x, row.items[2].rect.max_x);
        paint(row);
        // Only the emote is an image on this line, so exactly one texture is drawn.
        ASSERT_EQ(drawn_images().size(), 1u);
        EXPECT_EQ(drawn_images()[0].texture, as_texture(44));
    }
}

TEST_F(Paint, TextBadgeIsFilledInItsColour) {
    ChatMessage m = chat_line("bob", {text_span("x")});
    // The badge has no image, only a colour, so it is drawn as a filled shape of that colour.
    m.badges = {Badge{"VIP", "Very Important", nullptr, Rgba{200, 0, 100, 255}}};
    MessageRow row = row_of(m);
    paint(row);
    std::optional<ImRect> badge = bounds_of_color(IM_COL32(200, 0, 100, 255));
    ASSERT_TRUE(badge);
    const RectF& r = row.items[0].rect;
    // The filled bounds must match the badge item's laid-out left edge and width, within small
    // tolerances.
    EXPECT_NEAR(badge->GetWidth(), r.width(), 1.5f);
    EXPECT_NEAR(badge->Min.x, r.min_x, 1.0f);
}

TEST_F(Paint, HoverPreviewScalesToTheTooltip) {
    // A 20 by 28 image and a 300 by 224 one. At 1 pixel per point the small one is drawn three
    // times as large (60 by 84) and the big one at half size (150 by 112). At 2 pixels per point
    // both sizes are halved again, to 30 by 42 and 75 by 56.
    images.ready("https://e/small", 20, 28, {31});
    images.ready("https://e/big", 300, 224, {32});
    struct Case {
        const char* url;
        float pixels_per_point;
        ImVec2 size;
    };
    for (Case c : {Case{"https://e/small", 1.0f, {60, 84}}, Case{"https://e/big", 1.0f, {150, 112}},
                   Case{"https://e/small", 2.0f, {30, 42}}, Case{"https://e/big", 2.0f, {75, 56}}}) {
        // The framebuffer scale sets the pixels per point that the preview size is divided by.
        ImGui::GetIO().DisplayFramebufferScale = {c.pixels_per_point, c.pixels_per_point};
        // A tooltip sizes itself in its first frame and shows from the second.
        for (int i = 0; i < 2; ++i)
            frame([&](ImDrawList*) {
                ImGui::BeginTooltip();
                image_hover_ui(make_shared_text(c.url), make_shared_text("Name\nBetterTTV emote"), *images.cache,
                               0.0, &repainter);
                ImGui::EndTooltip();
            });
        // The tooltip's only image is the preview, so exactly one drawn image is expected.
        std::vector<DrawnImage> drawn = drawn_images();
        ASSERT_EQ(drawn.size(), 1u) << c.url;
        EXPECT_NEAR(drawn[0].box.GetWidth(), c.size.x, 0.01f) << c.url << " " << c.pixels_per_point;
        EXPECT_NEAR(drawn[0].box.GetHeight(), c.size.y, 0.01f) << c.url << " " << c.pixels_per_point;
    }
}

}  // namespace
}  // namespace wombly
