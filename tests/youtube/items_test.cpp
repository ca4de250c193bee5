/*
 * Feeds YouTube live chat action JSON through process_youtube_actions and the smaller parsers it
 * builds on, and checks the chat lines and UI events that come out. run makes a fresh channel,
 * hands the actions, a SeenItemIds and a Store to the processor, then drains every event it posted
 * into a Batch, whose helpers find a line by id or turn each event into a short text so tests can
 * compare order. Tests that pass one SeenItemIds and Store to several run calls rely on that state
 * carrying over between batches. The later tests call the author, timestamp, colour, thumbnail and
 * run parsers directly on small JSON values.
 */
#include "youtube/items.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "peers/youtube_peer.hpp"

namespace wombly {
namespace {

using nlohmann::json;

// Every built line and every deletion must carry this source back; DeletionsAndAuthorClears checks
// it on each deletion event.
const Source SOURCE{Platform::YouTube, "@somebody"};

// One batch through the parser, with everything it posted.
struct Batch {
    // The count process_youtube_actions returns, which the tests compare with the number of lines
    // built.
    size_t built = 0;
    std::vector<UiEvent> events;

    // Keeps event order and skips every event that is not a message.
    std::vector<ChatMessagePtr> lines() const {
        std::vector<ChatMessagePtr> out;
        for (const UiEvent& e : events) {
            if (auto* m = std::get_if<UiEvent::Message>(&e.value)) out.push_back(m->message);
        }
        return out;
    }
    // First line with that id, or null when the batch built none.
    ChatMessagePtr line(std::string_view id) const {
        for (const ChatMessagePtr& m : lines()) {
            if (m->msg_id == id) return m;
        }
        return nullptr;
    }
    // A short text per event, for checking order.
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        for (const UiEvent& e : events) {
            if (auto* m = std::get_if<UiEvent::Message>(&e.value)) out.push_back("line " + m->message->msg_id.str());
            else if (auto* d = std::get_if<UiEvent::MessageDeleted>(&e.value)) out.push_back("deleted " + d->message_id);
            else if (auto* c = std::get_if<UiEvent::UserCleared>(&e.value)) out.push_back("cleared " + c->user_id + " " + c->notice);
            else if (std::holds_alternative<UiEvent::NeedCjkFonts>(e.value)) out.push_back("cjk");
            else out.push_back("other");
        }
        return out;
    }
};

Batch run(const json& actions, SeenItemIds& seen, const Store& store) {
    // The processor has returned before the drain starts, so every event it sent is already queued
    // and try_recv empties the channel without waiting.
    auto [tx, rx] = make_channel<UiEvent>();
    Batch b;
    // get_ref throws when the value is not an array, so callers must always pass a JSON array.
    b.built = process_youtube_actions(actions.get_ref<const json::array_t&>(), SOURCE, store, tx, seen);
    while (auto e = rx.try_recv()) b.events.push_back(std::move(*e));
    return b;
}

// A fresh SeenItemIds and Store: no remembered ids and no highlight terms.
Batch run(const json& actions) {
    SeenItemIds seen;
    Store store;
    return run(actions, seen, store);
}

// update merges the extra keys over the defaults, so a caller can replace authorName, as the CJK
// test does.
json text_item(std::string id, std::string text, json extra = json::object()) {
    json renderer = {{"id", id}, {"message", {{"runs", {{{"text", text}}}}}}, {"authorName", {{"simpleText", "Someone"}}}};
    renderer.update(extra);
    return {{"addChatItemAction", {{"item", {{"liveChatTextMessageRenderer", renderer}}}}}};
}

// Example: a custom emoji named ":wave_hand:" from the YouTube provider prints as
// "<YouTube::wave_hand:>", since the name keeps its own colons.
std::string span_kinds(const ChatMessage& m) {
    std::string out;
    for (const MessageSpan& s : m.spans()) {
        if (auto* t = s.get_if<MessageSpan::Text>()) out += "[" + std::string(m.text_at(t->text)) + "]";
        else if (auto* e = s.get_if<MessageSpan::Emote>()) out += "<" + std::string(provider_text(e->emote->provider)) + ":" + e->emote->name + ">";
        else if (auto* l = s.get_if<MessageSpan::Link>()) out += "{" + *l->url + "}";
        else if (s.get_if<MessageSpan::NoSpace>()) out += "^";
        else out += "?";
    }
    return out;
}

TEST(ProcessYouTubeActions, EveryRendererKindOfTheFixture) {
    // The fixture holds eight chat items of different renderer kinds, each of which builds exactly
    // one line.
    const Batch b = run(json::parse(test::read_youtube_fixture("actions.json")));
    EXPECT_EQ(b.built, 8u);
    EXPECT_EQ(b.summary(), (std::vector<std::string>{"line ChwKGkNMaTNfT0xSb29VREZjRWQxZ0FkQ2c0TV9n", "line paid-1",
                                                     "line sticker-1", "line member-1", "line member-2", "line gift-1",
                                                     "line redeem-1", "line replayed-1"}));

    const auto text = b.line("ChwKGkNMaTNfT0xSb29VREZjRWQxZ0FkQ2c0TV9n");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->display_name(), "Stream_Fan");
    EXPECT_EQ(text->login(), "stream_fan");
    EXPECT_EQ(text->user_id(), "UCaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(text->text(), "hello there :wave_hand: nice \xF0\x9F\x98\x80");
    EXPECT_EQ(text->timestamp.unix_ms(), 1718000000123);
    EXPECT_EQ(text->highlight, Highlight::none());
    EXPECT_EQ(text->style, MessageStyle::Normal);
    EXPECT_EQ(text->source, SOURCE);
    EXPECT_FALSE(text->label().has_value());
    // The member badge comes last, so its colour wins over the moderator's.
    EXPECT_EQ(text->name_color, (Rgba{0x2B, 0xA6, 0x40, 255}));
    ASSERT_EQ(text->badges.size(), 2u);
    EXPECT_EQ(text->badges[0].text, "MOD");
    EXPECT_EQ(text->badges[0].title, "Moderator");
    EXPECT_EQ(text->badges[0].color, (Rgba{0x5E, 0x84, 0xF1, 255}));
    EXPECT_EQ(text->badges[1].text, "");
    EXPECT_EQ(text->badges[1].title, "Member (6 months)");
    ASSERT_TRUE(text->badges[1].image);
    EXPECT_EQ(*text->badges[1].image, "https://yt3.ggpht.com/member=s32");
    EXPECT_EQ(text->badges[1].color, (Rgba{0, 0, 0, 0}));
    // Words of each text run, the custom emoji from its last thumbnail, the
    // standard emoji through emoji segmentation.
    ASSERT_GE(text->spans().size(), 5u);
    EXPECT_EQ(span_kinds(*text), "[hello][there]<YouTube::wave_hand:>[nice]<Emoji:\xF0\x9F\x98\x80>");
    const std::vector<MessageSpan> spans = text->spans();
    const auto* custom = spans[2].get_if<MessageSpan::Emote>();
    ASSERT_TRUE(custom);
    EXPECT_EQ(*custom->emote->url, "https://yt3.ggpht.com/emoji_big=w48-h48");
    // The emote is sized 24 by 24 at scale 1, whatever size the chosen thumbnail URL names.
    EXPECT_EQ(custom->emote->size, (std::pair{24.0f, 24.0f}));
    EXPECT_EQ(custom->emote->scale, 1.0f);
    EXPECT_FALSE(custom->emote->zero_width);
    const auto* standard = spans.back().get_if<MessageSpan::Emote>();
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->emote->provider, EmoteProvider::Emoji);

    const auto paid = b.line("paid-1");
    EXPECT_EQ(paid->label(), "Super Chat $5.00");
    EXPECT_EQ(paid->text(), "keep it up");
    // 4280150454 is 0xFF1DE9B6: alpha ignored, the rest read as RGB.
    EXPECT_EQ(paid->highlight, Highlight::paid(Rgba{0x1D, 0xE9, 0xB6, 255}));

    const auto sticker = b.line("sticker-1");
    // The literal is split in two so that the hex escape stops at A5; written as one, the digits
    // of 200 would join the escape.
    EXPECT_EQ(sticker->label(), "Super Sticker \xC2\xA5" "200");
    EXPECT_EQ(sticker->text(), "");
    // A sticker carries no message, so the line has no text and no spans, only its label.
    EXPECT_TRUE(sticker->spans().empty());
    EXPECT_EQ(sticker->highlight, Highlight::paid(Rgba{0xFF, 0xCA, 0x28, 255}));

    EXPECT_EQ(b.line("member-1")->label(), "Member for 12 months Channel Club");
    EXPECT_EQ(b.line("member-1")->text(), "one year!");
    EXPECT_EQ(b.line("member-1")->highlight.kind, Highlight::Kind::UserNotice);
    EXPECT_EQ(b.line("member-2")->label(), "Welcome to Channel Club!");
    EXPECT_EQ(b.line("member-2")->text(), "");

    const auto gift = b.line("gift-1");
    EXPECT_EQ(gift->display_name(), "Santa");
    EXPECT_EQ(gift->label(), "Gifted 5 Channel Club memberships");
    EXPECT_EQ(gift->name_color, (Rgba{0xFF, 0xD6, 0x00, 255}));
    ASSERT_EQ(gift->badges.size(), 1u);
    EXPECT_EQ(gift->badges[0].text, "OWNER");
    EXPECT_EQ(gift->badges[0].color, (Rgba{0xC9, 0x9A, 0x00, 255}));
    EXPECT_EQ(gift->highlight.kind, Highlight::Kind::UserNotice);

    const auto redeem = b.line("redeem-1");
    EXPECT_EQ(redeem->label(), "received a gift membership by Santa");
    EXPECT_EQ(redeem->text(), "");
    EXPECT_EQ(redeem->highlight.kind, Highlight::Kind::UserNotice);

    // Lines are numbered in the order they were built.
    const auto lines = b.lines();
    // seq grows strictly, so sorting by it reproduces build order.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_GT(lines[i]->seq, lines[i - 1]->seq);
}

// When an action holds both a mark and a remove, only the mark's target is deleted ("a", not "b");
// when the mark's target is not a string, the remove's target is used instead ("d"). An
// empty-string target is still posted, while a non-string channel id or an empty mark posts
// nothing. Replay wrappers are unwrapped, and events keep action order.
TEST(ProcessYouTubeActions, DeletionsAndAuthorClears) {
    const json actions = json::parse(R"([
        {"markChatItemAsDeletedAction":{"targetItemId":"a"},"removeChatItemAction":{"targetItemId":"b"}},
        {"removeChatItemAction":{"targetItemId":"c"}},
        {"markChatItemAsDeletedAction":{"targetItemId":7},"removeChatItemAction":{"targetItemId":"d"}},
        {"markChatItemAsDeletedAction":{"targetItemId":""}},
        {"markChatItemsByAuthorAsDeletedAction":{"externalChannelId":"UCx"}},
        {"replayChatItemAction":{"actions":[{"removeChatItemAction":{"targetItemId":"e"}}]}},
        {"replayChatItemAction":{"actions":[{"markChatItemsByAuthorAsDeletedAction":{"externalChannelId":"UCy"}}]}},
        {"markChatItemsByAuthorAsDeletedAction":{"externalChannelId":5}},
        {"markChatItemAsDeletedAction":{}}
    ])");
    const Batch b = run(actions);
    EXPECT_EQ(b.built, 0u);
    const std::string notice(USER_MESSAGES_REMOVED_NOTICE);
    EXPECT_EQ(b.summary(), (std::vector<std::string>{"deleted a", "deleted c", "deleted d", "deleted ", "cleared UCx " + notice,
                                                     "deleted e", "cleared UCy " + notice}));
    for (const UiEvent& e : b.events) {
        if (auto* d = std::get_if<UiEvent::MessageDeleted>(&e.value)) {
            EXPECT_EQ(d->source, SOURCE);
        }
    }
}

TEST(ProcessYouTubeActions, SeenIdsAcrossBatchesAndTheWindow) {
    SeenItemIds seen;
    Store store;
    const json twice = json::array({text_item("x", "one"), text_item("x", "again")});
    // The same id twice in one batch builds one line.
    EXPECT_EQ(run(twice, seen, store).built, 1u);
    // The id is remembered from the earlier batch, so it is not built again.
    EXPECT_EQ(run(json::array({text_item("x", "later")}), seen, store).built, 0u);

    // Unknown kinds are remembered too, and ids without text are skipped.
    const json odd = json::parse(R"([
        {"addChatItemAction":{"item":{"liveChatViewerEngagementMessageRenderer":{"id":"u"}}}},
        {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":""}}}},
        {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":12}}}},
        {"addChatItemAction":{"item":{}}},
        {"addChatItemAction":{"item":[1]}}
    ])");
    // An unknown renderer kind builds nothing but its id is still stored; empty and non-string ids
    // are never stored, leaving "x" and "u".
    EXPECT_EQ(run(odd, seen, store).built, 0u);
    EXPECT_EQ(seen.ids.count("u"), 1u);
    EXPECT_EQ(seen.ids.size(), 2u);

    // 5000 newer ids push "x" out of the window; then it is shown again.
    json many = json::array();
    // Adding 5000 ids to the two already held overflows the limit, and "x", the oldest entry, is
    // among those dropped.
    for (int i = 0; i < 5000; ++i) many.push_back(text_item("n" + std::to_string(i), "w"));
    EXPECT_EQ(run(many, seen, store).built, 5000u);
    EXPECT_EQ(seen.ids.size(), SeenItemIds::LIMIT);
    EXPECT_EQ(seen.order.size(), SeenItemIds::LIMIT);
    // "n4999" is still inside the window and is skipped; "x" was forgotten, so it builds a line
    // again, giving 1.
    EXPECT_EQ(run(json::array({text_item("n4999", "w"), text_item("x", "back")}), seen, store).built, 1u);
}

// Only the first inner action of a replay is used; an empty or missing actions list yields
// nothing, and r1 is built even though it has no message.
TEST(ProcessYouTubeActions, ReplayUsesOnlyItsFirstAction) {
    const json actions = json::parse(R"([
        {"replayChatItemAction":{"actions":[
            {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"r1"}}}},
            {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"r2"}}}},
            {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"r3"}}}}]}},
        {"replayChatItemAction":{"actions":[]}},
        {"replayChatItemAction":{}}
    ])");
    EXPECT_EQ(run(actions).summary(), (std::vector<std::string>{"line r1"}));
}

// "pizza" in an ordinary line gives a Mention; the paid line contains the same word but keeps its
// paid highlight.
TEST(ProcessYouTubeActions, HighlightWordsMarkOnlyOrdinaryMessages) {
    Store store;
    store.set_highlight_terms({"pizza"});
    SeenItemIds seen;
    json paid = json::parse(R"({"addChatItemAction":{"item":{"liveChatPaidMessageRenderer":{
        "id":"p","message":{"runs":[{"text":"pizza time"}]},"bodyBackgroundColor":4.5}}}})");
    const Batch b = run(json::array({text_item("t", "pizza time"), text_item("n", "pasta time"), paid}), seen, store);
    EXPECT_EQ(b.line("t")->highlight.kind, Highlight::Kind::Mention);
    EXPECT_EQ(b.line("n")->highlight.kind, Highlight::Kind::None);
    // A colour with a fraction is not a colour: the default Super Chat blue.
    EXPECT_EQ(b.line("p")->highlight, Highlight::paid(DEFAULT_PAID_COLOR));
}

// The request comes just before the line whose text needs it, once for each such line here (b and
// c); a CJK author name alone (a) and halfwidth text (d) ask for nothing.
TEST(ProcessYouTubeActions, CjkFontsAreAskedForByTheTextOnly) {
    const json actions = json::array({
        text_item("a", "plain", {{"authorName", {{"simpleText", "\xE5\xA4\xAA\xE9\x83\x8E"}}}}),
        text_item("b", "\xE3\x81\x82 kana"),
        text_item("c", "hangul \xEA\xB0\x80"),
        text_item("d", "halfwidth \xEF\xBD\xA6"),
    });
    EXPECT_EQ(run(actions).summary(),
              (std::vector<std::string>{"line a", "cjk", "line b", "cjk", "line c", "cjk", "line d"}));
}

// Four items (w1 to w4) still build lines: wrong-typed fields fall back to empty values instead of
// dropping the item, while wrong-typed renderers and actions build nothing.
TEST(ProcessYouTubeActions, WrongTypesAnywhereAreSkipped) {
    const json actions = json::parse(R"([
        null, 5, "x", [], {},
        {"addChatItemAction":null},
        {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":"nope"}}},
        {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"w1","message":"m","authorName":7,
            "authorBadges":{"a":1},"timestampUsec":5,"authorExternalChannelId":[]}}}},
        {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"w2","message":{"runs":[5,null,{"text":3},
            {"emoji":"e"},{"emoji":{"isCustomEmoji":"true","emojiId":7}},{"emoji":{"isCustomEmoji":true,"shortcuts":[5]}}]},
            "authorBadges":[null,5,{"liveChatAuthorBadgeRenderer":{"icon":{"iconType":7},"customThumbnail":{"thumbnails":[{"url":5}]}}}]}}}},
        {"addChatItemAction":{"item":{"liveChatPaidMessageRenderer":{"id":"w3","purchaseAmountText":[],"bodyBackgroundColor":-1}}}},
        {"addChatItemAction":{"item":{"liveChatSponsorshipsGiftPurchaseAnnouncementRenderer":{"id":"w4","header":5}}}}
    ])");
    const Batch b = run(actions);
    EXPECT_EQ(b.built, 4u);
    const auto w1 = b.line("w1");
    EXPECT_EQ(w1->display_name(), "");
    EXPECT_EQ(w1->user_id(), "");
    // With no channel id, the name colour is the palette colour of the empty id.
    EXPECT_EQ(w1->name_color, palette_color(""));
    EXPECT_TRUE(w1->badges.empty());
    EXPECT_EQ(b.line("w2")->text(), "");
    EXPECT_TRUE(b.line("w2")->badges.empty());
    // A non-string purchase amount leaves only the prefix and its space.
    EXPECT_EQ(b.line("w3")->label(), "Super Chat ");
    EXPECT_EQ(b.line("w3")->highlight, Highlight::paid(DEFAULT_PAID_COLOR));
    EXPECT_EQ(b.line("w4")->label(), "");
}

// Every leading @ is stripped ("@@" loses both), and login is the display name lower-cased,
// non-ASCII letters included. Name runs join their texts and emoji ids. A "//" badge thumbnail
// gains "https:"; unknown icon types such as lower-case "verified" are dropped. The last badge
// that gives a colour wins: moderator after a thumbnail gives blue, and VERIFIED after OWNER
// leaves owner gold, so VERIFIED gives none.
TEST(ParseYouTubeAuthor, NamesAndBadgeColours) {
    const struct {
        const char* renderer;
        std::string display_name;
        std::string login;
        std::optional<Rgba> name_color;  // nothing: the palette colour of the channel id
        std::vector<std::string> badges;
    } cases[] = {
        {R"({"authorName":{"simpleText":"@@Ünïcode_Name"},"authorExternalChannelId":"UCq"})", "Ünïcode_Name", "ünïcode_name",
         std::nullopt, {}},
        {R"({"authorName":{"runs":[{"text":"@Run"},{"emoji":{"emojiId":"x"}},{"text":"s"}]}})", "Runxs", "runxs", std::nullopt, {}},
        {R"({"authorBadges":[{"liveChatAuthorBadgeRenderer":{"customThumbnail":{"thumbnails":[{"url":"//m"}]}}},
                             {"liveChatAuthorBadgeRenderer":{"icon":{"iconType":"MODERATOR"},"tooltip":"Moderator"}}]})",
         "", "", Rgba{0x5E, 0x84, 0xF1, 255}, {"|https://m", "MOD"}},
        {R"({"authorBadges":[{"liveChatAuthorBadgeRenderer":{"icon":{"iconType":"OWNER"}}},
                             {"liveChatAuthorBadgeRenderer":{"icon":{"iconType":"VERIFIED"}}},
                             {"liveChatAuthorBadgeRenderer":{"icon":{"iconType":"verified"}}}]})",
         "", "", Rgba{0xFF, 0xD6, 0x00, 255}, {"OWNER", "VERIFIED"}},
        // A custom thumbnail wins over the icon of the same badge.
        {R"({"authorBadges":[{"liveChatAuthorBadgeRenderer":{"icon":{"iconType":"OWNER"},
              "customThumbnail":{"thumbnails":[{"url":"https://a"},{"url":"https://b"}]}}}]})",
         "", "", Rgba{0x2B, 0xA6, 0x40, 255}, {"|https://b"}},
        // Without thumbnails the icon is read.
        {R"({"authorBadges":[{"liveChatAuthorBadgeRenderer":{"icon":{"iconType":"MODERATOR"},"customThumbnail":{"thumbnails":[]}}}]})",
         "", "", Rgba{0x5E, 0x84, 0xF1, 255}, {"MOD"}},
    };
    for (const auto& c : cases) {
        ChatMessage m;
        const json renderer = json::parse(c.renderer);
        parse_youtube_author(renderer, m);
        EXPECT_EQ(m.display_name(), c.display_name) << c.renderer;
        EXPECT_EQ(m.login(), c.login) << c.renderer;
        // A case with no colour expects the palette colour of whatever user id the author parse
        // set.
        EXPECT_EQ(m.name_color, c.name_color.value_or(palette_color(m.user_id()))) << c.renderer;
        std::vector<std::string> badges;
        // Image badges print as "|" plus their URL, so they cannot be confused with a text badge.
        for (const Badge& badge : m.badges) badges.push_back(badge.image ? "|" + *badge.image : badge.text);
        EXPECT_EQ(badges, c.badges) << c.renderer;
    }
}

// Microseconds are divided by 1000 towards zero ("-1500" gives -1, "999" gives 0). One sign is
// allowed; any other character, a lone sign or a doubled sign refuses the text, as does a value
// past 64 bits or one the clock cannot hold.
TEST(ParseYouTubeTimestamp, NumbersInRangeOnly) {
    const struct {
        std::string_view text;
        std::optional<int64_t> unix_ms;
    } cases[] = {
        {"1718000000123456", 1718000000123},
        {"+1718000000123999", 1718000000123},
        {"-1500", -1},  // towards zero
        {"999", 0},
        {"0", 0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"1.5", std::nullopt},
        {"9223372036854775808", std::nullopt},  // past 64 bits
        // 64-bit, but far outside what the clock holds: the arrival time is kept.
        {"9223372036854775807", std::nullopt},
        {"-9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Timestamp> t = parse_youtube_timestamp_usec(c.text);
        ASSERT_EQ(t.has_value(), c.unix_ms.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(t->unix_ms(), *c.unix_ms) << c.text;
        }
    }

    // An out-of-range timestamp leaves the earlier value in place, so the message keeps the
    // arrival time set just before the parse.
    const auto before = std::chrono::system_clock::now();
    ChatMessage m;
    m.timestamp = Timestamp::now();
    parse_youtube_author(json{{"timestampUsec", "9223372036854775807"}}, m);
    EXPECT_GE(m.timestamp.utc, before - std::chrono::seconds(1));
}

// Only non-negative integer JSON numbers are colours; the low 24 bits are read as RGB and alpha is
// always 255. Example: 16711680 is 0xFF0000, pure red; 2147483648 and 4294967296 have all low 24
// bits zero, giving black. Floats such as 1.0 and 1e3, strings and null are refused.
TEST(ParseYouTubeColor, NonNegativeIntegersOnly) {
    const struct {
        const char* value;
        std::optional<Rgba> expected;
    } cases[] = {
        {"4280150454", Rgba{0x1D, 0xE9, 0xB6, 255}},
        {"16711680", Rgba{255, 0, 0, 255}},        // no alpha bits: still opaque
        {"2147483648", Rgba{0, 0, 0, 255}},         // above 2^31
        {"4294967296", Rgba{0, 0, 0, 255}},         // low 32 bits only
        {"18446744073709551615", Rgba{255, 255, 255, 255}},
        {"0", Rgba{0, 0, 0, 255}},
        {"-1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"4280150454\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_youtube_color(json::parse(c.value)), c.expected) << c.value;
}

// Only the last thumbnail counts: when it has no url the result is nullopt even if an earlier one
// has one. A leading "//" gains "https:", other URLs are kept as they are, and a non-array
// thumbnails value gives nullopt.
TEST(PickThumbnailUrl, LastThumbnailWithSchemeAdded) {
    const struct {
        const char* image;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"thumbnails":[{"url":"https://a"},{"url":"//b/c"}]})", "https://b/c"},
        {R"({"thumbnails":[{"url":"http://a"}]})", "http://a"},
        {R"({"thumbnails":[{"url":"/"}]})", "/"},
        {R"({"thumbnails":[{"url":"//"}]})", "https://"},
        {R"({"thumbnails":[{"url":"https://a"},{"width":1}]})", std::nullopt},
        {R"({"thumbnails":[]})", std::nullopt},
        {R"({"thumbnails":{"url":"x"}})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_thumbnail_url(json::parse(c.image)), c.expected) << c.image;
}

TEST(ParseYouTubeRuns, LinesRepeatingACustomEmojiShareItsRecord) {
    const auto emote_of = [](const char* message) {
        std::vector<MessageSpan> spans;
        std::string text;
        parse_youtube_runs(json::parse(message), spans, text);
        const auto* e = spans.empty() ? nullptr : spans.front().get_if<MessageSpan::Emote>();
        return e ? e->emote : nullptr;
    };
    const char* wave = R"({"runs":[{"emoji":{"emojiId":"w","shortcuts":[":wave:"],"isCustomEmoji":true,"image":{"thumbnails":[{"url":"https://yt.test/wave"}]}}}]})";
    const char* other = R"({"runs":[{"emoji":{"emojiId":"w","shortcuts":[":hi:"],"isCustomEmoji":true,"image":{"thumbnails":[{"url":"https://yt.test/wave"}]}}}]})";
    const EmotePtr first = emote_of(wave);
    ASSERT_TRUE(first);
    // Parsing the same custom emoji again returns the record made the first time, not a new copy.
    EXPECT_EQ(emote_of(wave), first);
    // The same image under another name is another emote.
    const EmotePtr renamed = emote_of(other);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, ":hi:");
}

// A custom emoji adds its first shortcut to the text, or its emojiId without one, and becomes a
// span only when it has a thumbnail. A non-custom emoji is read as plain words, a run with text
// ignores its emoji, and a simpleText message gives nothing.
TEST(ParseYouTubeRuns, TextAndEmojiRuns) {
    const struct {
        const char* message;
        std::string text;
        std::string spans;
    } cases[] = {
        // Runs are cut one by one, so a word split across runs stays two parts.
        {R"({"runs":[{"text":"ab"},{"text":"cd  ef"}]})", "abcd  ef", "[ab][cd][ef]"},
        {R"({"runs":[{"text":"see https://example.com/x"}]})", "see https://example.com/x", "[see]{https://example.com/x}"},
        {R"({"runs":[{"emoji":{"emojiId":"id1","isCustomEmoji":true,"image":{"thumbnails":[]}}}]})", "id1", ""},
        {R"({"runs":[{"emoji":{"emojiId":"id1","shortcuts":[":s:"],"isCustomEmoji":true,"image":{"thumbnails":[{"url":"u"}]}}}]})",
         ":s:", "<YouTube::s:>"},
        {R"({"runs":[{"emoji":{"emojiId":"plain","isCustomEmoji":false}}]})", "plain", "[plain]"},
        {R"({"runs":[{"text":"x","emoji":{"emojiId":"ignored"}}]})", "x", "[x]"},
        {R"({"simpleText":"not runs"})", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<MessageSpan> spans;
        std::string text;
        parse_youtube_runs(json::parse(c.message), spans, text);
        ChatMessage m;
        // Spans hold positions into the text, so span_kinds needs set_text to have both before
        // text_at can read them.
        m.set_text(text, spans);
        EXPECT_EQ(text, c.text) << c.message;
        EXPECT_EQ(span_kinds(m), c.spans) << c.message;
    }
}

// A string simpleText wins over runs; when it is not a string, runs are joined from their texts
// and emoji ids, skipping other runs, and a non-object gives an empty text.
TEST(FlattenYouTubeText, SimpleTextThenRuns) {
    EXPECT_EQ(flatten_youtube_text(json::parse(R"({"simpleText":"a","runs":[{"text":"b"}]})")), "a");
    EXPECT_EQ(flatten_youtube_text(json::parse(R"({"simpleText":5,"runs":[{"text":"b"},{"emoji":{"emojiId":"e"}},{"x":1},{"text":"c"}]})")),
              "bec");
    EXPECT_EQ(flatten_youtube_text(json::parse(R"("plain")")), "");
}

}  // namespace
}  // namespace wombly
