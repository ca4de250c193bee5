/*
 * Tests MessageRow layout against a fixed-width measurer, so every position can be checked as an
 * exact number. In these tests each body character measures 7 by 14 points. Rows start at x 6 and
 * y 3, and neighbouring items sit 4 apart. A wrapped row starts 1 point below the one before, and
 * a row's height is its tallest item plus 3 above and 3 below. Each test builds a Laid fixture
 * from one chat line, lays it out at a width with a key and generation, and checks the items'
 * rects, galleys, actions and hover text. The last tests cover name colour lifting, timestamp text
 * and premultiplied colours.
 */
#include "layout/layout.hpp"

#include <gtest/gtest.h>

#include "support/view_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

// Timestamps and platform tags are off, so the name is item 0 in most tests. Badges and bold names
// are on, and colours are used as given. The 14-point size is the base for derived sizes below,
// such as round(1.1 * 14) = 15 for an emoji.
LayoutKey plain_key() {
    LayoutKey k;
    k.font_size = 14.0f;
    k.show_timestamps = false;
    k.show_platform_tags = false;
    k.show_badges = true;
    k.bold_usernames = true;
    k.readable_colors = false;
    k.compact_emotes = false;
    return k;
}

// Shared, so that a run kept across a rebuild cannot share the address of a new one.
GalleyPtr text_galley(const LineItem& item) { return std::get<LineItem::Text>(item.content).galley; }

// Keeps the image cache, user colour map and measurer alive beside the row, so a test can change
// an image's state or a colour between calls to lay and re-lay the same row.
struct Laid {
    TestImages images;
    UserColors colors;
    FixedMeasurer gui;
    MessageRow row;

    explicit Laid(ChatMessage m) : row(share(std::move(m)), 0) {}
    // Lays the row out at the given width and returns it. With the default generation, repeated
    // calls keep the existing items and only re-wrap when the width or image states require it.
    MessageRow& lay(float width, const LayoutKey& key = plain_key(), LayoutGeneration gen = {}) {
        row.layout(gui, key, gen, width, *images.cache, colors);
        return row;
    }
    // Lists each item's galley text, with "<img>" for items without a galley, so a test can check
    // the whole item order in one comparison.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const LineItem& i : row.items) out.push_back(i.galley() ? i.galley()->text : std::string("<img>"));
        return out;
    }
};

// The name comes out as "bob:" followed by one item per span. At width 400 all three fit on one
// row: 6 + 28 = 34, + 4 = 38, + 35 = 73, + 4 = 77, + 35 = 112.
TEST(ChatLineLayout, WrapPositionsFollowMarginsGapsAndRowHeight) {
    Laid l(chat_line("bob", {text_span("hello"), text_span("world")}));
    MessageRow& r = l.lay(400.0f);
    ASSERT_EQ(l.texts(), (std::vector<std::string>{"bob:", "hello", "world"}));
    EXPECT_EQ(r.items[0].rect, (RectF{6, 3, 34, 17}));
    EXPECT_EQ(r.items[1].rect, (RectF{38, 3, 73, 17}));
    EXPECT_EQ(r.items[2].rect, (RectF{77, 3, 112, 17}));
    EXPECT_FLOAT_EQ(r.height, 20.0f);
    for (const LineItem& i : r.items) EXPECT_FALSE(i.break_before);

    // limit = 100 - 6: "world" would end at 112, so it opens a row 1 point below.
    r = l.lay(100.0f);
    // The second row begins 1 below the first row's bottom of 17, at y 18, so it spans 18..32 and
    // the height becomes 32 + 3 = 35.
    EXPECT_EQ(r.items[2].rect, (RectF{6, 18, 41, 32}));
    EXPECT_FLOAT_EQ(r.height, 35.0f);
}

TEST(ChatLineLayout, ItemsAreCentredInATallRow) {
    Laid l(chat_line("bob", {text_span("hi"), emote_span("Pog", "https://e/pog", EmoteProvider::BetterTTV, false, 1.0f,
                                                         std::pair{30.0f, 28.0f})}));
    // The 28-tall emote is the tallest item, so the row is 28 + 3 + 3 = 34 tall, and the emote
    // itself sits at the top margin.
    MessageRow& r = l.lay(400.0f);
    EXPECT_EQ(r.items[1].rect, (RectF{38, 10, 52, 24}));  // (28 - 14) / 2 below the top
    EXPECT_EQ(r.items[2].rect, (RectF{56, 3, 86, 31}));
    EXPECT_FLOAT_EQ(r.height, 34.0f);
}

// Without a reply or label no item breaks before the line. With both, the header and the label
// each take a row ahead of the name.
TEST(ChatLineLayout, ReplyHeaderAndLabelBreakBeforeTheLine) {
    ChatMessage m = chat_line("bob", {text_span("yes")});
    Laid none(m);
    none.lay(400.0f);
    for (const LineItem& i : none.row.items) EXPECT_FALSE(i.break_before);

    m.set_reply("amy", "question");
    // The label's double space yields no empty item; it splits into "Gifted" and "sub" only.
    m.set_label("Gifted  sub");
    Laid both(m);
    MessageRow& r = both.lay(1000.0f);
    ASSERT_EQ(both.texts(), (std::vector<std::string>{"Replying to @amy: question", "Gifted", "sub", "bob:", "yes"}));
    EXPECT_EQ(r.items[0].galley()->font.size, 12.0f);  // small font
    EXPECT_TRUE(r.items[1].break_before);
    EXPECT_FALSE(r.items[2].break_before);
    EXPECT_TRUE(r.items[3].break_before);
    // Three rows: header (small font, 14 tall row), label, line.
    EXPECT_FLOAT_EQ(r.items[0].rect.min_y, 4.0f);
    // The header's 12-point text is centred in its 14-tall row from y 3, so it starts at 4. The
    // label row starts at 3 + 14 + 1 = 18, and the line row at 18 + 14 + 1 = 33.
    EXPECT_FLOAT_EQ(r.items[1].rect.min_y, 18.0f);
    EXPECT_FLOAT_EQ(r.items[3].rect.min_y, 33.0f);
    EXPECT_EQ(r.items[1].galley()->color, (Rgba{0xB8, 0xB8, 0xB8, 255}));

    // A paid line's label is white.
    m.highlight = Highlight::paid({90, 60, 30, 255});
    Laid paid(m);
    paid.lay(1000.0f);
    EXPECT_EQ(paid.row.items[1].galley()->color, (Rgba{255, 255, 255, 255}));
}

// Bodies of 90 and 91 two-byte characters both keep exactly 90 characters (180 bytes), and only
// the longer one gets "..." appended, so the cut counts characters, not bytes.
TEST(ChatLineLayout, ReplyBodyIsCutAtNinetyCharacters) {
    struct Case {
        size_t chars;
        bool cut;
    };
    for (Case c : {Case{90, false}, Case{91, true}}) {
        std::string body;
        for (size_t i = 0; i < c.chars; ++i) body += "\xC3\xA9";  // two bytes each
        ChatMessage m = chat_line("bob", {text_span("ok")});
        m.set_reply("amy", body);
        Laid l(m);
        l.lay(400.0f);
        std::string expected = "Replying to @amy: ";
        for (size_t i = 0; i < 90; ++i) expected += "\xC3\xA9";
        if (c.cut) expected += "...";
        EXPECT_EQ(l.row.items[0].galley()->text, expected) << c.chars;
    }
}

// Words of up to 40 characters stay whole, while a 41-character word splits into a 30-character
// chunk and an 11-character rest. That gives the name, the 40-a word, two link chunks and two
// mention chunks.
TEST(ChatLineLayout, LongWordsAreChunkedByCharacters) {
    std::string forty(40, 'a');
    std::string forty_one_link = "https://x.example/" + std::string(23, 'b');
    ASSERT_EQ(forty_one_link.size(), 41u);
    Laid l(chat_line("bob", {text_span(forty), link_span(forty_one_link, "https://target/"),
                             mention_span("@" + std::string(40, 'm'), "mmm")}));
    l.colors["mmm"] = Rgba{1, 200, 3, 255};
    MessageRow& r = l.lay(2000.0f);
    ASSERT_EQ(r.items.size(), 1u + 1u + 2u + 2u);
    EXPECT_EQ(r.items[1].galley()->text, forty);
    EXPECT_EQ(r.items[2].galley()->text, forty_one_link.substr(0, 30));
    EXPECT_EQ(r.items[3].galley()->text, forty_one_link.substr(30));
    // Only the first chunk keeps the space before the word; each later chunk joins the one before
    // it.
    EXPECT_TRUE(r.items[2].space_before);
    EXPECT_FALSE(r.items[3].space_before);
    for (size_t i : {2u, 3u}) {
        // Every chunk carries the link action and link colour, and none gets hover text.
        auto* link = std::get_if<ItemAction::Link>(&r.items[i].action.value);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->url, "https://target/");
        EXPECT_FALSE(r.items[i].hover_text);
        EXPECT_EQ(r.items[i].galley()->color, (Rgba{0x66, 0xA3, 0xFF, 255}));
    }
    // The second chunk sits right after the first, without a gap.
    EXPECT_FLOAT_EQ(r.items[3].rect.min_x, r.items[2].rect.max_x);
    // A long bold mention is chunked in the body font, keeping its colour and login.
    EXPECT_EQ(r.items[4].galley()->font.family, FontFamily::Proportional);
    EXPECT_EQ(r.items[4].galley()->color, (Rgba{1, 200, 3, 255}));
    // The second mention chunk still carries the Mention action, so clicking either part behaves
    // alike.
    ASSERT_NE(std::get_if<ItemAction::Mention>(&r.items[5].action.value), nullptr);

    // Multi-byte characters count as one each.
    std::string wide;
    // These are 41 three-byte characters; the split still lands at 30 and 11 characters, never
    // inside one.
    for (int i = 0; i < 41; ++i) wide += "\xE2\x82\xAC";
    Laid w(chat_line("bob", {text_span(wide)}));
    w.lay(2000.0f);
    ASSERT_EQ(w.row.items.size(), 3u);
    EXPECT_EQ(FixedMeasurer::chars(w.row.items[1].galley()->text), 30u);
    EXPECT_EQ(FixedMeasurer::chars(w.row.items[2].galley()->text), 11u);
}

// The system line gets a timestamp but skips the platform tag and name, even with tags on.
// Everything after the timestamp is plain grey text with no action.
TEST(ChatLineLayout, SystemLineHasTimestampButNoTagOrName) {
    ChatMessage m = ChatMessage::system(Source{Platform::Twitch, "chan"}, "Stream ended or chat closed.");
    // The epoch with a zero offset is midnight local time.
    m.timestamp.utc = std::chrono::system_clock::time_point(std::chrono::seconds(0));
    m.timestamp.utc_offset_seconds = 0;
    Laid l(m);
    LayoutKey k = plain_key();
    k.show_timestamps = true;
    k.show_platform_tags = true;
    l.lay(1000.0f, k);
    ASSERT_FALSE(l.row.items.empty());
    EXPECT_EQ(l.row.items[0].galley()->text, "00:00");
    for (size_t i = 1; i < l.row.items.size(); ++i) {
        EXPECT_EQ(l.row.items[i].kind(), LineItemKind::Text);
        EXPECT_TRUE(l.row.items[i].action.is_none());
        EXPECT_EQ(l.row.items[i].galley()->color, (Rgba{0x8C, 0x8C, 0x8C, 255}));
    }
}

// With tags on, the items are the platform tag, the badges in the message's order, the name and
// the text, five in all.
TEST(ChatLineLayout, PlatformTagsAndBadges) {
    ChatMessage m = chat_line("bob", {text_span("x")});
    Badge text_badge{"VIP", "Very Important", nullptr, Rgba{200, 0, 100, 255}};
    Badge image_badge{"", "Moderator", make_shared_text("https://b/mod"), {}};
    m.badges = {image_badge, text_badge};
    LayoutKey k = plain_key();
    k.show_platform_tags = true;
    Laid tw(m);
    tw.lay(1000.0f, k);
    const auto& items = tw.row.items;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].kind(), LineItemKind::TextBadge);
    EXPECT_EQ(items[0].galley()->text, "TW");
    // The tag's hover text joins the platform name and the source's channel, which here has a "#"
    // before it.
    EXPECT_EQ(*items[0].hover_text, "Twitch: #chan");
    EXPECT_EQ(text_badge_of(items[0]).color, (Rgba{0x91, 0x46, 0xFF, 255}));
    EXPECT_EQ(items[0].galley()->font, (TextFont{FontFamily::Bold, 10.0f}));
    EXPECT_EQ(items[1].kind(), LineItemKind::ImageBadge);
    EXPECT_FLOAT_EQ(std::get<LineItem::ImageBadge>(items[1].content).side, 14.0f);  // round(0.95 * 14) = 13, at least 14
    EXPECT_EQ(*items[1].hover_text, "Moderator");
    EXPECT_EQ(items[2].kind(), LineItemKind::TextBadge);
    EXPECT_EQ(text_badge_of(items[2]).color, text_badge.color);
    // A text badge wraps as its text plus 8 by 2.
    EXPECT_FLOAT_EQ(tw.row.items[2].rect.width(), 3 * 5.0f + 8.0f);
    // At the 10-point badge font each character measures 5, half the size, just as body text
    // measures 7 at 14.
    EXPECT_FLOAT_EQ(tw.row.items[2].rect.height(), 12.0f);

    // Switching the source to YouTube changes the tag text and hover; the channel name is shown as
    // given.
    m.source = Source{Platform::YouTube, "@someone"};
    Laid yt(m);
    yt.lay(1000.0f, k);
    EXPECT_EQ(yt.row.items[0].galley()->text, "YT");
    EXPECT_EQ(*yt.row.items[0].hover_text, "YouTube: @someone");

    k.show_badges = false;
    k.show_platform_tags = false;
    Laid bare(m);
    bare.lay(1000.0f, k);
    // With both badges and tags off, only the name and the text remain.
    EXPECT_EQ(bare.row.items.size(), 2u);
}

// readable_colors lifts the dark blue name to 101,101,255, the same result readable_name_color
// gives for that input. bold_usernames off selects the proportional font.
TEST(ChatLineLayout, NameFontColourAndAction) {
    ChatMessage m = chat_line("Bob (bobby)", {text_span("waves")});
    m.name_color = Rgba{0, 0, 255, 255};
    m.style = MessageStyle::Action;
    LayoutKey k = plain_key();
    k.readable_colors = true;
    k.bold_usernames = false;
    Laid l(m);
    l.lay(1000.0f, k);
    const LineItem& name = l.row.items[0];
    EXPECT_EQ(name.galley()->text, "Bob (bobby)");  // no colon on /me lines
    EXPECT_EQ(name.galley()->font.family, FontFamily::Proportional);
    EXPECT_EQ(name.galley()->color, (Rgba{101, 101, 255, 255}));
    EXPECT_TRUE(std::holds_alternative<ItemAction::Name>(name.action.value));
}

TEST(ChatLineLayout, SpanColoursAndFonts) {
    const Rgba dark{0, 0, 255, 255};
    const Rgba lifted{101, 101, 255, 255};
    const Rgba text{0xE6, 0xE6, 0xE6, 255};
    auto colored = [](Rgba c) { return colored_span("waves", c); };
    struct Case {
        const char* what;
        TestSpan span;
        bool readable;
        bool system;
        Rgba color;
        FontFamily family;
    };
    // amy's colour is dark blue in every case. Coloured spans and known mentions take it, lifted
    // when readable_colors is on. An unknown mention gets the E6E6E6 body colour, while mentions
    // stay bold. Links take 66A3FF, and system style turns plain text grey.
    const Case cases[] = {
        {"coloured text, readable", colored(dark), true, false, lifted, FontFamily::Proportional},
        {"coloured text, as given", colored(dark), false, false, dark, FontFamily::Proportional},
        {"mention of a known user, readable", mention_span("@amy", "amy"), true, false, lifted, FontFamily::Bold},
        {"mention of a known user, as given", mention_span("@amy", "amy"), false, false, dark, FontFamily::Bold},
        {"mention of an unknown user", mention_span("@zed", "zed"), true, false, text, FontFamily::Bold},
        {"link", link_span("x.org", "https://x.org/"), true, false, {0x66, 0xA3, 0xFF, 255}, FontFamily::Proportional},
        {"text", text_span("plain"), true, false, text, FontFamily::Proportional},
        {"system text", text_span("plain"), true, true, {0x8C, 0x8C, 0x8C, 255}, FontFamily::Proportional},
    };
    for (const Case& c : cases) {
        ChatMessage m = chat_line("bob", {c.span});
        if (c.system) m.style = MessageStyle::System;
        Laid l(m);
        l.colors["amy"] = dark;
        LayoutKey k = plain_key();
        k.readable_colors = c.readable;
        l.lay(1000.0f, k);
        ASSERT_EQ(l.row.items.size(), 2u) << c.what;
        EXPECT_EQ(l.row.items[1].galley()->color, c.color) << c.what;
        EXPECT_EQ(l.row.items[1].galley()->font.family, c.family) << c.what;
    }

    // Timestamps and reply headers are small and grey.
    ChatMessage m = chat_line("bob", {text_span("x")});
    m.set_reply("amy", "q");
    LayoutKey k = plain_key();
    k.show_timestamps = true;
    Laid l(m);
    l.lay(1000.0f, k);
    // Item 0 is the timestamp and item 1 the reply header, since both come before the name.
    for (size_t i : {0u, 1u}) {
        EXPECT_EQ(l.row.items[i].galley()->font, (TextFont{FontFamily::Proportional, 12.0f})) << i;
        EXPECT_EQ(l.row.items[i].galley()->color, (Rgba{0x8C, 0x8C, 0x8C, 255})) << i;
    }
}

// An emoji's size derives from the font. A natural size is used as given. A ready image is its
// pixel size over the emote's scale. A failed one wraps as its text. A pending one gets a
// placeholder and marks the row as waiting.
TEST(ChatLineLayout, EmoteSizesFromProviderNaturalSizeAndCache) {
    Laid l(chat_line("bob", {emote_span("😀", "https://e/emoji", EmoteProvider::Emoji),
                             emote_span("Nat", "https://e/nat", EmoteProvider::SevenTV, false, 2.0f, std::pair{20.0f, 10.0f}),
                             emote_span("Rdy", "https://e/ready", EmoteProvider::Twitch, false, 2.0f),
                             emote_span("Bad", "https://e/failed", EmoteProvider::FrankerFaceZ),
                             emote_span("Wait", "https://e/pending", EmoteProvider::BetterTTV)}));
    l.images.ready("https://e/ready", 56.0f, 40.0f);
    l.images.ready("https://e/nat", 40.0f, 20.0f);
    l.images.failed("https://e/failed");
    MessageRow& r = l.lay(2000.0f);
    ASSERT_EQ(r.items.size(), 6u);
    EXPECT_EQ(image_of(r.items[1]).size, (ItemSize{15, 15}));   // round(1.1 * 14)
    EXPECT_EQ(*r.items[1].hover_text, "😀");
    EXPECT_EQ(image_of(r.items[2]).size, (ItemSize{20, 10}));   // natural size, not divided by the scale
    EXPECT_EQ(image_of(r.items[3]).size, (ItemSize{28, 20}));   // pixels over the scale
    EXPECT_EQ(*r.items[3].hover_text, "Rdy\nTwitch emote");
    EXPECT_TRUE(image_of(r.items[4]).failed);
    EXPECT_FLOAT_EQ(r.items[4].rect.width(), 3 * 7.0f);  // wraps as its fallback text
    EXPECT_TRUE(image_of(r.items[5]).loading);
    // The pending emote is given a 28 x 28 box while its image loads.
    EXPECT_EQ(image_of(r.items[5]).size, (ItemSize{28, 28}));
    EXPECT_TRUE(r.images_pending);

    // The pending image arrives: the row re-wraps without a rebuild.
    const GalleyPtr name_galley = text_galley(r.items[0]);
    l.images.ready("https://e/pending", 64.0f, 32.0f);
    l.lay(2000.0f);
    EXPECT_EQ(text_galley(r.items[0]), name_galley);
    EXPECT_FALSE(image_of(r.items[5]).loading);
    EXPECT_FALSE(r.images_pending);
    // The 64 x 32 image gives a width of 64, so this emote's scale is 1.
    EXPECT_FLOAT_EQ(r.items[5].rect.width(), 64.0f);
}

// A pending image that then fails clears images_pending and wraps as its 4-character name, 4 * 7 =
// 28 wide.
TEST(ChatLineLayout, PendingImageThatFailsBecomesFallback) {
    Laid l(chat_line("bob", {emote_span("Wait", "https://e/later", EmoteProvider::BetterTTV)}));
    l.lay(400.0f);
    ASSERT_TRUE(l.row.images_pending);
    l.images.failed("https://e/later");
    l.lay(400.0f);
    EXPECT_TRUE(image_of(l.row.items[1]).failed);
    EXPECT_FALSE(l.row.images_pending);
    EXPECT_FLOAT_EQ(l.row.items[1].rect.width(), 4 * 7.0f);
}

TEST(ChatLineLayout, ANaturalSizeImageIsLaidOutWithoutWaitingForIt) {
    // Two custom emoji with their natural 24 x 24. One whose image is known
    // to have failed wraps as its name, so the second does not overlap it;
    // the second is laid out at its size without asking for its image, and
    // the row waits for nothing (its painting asks, and learns of a failure).
    auto custom = [](const char* url) {
        return emote_span(":_WOW:", url, EmoteProvider::YouTube, false, 1.0f, std::pair{24.0f, 24.0f});
    };
    Laid l(chat_line("bob", {custom("https://e/wow-a"), custom("https://e/wow-b")}));
    l.images.failed("https://e/wow-a");
    l.lay(1000.0f);
    // The failed one wraps as ":_WOW:", 6 * 7 = 42 wide, instead of its natural 24.
    EXPECT_TRUE(image_of(l.row.items[1]).failed);
    EXPECT_FLOAT_EQ(l.row.items[1].rect.width(), 6 * 7.0f);
    EXPECT_FALSE(image_of(l.row.items[2]).failed);
    EXPECT_FLOAT_EQ(l.row.items[2].rect.width(), 24.0f);
    EXPECT_GE(l.row.items[2].rect.min_x, l.row.items[1].rect.max_x);
    EXPECT_FALSE(l.row.images_pending);
    // height_current holds for the same generation and width, since nothing is pending.
    EXPECT_TRUE(l.row.height_current(LayoutGeneration{}, 1000.0f));
    // The cache holds no state for the second image, so layout never requested it.
    EXPECT_FALSE(l.images.cache->state_of("https://e/wow-b"));

    // One that loads keeps its natural size, not the image's.
    l.images.ready("https://e/wow-b", 96.0f, 96.0f);
    l.lay(1000.0f);
    EXPECT_FLOAT_EQ(l.row.items[2].rect.width(), 24.0f);
    EXPECT_EQ(image_of(l.row.items[2]).size, (ItemSize{24, 24}));
}

TEST(ChatLineLayout, CompactRuleCapsReadyAndLateImagesAlike) {
    LayoutKey k = plain_key();
    k.compact_emotes = true;  // lim = round(1.5 * 14) = 21
    Laid l(chat_line("bob", {emote_span("Big", "https://e/big", EmoteProvider::BetterTTV),
                             emote_span("Late", "https://e/late", EmoteProvider::BetterTTV)}));
    l.images.ready("https://e/big", 84.0f, 42.0f);
    l.lay(2000.0f, k);
    // The 84 x 42 image at scale 1 has its height capped at 21 and keeps its 2:1 ratio, giving 42
    // x 21.
    EXPECT_EQ(image_of(l.row.items[1]).size, (ItemSize{42, 21}));
    l.images.ready("https://e/late", 84.0f, 42.0f);
    l.lay(2000.0f, k);
    // The image that loads after the first layout is capped the same way on re-layout.
    EXPECT_EQ(image_of(l.row.items[2]).size, (ItemSize{42, 21}));
}

TEST(ChatLineLayout, ZeroWidthEmotesStackOnTheirBase) {
    auto zw = [](const char* n) { return emote_span(n, std::string("https://e/") + n, EmoteProvider::SevenTV, true, 1.0f, std::pair{10.0f, 10.0f}); };
    auto img = [](const char* n, float w) { return emote_span(n, std::string("https://e/") + n, EmoteProvider::SevenTV, false, 1.0f, std::pair{w, 20.0f}); };

    // The first image of a line, even zero-width, is placed in the flow.
    Laid first(chat_line("bob", {zw("z0"), img("a", 30.0f)}));
    first.lay(1000.0f);
    // z0 (10 x 10) takes the usual x of 38 after the name. The 20-tall image sets the row height,
    // so z0 is centred at 3 + (20 - 10) / 2 = 8.
    EXPECT_EQ(first.row.items[1].rect, (RectF{38, 8, 48, 18}));

    // Two zero-width emotes after one image are both centred on it.
    Laid two(chat_line("bob", {img("a", 30.0f), zw("z1"), zw("z2"), text_span("t")}));
    two.lay(1000.0f);
    const RectF base = two.row.items[1].rect;
    EXPECT_EQ(base, (RectF{38, 3, 68, 23}));
    // Each is centred on the base: x = 38 + (30 - 10) / 2 = 48 and y = 3 + (20 - 10) / 2 = 8.
    EXPECT_EQ(two.row.items[2].rect, (RectF{48, 8, 58, 18}));
    EXPECT_EQ(two.row.items[3].rect, (RectF{48, 8, 58, 18}));
    EXPECT_FLOAT_EQ(two.row.items[4].rect.min_x, 72.0f);  // x did not move for the stacked ones

    // After a failed image they stack on the image before it.
    Laid after_failed(chat_line("bob", {img("a", 30.0f), emote_span("F", "https://e/fail"), zw("z")}));
    after_failed.images.failed("https://e/fail");
    after_failed.lay(1000.0f);
    // The failed F wraps as text, yet z still centres on image a, at 48..58.
    EXPECT_EQ(after_failed.row.items[3].rect, (RectF{48, 8, 58, 18}));
}

TEST(ChatLineLayout, WrapCachingAndLimit) {
    Laid l(chat_line("bob", {text_span("hello"), text_span("world")}));
    l.lay(400.0f);
    const RectF poison{-1, -1, -1, -1};
    // Overwriting a rect shows whether the next lay re-wrapped: if the value survives, the row was
    // not re-wrapped.
    l.row.items[2].rect = poison;
    l.lay(400.5f);
    EXPECT_EQ(l.row.items[2].rect, poison);  // within 0.5: no re-wrap
    l.lay(400.6f);
    EXPECT_NE(l.row.items[2].rect, poison);

    // Same generation: items are kept; a generation that differs in any part rebuilds them.
    const GalleyPtr g = text_galley(l.row.items[1]);
    // Passing the default generation explicitly matches the earlier one, so the galley pointer
    // survives.
    l.lay(400.6f, plain_key(), LayoutGeneration{});
    EXPECT_EQ(text_galley(l.row.items[1]), g);
    LayoutGeneration settings_changed, fonts_rebuilt;
    settings_changed.settings_changed();
    fonts_rebuilt.fonts_rebuilt();
    const std::pair<const char*, LayoutGeneration> others[] = {
        {"settings", settings_changed},
        {"fonts", fonts_rebuilt},
        {"several sources", LayoutGeneration{}.for_split(true)},
        {"user card", LayoutGeneration{}.for_user_card()},
    };
    // Each differing generation must rebuild the galleys. Laying out with the default generation
    // afterwards restores the baseline, so each case is compared against a default-built row.
    for (const auto& [part, other] : others) {
        const GalleyPtr before = text_galley(l.row.items[1]);
        l.lay(400.6f, plain_key(), other);
        EXPECT_NE(text_galley(l.row.items[1]), before) << part;
        l.lay(400.6f, plain_key(), LayoutGeneration{});
    }

    // Width 30 wraps at the 46-point floor: "bob:" (6..34) fits, "hello" (38..73) does not.
    l.lay(30.0f);
    EXPECT_FLOAT_EQ(l.row.items[1].rect.min_x, 6.0f);
    EXPECT_FLOAT_EQ(l.row.items[1].rect.min_y, 18.0f);
}

TEST(ChatLineLayout, ItemsWiderThanTheLimitTakeOneRowEach) {
    // Set on a system line with no name, so the items are just the two spans.
    std::string w(40, 'w');  // 280 points
    ChatMessage m = ChatMessage::system(Source{}, "x");
    set_spans(m, {text_span(w), text_span(w)});
    Laid l(m);
    // Each 280-wide word exceeds the 94-point limit at width 100. Neither is chunked, since 40
    // characters stays whole, and each takes its own row starting at x 6.
    l.lay(100.0f);
    ASSERT_EQ(l.row.items.size(), 2u);
    EXPECT_EQ(l.row.items[0].rect, (RectF{6, 3, 286, 17}));
    EXPECT_EQ(l.row.items[1].rect, (RectF{6, 18, 286, 32}));
}

TEST(ChatLineLayout, RowWithoutItems) {
    Laid l(chat_line("", {text_span("invisible")}));
    l.lay(400.0f);
    EXPECT_TRUE(l.row.items.empty());
    // With an empty name no item is produced, not even for the text span, and the height is one
    // 14-point row plus the 3 + 3 margins.
    EXPECT_FLOAT_EQ(l.row.height, 14.0f + 6.0f);
}

TEST(ChatLineLayout, NoSpaceJoinsWordParts) {
    Laid l(chat_line("bob", {text_span("ab"), no_space(), emote_span("😀", "https://e/emoji", EmoteProvider::Emoji), no_space(),
                             text_span("cd")}));
    l.lay(400.0f);
    // The no_space markers yield no item of their own; they only clear space_before on the item
    // after them, so the emoji and "cd" join "ab" without a gap.
    ASSERT_EQ(l.row.items.size(), 4u);
    EXPECT_TRUE(l.row.items[1].space_before);
    EXPECT_FALSE(l.row.items[2].space_before);
    EXPECT_FALSE(l.row.items[3].space_before);
    EXPECT_FLOAT_EQ(l.row.items[2].rect.min_x, l.row.items[1].rect.max_x);
}

TEST(ReadableNameColor, LiftsDarkColoursUntilTheyContrast) {
    struct Case {
        Rgba in, out;
    };
    // Red and purple pass through unchanged, red even at alpha 77. Blue is lifted to 101,101,255,
    // and black, at both tested alphas, becomes opaque grey 122.
    for (Case c : {Case{{255, 0, 0, 255}, {255, 0, 0, 255}}, Case{{145, 70, 255, 255}, {145, 70, 255, 255}},
                   Case{{0, 0, 255, 255}, {101, 101, 255, 255}}, Case{{0, 0, 0, 255}, {122, 122, 122, 255}},
                   Case{{255, 0, 0, 77}, {255, 0, 0, 77}}, Case{{0, 0, 0, 10}, {122, 122, 122, 255}}}) {
        Rgba got = readable_name_color(c.in);
        EXPECT_EQ(got, c.out) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << " -> " << int(got.r)
                              << "," << int(got.g) << "," << int(got.b);
    }
}

TEST(Timestamps, FormatsInTheLinesLocalTime) {
    Timestamp ts;
    ts.utc = std::chrono::system_clock::time_point(std::chrono::seconds(13 * 3600 + 5 * 60 + 9));
    // The 12-hour form shows the hour as 2, with no leading zero.
    ts.utc_offset_seconds = 3600;  // 14:05:09 local
    struct Case {
        bool h24, secs;
        const char* want;
    };
    for (Case c : {Case{true, true, "14:05:09"}, Case{true, false, "14:05"}, Case{false, true, "2:05:09"},
                   Case{false, false, "2:05"}})
        EXPECT_EQ(format_timestamp(ts, c.h24, c.secs), c.want);
    // 13:05 UTC minus 13 hours is 00:05 local: 12-hour form shows 12 and 24-hour form shows 00.
    ts.utc_offset_seconds = -13 * 3600;  // midnight local
    EXPECT_EQ(format_timestamp(ts, false, false), "12:05");
    EXPECT_EQ(format_timestamp(ts, true, false), "00:05");
}

TEST(PremultipliedColours, ComeOutRightWithStraightAlphaBlending) {
    // Straight-alpha blending of (c, a) over black must give the premultiplied value.
    struct Case {
        uint8_t r, g, b, a;
    };
    for (Case c : {Case{10, 10, 10, 10}, Case{11, 11, 11, 150}}) {
        // For (10, alpha 10) the straight red is 255, since 255 * 10 / 255 = 10. For (11, alpha
        // 150) the exact value is 11 * 255 / 150 = 18.7, so the 0.5 tolerance absorbs the
        // rounding.
        ImU32 col = from_premultiplied(c.r, c.g, c.b, c.a);
        int straight = static_cast<int>((col >> IM_COL32_R_SHIFT) & 0xFF);
        int alpha = static_cast<int>((col >> IM_COL32_A_SHIFT) & 0xFF);
        EXPECT_EQ(alpha, c.a);
        EXPECT_NEAR(straight * alpha / 255.0, c.r, 0.5);
    }
}

}  // namespace
}  // namespace wombly
