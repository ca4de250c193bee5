/*
 * Tests for turning a parsed Twitch line into a ChatMessage and for posting it to the UI. The
 * fixture makes a Store with the highlight term "orskwombly" and turns hi-res images off. `build`
 * parses a raw line, strips every leading '#' from its first param to get the channel, and passes
 * the trailing text, empty when there is none. `describe` and `badge_titles` flatten spans and
 * badges to text so whole messages compare as strings. Cases cover corpus lines, names and
 * colours, timestamps, text preparation, replies, emote ranges and URLs, the seen-emote store,
 * highlight precedence, delivery order and building on threads that end.
 */
#include "twitch/chat/message.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "twitch/chat/twitch_lines.hpp"

namespace wombly {
namespace {

using test::TWITCH_LINES;

// Searches the corpus by name. An unknown name records a failure and returns an empty view, which
// then fails to parse in `build`.
std::string_view corpus_line(std::string_view name) {
    for (const auto& l : TWITCH_LINES)
        if (l.name == name) return l.raw;
    ADD_FAILURE() << "no corpus line " << name;
    return {};
}

// Spans as one comparable text: words as is, "c:" for coloured words,
// [code] for Twitch emotes, {code} for emoji, <url> for links, @login for
// mentions, "+" for joins, (code) for other emotes.
std::string describe(const ChatMessage& m) {
    // Spans are joined by single spaces, so the text between them does not show; "[Kappa] hello
    // [Kappa]" stands for the text "Kappa hello Kappa".
    std::string out;
    for (const MessageSpan& s : m.spans()) {
        if (!out.empty()) out += ' ';
        if (auto* t = s.get_if<MessageSpan::Text>()) {
            out += m.text_at(t->text);
        } else if (auto* c = s.get_if<MessageSpan::ColoredText>()) {
            out += "c:" + std::string(m.text_at(c->text));
        } else if (auto* e = s.get_if<MessageSpan::Emote>()) {
            if (e->emote->provider == EmoteProvider::Twitch) out += "[" + e->emote->name + "]";
            else if (e->emote->provider == EmoteProvider::Emoji) out += "{" + e->emote->name + "}";
            else out += "(" + e->emote->name + ")";
        } else if (auto* l = s.get_if<MessageSpan::Link>()) {
            out += "<" + *l->url + ">";
        } else if (auto* mention = s.get_if<MessageSpan::Mention>()) {
            out += "@" + *mention->login;
        } else {
            out += "+";
        }
    }
    return out;
}

std::string badge_titles(const std::vector<Badge>& badges) {
    std::string out;
    for (const Badge& b : badges) {
        if (!out.empty()) out += ",";
        out += b.image ? b.title : b.text + "/" + b.title;
    }
    return out;
}

struct Built {
    ChatMessage message;
};

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HIRES_IMAGES is a global flag, so each test starts with it off, whatever an earlier test
        // left.
        HIRES_IMAGES.store(false);
        store = make_store(std::nullopt, true);
        store->set_highlight_terms({"orskwombly"});
    }
    ChatMessage build(std::string_view raw) {
        auto line = parse_irc_line(raw);
        EXPECT_TRUE(line) << raw;
        if (!line) return {};
        // A line without params builds with an empty channel.
        std::string_view channel = line->params.empty() ? "" : line->params[0];
        while (!channel.empty() && channel.front() == '#') channel.remove_prefix(1);
        return build_twitch_message(*store, *line, channel, line->trailing.value_or(""));
    }
    StorePtr store;
};

// Each corpus line is checked field by field. A zero sent_ms means the timestamp must be the time
// of building. A missing color tag gives `palette_color` of the login. The bits line is a
// UserNotice highlight labelled with its amount, and the mention line is highlighted through the
// Store's term.
TEST_F(MessageTest, CorpusLinesGiveTheExpectedFields) {
    struct Expected {
        std::string_view line;
        std::string display_name, login, spans, text, badges;
        Rgba color;
        MessageStyle style;
        Highlight::Kind highlight;
        std::optional<std::string> label;
        int64_t sent_ms;  // 0: the time of building
    };
    const Rgba palette_wavey = palette_color("wavey");
    const Expected cases[] = {
        {"badges_and_emotes", "Orsk", "orsk", "[Kappa] hello [Kappa]", "Kappa hello Kappa",
         "SUB/subscriber 12,Prime Gaming", {30, 144, 255, 255}, MessageStyle::Normal, Highlight::Kind::None,
         std::nullopt, 1700000000000},
        {"action", "wavey", "wavey", "c:waves c:at c:chat", "waves at chat", "", palette_wavey,
         MessageStyle::Action, Highlight::Kind::None, std::nullopt, 1700000000001},
        {"action_with_emote", "Wavey2", "wavey2", "[Kappa] c:hi", "Kappa hi", "", {0x8A, 0x2B, 0xE2, 255},
         MessageStyle::Action, Highlight::Kind::None, std::nullopt, 1700000000002},
        {"bits", "Cheery", "cheery", "Cheer100 great stream", "Cheer100 great stream", "BITS/bits 100",
         {0x9A, 0xCD, 0x32, 255}, MessageStyle::Normal, Highlight::Kind::UserNotice, "Cheered 100 bits",
         1700000000003},
        {"reply", "Ann", "ann", "hi back", "hi back", "Moderator", {0xFF, 0x69, 0xB4, 255}, MessageStyle::Normal,
         Highlight::Kind::None, std::nullopt, 1700000000004},
        {"first_message", "Newbie", "newbie", "hello everyone, first time here", "hello everyone, first time here",
         "", {0x2E, 0x8B, 0x57, 255}, MessageStyle::Normal, Highlight::Kind::FirstMessage,
         "First message in this channel", 1700000000005},
        {"highlighted_message", "Shiny", "shiny", "look at me", "look at me", "VIP", {0xDA, 0xA5, 0x20, 255},
         MessageStyle::Normal, Highlight::Kind::HighlightedMessage, "Redeemed Highlight My Message", 1700000000006},
        {"mention", "Pinger", "pinger", "hey @orskwombly check <https://example.com/clip>",
         "hey @OrskWombly check https://example.com/clip", "", {0x5F, 0x9E, 0xA0, 255}, MessageStyle::Normal,
         Highlight::Kind::Mention, std::nullopt, 1700000000007},
        {"cjk", "\xE3\x82\xA6\xE3\x82\xA9\xE3\x83\xB3\xE3\x83\x96\xE3\x83\xAA\xE3\x83\xBC (wombly_jp)", "wombly_jp",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF [Kappa]",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF Kappa", "", {0xD2, 0x69, 0x1E, 255},
         MessageStyle::Normal, Highlight::Kind::None, std::nullopt, 1700000000008},
        {"emoji_next_to_emote", "Smiley", "smiley", "{\xF0\x9F\x98\x80} [Kappa] {\xF0\x9F\x98\x80}",
         "\xF0\x9F\x98\x80 Kappa\xF0\x9F\x98\x80", "", {0xFF, 0x7F, 0x50, 255}, MessageStyle::Normal,
         Highlight::Kind::None, std::nullopt, 1700000000009},
        {"usernotice", "Subby", "subby", "six months already", "six months already", "SUB/subscriber 6",
         {0xFF, 0x45, 0x00, 255}, MessageStyle::Normal, Highlight::Kind::None, std::nullopt, 1700000000010},
        {"broken_tags", "broken", "broken", "a [bc] def", "abcdef", "Moderator,BITS/bits ", palette_color("broken"),
         MessageStyle::Normal, Highlight::Kind::None, std::nullopt, 0},
        {"invalid_utf8", "\xEF\xBF\xBD" "bad (bad)", "bad", "[\xEF\xBF\xBD] ok \xEF\xBF\xBD",
         "\xEF\xBF\xBD ok \xEF\xBF\xBD", "", palette_color("bad"), MessageStyle::Normal, Highlight::Kind::None,
         std::nullopt, 0},
        {"only_invisible", "Ghost", "ghost", "", "", "", palette_color("ghost"), MessageStyle::Normal,
         Highlight::Kind::None, std::nullopt, 0},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.line);
        const auto before = std::chrono::system_clock::now();
        const ChatMessage m = build(corpus_line(e.line));
        // All corpus lines come from the one channel "wombly".
        EXPECT_EQ(m.source, (Source{Platform::Twitch, "wombly"}));
        EXPECT_EQ(m.display_name(), e.display_name);
        EXPECT_EQ(m.login(), e.login);
        EXPECT_EQ(describe(m), e.spans);
        EXPECT_EQ(m.text(), e.text);
        EXPECT_EQ(badge_titles(m.badges), e.badges);
        EXPECT_EQ(m.name_color, e.color);
        EXPECT_EQ(m.style, e.style);
        EXPECT_EQ(m.highlight.kind, e.highlight);
        EXPECT_EQ(m.label(), e.label);
        if (e.sent_ms) {
            EXPECT_EQ(m.timestamp.unix_ms(), e.sent_ms);
        } else {
            // Only a lower bound with one second of slack, since the build happens after `before`
            // was taken.
            EXPECT_GE(m.timestamp.utc, before - std::chrono::seconds(1));
        }
        EXPECT_FALSE(m.deleted.load());
    }
}

// The reply header pairs the parent's display name with its message body.
TEST_F(MessageTest, IdsReplyAndUserNoticeLogin) {
    const ChatMessage m = build(corpus_line("reply"));
    EXPECT_EQ(m.msg_id, "3f2e1d0c");
    EXPECT_EQ(m.user_id(), "88");
    ASSERT_TRUE(m.reply());
    EXPECT_EQ(m.reply()->first, "Bob");
    EXPECT_EQ(m.reply()->second, "hi everyone");

    const ChatMessage broken = build(corpus_line("broken_tags"));
    EXPECT_EQ(broken.msg_id, "\\");
    EXPECT_FALSE(broken.reply());
}

// A display name that differs from the login only in case is shown alone; any other name is shown
// as "Name (login)". An empty name falls back to the login. A login tag beats the prefix, and an
// empty one falls back to it. With no login at all there are no parentheses. A valid color tag
// sets the colour; otherwise `palette_color` of the login is used, and the empty key when there is
// no login.
TEST_F(MessageTest, DisplayNameAndColourRules) {
    struct Case {
        std::string tags, prefix, display, color_key;
        std::optional<Rgba> color;
    } cases[] = {
        {"display-name=Alice", "alice", "Alice", "alice", std::nullopt},
        {"display-name=ALICE;color=#000001", "alice", "ALICE", "", Rgba{0, 0, 1, 255}},
        {"display-name=\xD0\x90\xD0\xBB\xD0\xB8\xD1\x81\xD0\xB0", "alice",
         "\xD0\x90\xD0\xBB\xD0\xB8\xD1\x81\xD0\xB0 (alice)", "alice", std::nullopt},
        {"display-name=Alicia", "alice", "Alicia (alice)", "alice", std::nullopt},
        {"display-name=", "alice", "alice", "alice", std::nullopt},
        {"color=", "alice", "alice", "alice", std::nullopt},
        {"color=#GG0000", "alice", "alice", "alice", std::nullopt},
        {"login=carol;display-name=Carol", "tmi.twitch.tv", "Carol", "carol", std::nullopt},
        {"login=", "dave", "dave", "dave", std::nullopt},
        {"display-name=Eve", "", "Eve", "", std::nullopt},  // no login: no parentheses
    };
    for (const Case& c : cases) {
        const std::string raw = "@" + c.tags + " :" + c.prefix + "!x@y PRIVMSG #room :hi";
        const ChatMessage m = build(raw);
        EXPECT_EQ(m.display_name(), c.display) << raw;
        EXPECT_EQ(m.name_color, c.color ? *c.color : palette_color(c.color_key)) << raw;
    }
}

// The value may carry one sign. Empty text, trailing junk, a leading space, overflow past 64 bits,
// or a number outside the range of representable instants all fall back to the time of building,
// which is checked within one second either way.
TEST_F(MessageTest, SentTimestampOnlyWhenItParsesAndFits) {
    struct Case {
        std::string value;
        std::optional<int64_t> expected;
    } cases[] = {
        {"1700000000000", 1700000000000},
        {"+1700000000000", 1700000000000},
        {"-1000", -1000},
        {"0", 0},
        {"", std::nullopt},
        {"12abc", std::nullopt},
        {" 1", std::nullopt},
        {"99999999999999999999", std::nullopt},  // not a 64-bit number
        {"9223372036854775807", std::nullopt},   // a number, but no representable instant
        {"-9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto before = std::chrono::system_clock::now();
        const ChatMessage m = build("@tmi-sent-ts=" + c.value + " :a!a@a PRIVMSG #room :hi");
        if (c.expected) {
            EXPECT_EQ(m.timestamp.unix_ms(), *c.expected) << c.value;
        } else {
            EXPECT_GE(m.timestamp.utc, before - std::chrono::seconds(1)) << c.value;
            EXPECT_LE(m.timestamp.utc, std::chrono::system_clock::now() + std::chrono::seconds(1)) << c.value;
        }
    }
}

// "/me" needs the full "\x01ACTION " prefix, 8 bytes with its space; trailing \x01 bytes are
// dropped. The sixth case loses characters from inside the text. Trailing white space, also
// non-ASCII, is trimmed, while leading spaces stay. A text made only of removed characters becomes
// empty.
TEST_F(MessageTest, TextPreparation) {
    struct Case {
        std::string text;
        MessageStyle style;
        std::string final_text;
    } cases[] = {
        {"\x01" "ACTION waves\x01", MessageStyle::Action, "waves"},
        {"\x01" "ACTION waves\x01\x01\x01", MessageStyle::Action, "waves"},
        {"\x01" "ACTION ", MessageStyle::Action, ""},
        {"\x01" "ACTION", MessageStyle::Normal, "\x01" "ACTION"},  // 7 bytes: not /me
        {"\x01" "action waves", MessageStyle::Normal, "\x01" "action waves"},
        {"a\xE2\x80\x8B" "b\xCD\x8F" "c\xF3\xA0\x80\x80" "d", MessageStyle::Normal, "abcd"},
        {"hi \t\xE3\x80\x80\xC2\xA0", MessageStyle::Normal, "hi"},  // Unicode white space at the end
        {"  lead stays", MessageStyle::Normal, "  lead stays"},
        {"\xE2\x80\x8B \xE2\x81\xA0 \xEF\xBB\xBF ", MessageStyle::Normal, ""},
    };
    for (const Case& c : cases) {
        // A bare line with only prefix and command has no tags, so only the text decides the
        // style.
        IrcLine line;
        line.prefix = "u";
        line.command = "PRIVMSG";
        const ChatMessage m = build_twitch_message(*store, line, "room", c.text);
        EXPECT_EQ(m.style, c.style) << c.text;
        EXPECT_EQ(m.text(), c.final_text) << c.text;
    }
}

// A leading "@login " matching reply-parent-user-login, compared case-insensitively, is removed
// when the emotes tag is absent or empty. With emote ranges present the text stays whole. A longer
// login, a login with nothing after it, or a login not at the start is left in place.
TEST_F(MessageTest, ReplyPrefixIsRemovedOnlyWithoutEmotes) {
    const std::string base =
        "@reply-parent-display-name=Bob;reply-parent-msg-body=hey;reply-parent-user-login=bob";
    struct Case {
        std::string extra_tags, text, expected_text;
        bool has_reply;
    } cases[] = {
        {"", "@bob hi", "hi", true},
        {"", "@BOB hi", "hi", true},       // compared lower-cased
        {";emotes=", "@bob hi", "hi", true},
        {";emotes=25:5-9", "@bob hi Kappa", "@bob hi Kappa", true},
        {"", "@bobby hi", "@bobby hi", true},
        {"", "@bob", "@bob", true},        // no space after the login (trailing space already trimmed)
        {"", "hi @bob ", "hi @bob", true},
    };
    for (const Case& c : cases) {
        const ChatMessage m = build(base + c.extra_tags + " :a!a@a PRIVMSG #room :" + c.text);
        EXPECT_EQ(m.text(), c.expected_text) << c.text;
        EXPECT_EQ(m.reply().has_value(), c.has_reply);
    }
    // Without both reply tags nothing is removed and there is no header.
    const ChatMessage half = build("@reply-parent-display-name=Bob;reply-parent-user-login=bob :a!a@a PRIVMSG #room :@bob hi");
    EXPECT_FALSE(half.reply());
    EXPECT_EQ(half.text(), "@bob hi");
}

// Ranges count characters, not bytes, and the end is inclusive: "25:2-6" on a two-byte and a
// three-byte character followed by "Kappa" takes "Kappa". An end at or past the length (0-5 on 5
// characters), a reversed or non-numeric range, or overflow drops the range. A range overlapping
// an earlier one is skipped. Empty groups and items are ignored, and spans come out in text order.
TEST_F(MessageTest, EmoteRangesByCharacterWithBadRangesDropped) {
    struct Case {
        std::string emotes, text, spans;
    } cases[] = {
        {"25:0-4,12-16", "Kappa hello Kappa", "[Kappa] hello [Kappa]"},
        {"25:2-6", "\xC3\xA9\xE4\xB8\x80Kappa!", "\xC3\xA9\xE4\xB8\x80 [Kappa] !"},  // two-byte and three-byte chars count once
        {"25:0-4,0-4", "Kappa", "[Kappa]"},  // a repeated range overlaps
        {"25:0-4/1902:2-6", "Kappa hi", "[Kappa] hi"},  // overlap with a later emote: skipped
        {"25:0-5", "Kappa", "Kappa"},  // end at the text length
        {"25:4-0", "Kappa", "Kappa"},
        {"25:x-4,0-y,-1-4,0-", "Kappa", "Kappa"},
        {"25:+0-+4", "Kappa", "[Kappa]"},
        {"25:0-99999999999999999999999", "Kappa", "Kappa"},
        {"25", "Kappa", "Kappa"},
        {"//25:0-4//", "Kappa", "[Kappa]"},
        {":0-4", "Kappa", "[Kappa]"},  // an empty id still places the emote
        {"25:0-4,,6-7", "Kappa hi", "[Kappa] [hi]"},
        {"1:6-7/2:0-4", "Kappa hi", "[Kappa] [hi]"},  // sorted by position
        {"25:0-0", "", ""},
    };
    for (const Case& c : cases) {
        const ChatMessage m = build("@emotes=" + c.emotes + " :a!a@a PRIVMSG #room :" + c.text);
        EXPECT_EQ(describe(m), c.spans) << c.emotes << " on " << c.text;
    }
}

// URLs follow base/emoticons/v2/id/default/dark/scale, with 1.0 or 2.0 set by HIRES_IMAGES and the
// same number in `scale`. The seen store is keyed by emote code. A later line with id 25 reuses
// the first Kappa record. The emotesv2_abc Kappa keeps its own record, and the store's entry stays
// the first one.
TEST_F(MessageTest, TwitchEmoteUrlsScaleAndSeenStore) {
    ChatMessage low = build("@emotes=25:0-4 :a!a@a PRIVMSG #room :Kappa");
    ASSERT_EQ(low.spans().size(), 1u);
    const Emote& e = *low.spans()[0].get_if<MessageSpan::Emote>()->emote;
    EXPECT_EQ(*e.url, twitch_cdn_base() + "/emoticons/v2/25/default/dark/1.0");
    EXPECT_EQ(e.scale, 1.0f);
    EXPECT_FALSE(e.size);
    EXPECT_FALSE(e.zero_width);

    HIRES_IMAGES.store(true);
    ChatMessage high = build("@emotes=emotesv2_abc:0-4 :a!a@a PRIVMSG #room :Kappa");
    // Turned off at once, so the next build in this test gets the 1.0 image again.
    HIRES_IMAGES.store(false);
    const Emote& h = *high.spans()[0].get_if<MessageSpan::Emote>()->emote;
    EXPECT_EQ(*h.url, twitch_cdn_base() + "/emoticons/v2/emotesv2_abc/default/dark/2.0");
    EXPECT_EQ(h.scale, 2.0f);

    // The first image seen for a code stays in the store, and later lines with
    // that image share its record; a line with another image keeps its own.
    ChatMessage again = build("@emotes=25:3-7 :a!a@a PRIVMSG #room :hi Kappa");
    ASSERT_EQ(again.spans().size(), 2u);
    EXPECT_EQ(again.spans()[1].get_if<MessageSpan::Emote>()->emote, low.spans()[0].get_if<MessageSpan::Emote>()->emote);
    EXPECT_NE(high.spans()[0].get_if<MessageSpan::Emote>()->emote, low.spans()[0].get_if<MessageSpan::Emote>()->emote);
    const auto seen = store->seen_twitch_emotes();
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(*seen->at("Kappa")->url, *e.url);
}

// Past the limit, a new code lets go of the codes no kept line shows; codes
// of lines still kept stay, however many new ones come.
TEST_F(MessageTest, SeenTwitchEmotesAreBoundedByTheLinesKept) {
    // `kept` lives for the whole test; every line built in the loop is discarded at once.
    const ChatMessage kept = build("@emotes=25:0-4 :a!a@a PRIVMSG #room :Kappa");
    for (size_t i = 0; i < 2 * SEEN_TWITCH_EMOTES_LIMIT; ++i) {
        const std::string code = "code" + std::to_string(i);
        // Each code gets its own id, 1000+i, and a range covering the whole word, such as 0-4 for
        // "code0".
        build("@emotes=" + std::to_string(1000 + i) + ":0-" + std::to_string(code.size() - 1) +
              " :a!a@a PRIVMSG #room :" + code);
    }
    // The store holds at most the limit, keeps the code of the line still alive, and keeps the
    // newest code.
    const EmoteMap seen = *store->seen_twitch_emotes();
    EXPECT_LE(seen.size(), SEEN_TWITCH_EMOTES_LIMIT);
    EXPECT_TRUE(seen.count("Kappa"));
    EXPECT_TRUE(seen.count("code" + std::to_string(2 * SEEN_TWITCH_EMOTES_LIMIT - 1)));
}

TEST_F(MessageTest, EmoteIdCannotReshapeTheImageUrl) {
    // The id unescapes to "..", a space, "?x=1" and "#y". Each dot, space, '?', '=' and '#' is
    // percent-encoded, so the id stays one path segment with no query or fragment.
    const ChatMessage m = build("@emotes=..\\s?x=1#y:0-4 :a!a@a PRIVMSG #room :Kappa");
    ASSERT_EQ(m.spans().size(), 1u);
    EXPECT_EQ(*m.spans()[0].get_if<MessageSpan::Emote>()->emote->url,
              twitch_cdn_base() + "/emoticons/v2/%2E%2E%20%3Fx%3D1%23y/default/dark/1.0");
}

// A highlighted-message redemption beats a first message, and a mention beats a first message too.
// A bits tag beats a mention, and its label repeats the raw value even when it is empty or not a
// number. A line whose author login equals the account's is never a mention; the login tag names
// the author and must match exactly.
TEST_F(MessageTest, HighlightPrecedence) {
    store->set_account(Account{"orskwombly", "1", "token", "client"});
    struct Case {
        std::string tags, prefix, text;
        Highlight::Kind kind;
        std::optional<std::string> label;
    } cases[] = {
        {"first-msg=1", "a", "hi", Highlight::Kind::FirstMessage, "First message in this channel"},
        {"first-msg=0", "a", "hi", Highlight::Kind::None, std::nullopt},
        {"first-msg=1;msg-id=highlighted-message", "a", "hi", Highlight::Kind::HighlightedMessage,
         "Redeemed Highlight My Message"},
        {"first-msg=1", "a", "hi orskwombly", Highlight::Kind::Mention, std::nullopt},  // a mention wins
        {"bits=5", "a", "hi orskwombly", Highlight::Kind::UserNotice, "Cheered 5 bits"},
        {"bits=", "a", "hi", Highlight::Kind::UserNotice, "Cheered  bits"},
        {"bits=lots", "a", "hi", Highlight::Kind::UserNotice, "Cheered lots bits"},
        {"first-msg=1", "orskwombly", "hi orskwombly", Highlight::Kind::FirstMessage,
         "First message in this channel"},  // own line: never a mention
        {"login=orskwombly", "x", "orskwombly", Highlight::Kind::None, std::nullopt},
        {"login=OrskWombly", "x", "orskwombly", Highlight::Kind::Mention, std::nullopt},  // exact login only
    };
    for (const Case& c : cases) {
        const ChatMessage m = build("@" + c.tags + " :" + c.prefix + "!x@y PRIVMSG #room :" + c.text);
        EXPECT_EQ(m.highlight.kind, c.kind) << c.tags << " / " << c.text;
        EXPECT_EQ(m.label(), c.label) << c.tags << " / " << c.text;
    }

    // Tag rules need tags; the mention test does not.
    IrcLine untagged;
    untagged.prefix = "a";
    EXPECT_EQ(build_twitch_message(*store, untagged, "room", "orskwombly").highlight.kind, Highlight::Kind::Mention);
}

TEST_F(MessageTest, SourceAndSequence) {
    IrcLine line;
    line.prefix = "a";
    // "##Room" gives the source "room", and `seq` grows with each build.
    const ChatMessage first = build_twitch_message(*store, line, "##Room", "x");
    const ChatMessage second = build_twitch_message(*store, line, "room", "x");
    EXPECT_EQ(first.source, (Source{Platform::Twitch, "room"}));
    EXPECT_GT(second.seq, first.seq);
}

TEST_F(MessageTest, ChannelEmotesUseTheChannelAsGiven) {
    Emote bttv;
    bttv.name = "catJAM";
    bttv.url = make_shared_text("bttv");
    bttv.provider = EmoteProvider::BetterTTV;
    // Channel emotes are stored under "room", the channel that `build` gets after stripping '#'.
    // The two word-matched emotes around the Twitch range 7-11 all become emote spans.
    store->set_channel_emotes("room", {{"catJAM", make_emote(bttv)}});
    const ChatMessage m = build("@emotes=25:7-11 :a!a@a PRIVMSG #room :catJAM Kappa catJAM");
    EXPECT_EQ(describe(m), "(catJAM) [Kappa] (catJAM)");
}

// Records each paced delay and counts immediate repaints instead of painting.
struct RecordingRepainter : Repainter {
    std::vector<std::chrono::milliseconds> delays;
    int immediate = 0;
    void repaint_now() override { ++immediate; }
    void repaint_after(std::chrono::milliseconds d) override { delays.push_back(d); }
};

// Returns the variant index of each event, so the test below reads index 0 as a chat line and
// index 8 as a CJK font request.
std::vector<size_t> drain(EventReceiver& rx) {
    std::vector<size_t> kinds;
    UiEvent ev;
    while (rx.try_recv(ev) == RecvStatus::Item) kinds.push_back(ev.value.index());
    return kinds;
}

// A line with any character in the CJK ranges posts one font request before the line, however many
// such characters it has. Every line then asks exactly one repaint_after between 6 and 45 ms and
// never repaint_now.
TEST(DeliverChatMessage, CjkFontsFirstThenTheLineThenAPacedRepaint) {
    constexpr size_t MESSAGE = 0, CJK = 8;
    struct Case {
        std::string text;
        std::vector<size_t> events;
    } cases[] = {
        {"plain latin text", {MESSAGE}},
        {"kana \xE3\x81\x82", {CJK, MESSAGE}},                    // U+3042
        {"\xE4\xB8\x80\xE4\xB8\x80", {CJK, MESSAGE}},           // two ideographs, still one request
        {"\xEA\xB0\x80", {CJK, MESSAGE}},                        // Hangul U+AC00
        {"\xEF\xBD\xA6", {CJK, MESSAGE}},                        // half-width katakana U+FF66
        {"\xEF\xBD\xA5", {MESSAGE}},                             // U+FF65 lies outside
        {"\xE3\x80\x80 \xF0\x9F\x98\x80", {MESSAGE}},            // ideographic space, emoji
        {"\xE3\x81", {MESSAGE}},                                 // broken UTF-8
    };
    for (const Case& c : cases) {
        auto [tx, rx] = make_channel<UiEvent>();
        RecordingRepainter repainter;
        ChatMessage m;
        m.set_text(c.text, {});
        deliver_chat_message(tx, repainter, std::move(m));
        EXPECT_EQ(drain(rx), c.events) << c.text;
        ASSERT_EQ(repainter.delays.size(), 1u);
        EXPECT_GE(repainter.delays[0], std::chrono::milliseconds(6));
        EXPECT_LE(repainter.delays[0], std::chrono::milliseconds(45));
        EXPECT_EQ(repainter.immediate, 0);
    }
}

TEST(DeliverChatMessage, PostedLineIsTheBuiltOneAndAGoneReceiverIsHarmless) {
    auto [tx, rx] = make_channel<UiEvent>();
    auto repainter = std::make_shared<RecordingRepainter>();
    ChatMessage m;
    m.set_text("hello", {});
    m.seq = 4242;
    // This call passes the repainter as a shared pointer.
    deliver_chat_message(tx, RepainterPtr(repainter), std::move(m));
    UiEvent ev;
    ASSERT_EQ(rx.try_recv(ev), RecvStatus::Item);
    const auto* posted = std::get_if<UiEvent::Message>(&ev.value);
    ASSERT_TRUE(posted && posted->message);
    // The posted message is the one built here: its seq of 4242 arrives unchanged.
    EXPECT_EQ(posted->message->seq, 4242u);

    // With the receiver closed, delivering still returns normally and still asks a repaint.
    rx.close();
    ChatMessage again;
    again.set_text("\xE3\x81\x82", {});
    deliver_chat_message(tx, RepainterPtr(repainter), std::move(again));
    EXPECT_EQ(repainter->delays.size(), 2u);  // the repaint is asked anyway
}

// Chat workers build lines on threads of their own that end when the
// connection does; the shared badge lists must survive that on every system.
TEST_F(MessageTest, BadgeListsAreSharedAcrossBuildingThreadsThatEnd) {
    const std::string_view raw = corpus_line("badges_and_emotes");
    std::vector<ChatMessage> built(4);
    // Round 0 builds entries 0 and 2, and round 1 builds 1 and 3. Each round's threads are joined
    // before the next starts, so the second round runs after the first threads have ended, and
    // every list must still share storage with built[0].
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> threads;
        for (size_t i = round; i < built.size(); i += 2)
            threads.emplace_back([&, i] { built[i] = build(raw); });
        for (std::thread& t : threads) t.join();
    }
    ASSERT_FALSE(built[0].badges.empty());
    for (const ChatMessage& m : built) EXPECT_TRUE(m.badges.shares_list_with(built[0].badges));
}

}  // namespace
}  // namespace wombly
