/*
 * Tests for the IRC line parser, its tag container, hex colour parsing and badge lookup.
 * `parse_irc_line` comes in two forms: one returns an optional line, the other fills a caller's
 * IrcLine and returns whether it parsed. The reuse test checks, line by line, that the two forms
 * agree. `join` and `describe` flatten a parsed line to text so cases compare as strings. Badge
 * cases run against a Store holding both global and channel badge maps.
 */
#include "twitch/chat/irc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chat_corpus.hpp"
#include "twitch/chat/twitch_lines.hpp"

namespace wombly {
namespace {

// Brackets each param so empty or spaced params stay visible: {"#room", "x"} gives "[#room][x]".
std::string join(const std::vector<std::string_view>& parts) {
    std::string out;
    for (auto p : parts) out += "[" + std::string(p) + "]";
    return out;
}

// The prefix keeps only the text before '!', and a prefix without '!' is kept whole. CR and LF at
// the end are stripped, and runs of spaces make no empty params. Only the first colon of a
// trailing is removed, so "::)" gives ":)".
TEST(ParseIrcLine, SplitsTagsPrefixCommandParamsAndTrailing) {
    struct Case {
        std::string line;
        std::string prefix, command, params;
        std::optional<std::string> trailing;
    } cases[] = {
        {"PING :tmi.twitch.tv", "", "PING", "", "tmi.twitch.tv"},
        {"@badge-info=;badges=moderator/1;color=#FF0000 :ann!ann PRIVMSG #room :hello there", "ann", "PRIVMSG",
         "[#room]", "hello there"},
        {":ann!ann@ann.tmi.twitch.tv JOIN #room", "ann", "JOIN", "[#room]", std::nullopt},
        {":tmi.twitch.tv 001 me :Welcome, GLHF!\r\n", "tmi.twitch.tv", "001", "[me]", "Welcome, GLHF!"},
        {"CAP  *   ACK  a:b", "", "CAP", "[*][ACK][a:b]", std::nullopt},  // no empty params; a:b is a param
        {"PRIVMSG #room :", "", "PRIVMSG", "[#room]", ""},                  // empty but present trailing
        {"PRIVMSG #room :a :b c", "", "PRIVMSG", "[#room]", "a :b c"},      // a second " :" stays in it
        {"@a=1 PING", "", "PING", "", std::nullopt},
        {"@ PING", "", "PING", "", std::nullopt},
        {":nick", "", "", "", std::nullopt},
        {"PING\n\r\r\n", "", "PING", "", std::nullopt},
        {"PRIVMSG #r ::)", "", "PRIVMSG", "[#r]", ":)"},
    };
    for (const Case& c : cases) {
        auto line = parse_irc_line(c.line);
        // An empty expected command marks a line the parser must reject, such as ":nick".
        if (c.command.empty()) {
            EXPECT_FALSE(line) << c.line;
            continue;
        }
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(line->prefix, c.prefix) << c.line;
        EXPECT_EQ(line->command, c.command) << c.line;
        EXPECT_EQ(join(line->params), c.params) << c.line;
        // Presence is compared on its own so "PRIVMSG #room :", an empty but present trailing,
        // differs from a line with none.
        EXPECT_EQ(line->trailing.has_value(), c.trailing.has_value()) << c.line;
        if (line->trailing && c.trailing) {
            EXPECT_EQ(*line->trailing, *c.trailing) << c.line;
        }
    }
}

// Each of these has tags or a prefix but no command token. In "@a=1 :p  :x" the token after the
// prefix already starts a trailing.
TEST(ParseIrcLine, RejectsLinesWithoutCommand) {
    for (std::string bad : {"", "\r\n", "\n\n\r", "@a=1;b=2", "@a=1 ", ":nick!u@h", ":nick!u@h ", "   ", "@a=1 :p  :x"})
        EXPECT_FALSE(parse_irc_line(bad)) << "'" << bad << "'";
}

// ";;" adds an item with an empty key, so the count is 6. A repeated key counts once and its last
// value wins. Both "flag" and "e=" give an empty value.
TEST(ParseIrcLine, TagItemsAndDuplicates) {
    const std::string raw = "@a=1;;b=2;flag;dup=first;dup=second;e= PRIVMSG #r :x";
    auto line = parse_irc_line(raw);
    ASSERT_TRUE(line);
    const IrcTags& t = line->tags;
    EXPECT_EQ(t.size(), 6u);  // a, empty key, b, flag, dup, e
    EXPECT_EQ(t.get("a"), std::optional<std::string_view>("1"));
    EXPECT_EQ(t.get(""), std::optional<std::string_view>(""));
    EXPECT_EQ(t.get("flag"), std::optional<std::string_view>(""));
    EXPECT_EQ(t.get("dup"), std::optional<std::string_view>("second"));
    EXPECT_EQ(t.get("e"), std::optional<std::string_view>(""));
    EXPECT_FALSE(t.get("missing"));
    EXPECT_EQ(t.value_or("missing", "fallback"), "fallback");

    // A trailing ';' also adds an empty-key item, giving 2 tags for "@a=1;".
    auto trailing_semicolon = parse_irc_line("@a=1; PING");
    ASSERT_TRUE(trailing_semicolon);
    EXPECT_EQ(trailing_semicolon->tags.size(), 2u);
    EXPECT_TRUE(trailing_semicolon->tags.contains(""));

    auto untagged = parse_irc_line("PING :x");
    ASSERT_TRUE(untagged);
    EXPECT_TRUE(untagged->tags.empty());
}

TEST(ParseIrcLine, TagValuesAreUnescaped) {
    struct Case {
        std::string escaped, expected;
    } cases[] = {
        {"a\\:b\\sc\\\\d", "a;b c\\d"},
        {"line\\rbreak\\n", "line\rbreak\n"},
        {"\\x\\q", "xq"},           // unknown escapes keep the character alone
        {"end\\", "end"},           // a final lone backslash is dropped
        {"\\\\\\", "\\"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string raw = "@k=" + c.escaped + " PING";
        auto line = parse_irc_line(raw);
        ASSERT_TRUE(line) << c.escaped;
        EXPECT_EQ(line->tags.value_or("k"), c.expected) << c.escaped;
    }
}

// The block is read in pieces of a fixed size: its end, an item's end and an
// escape must be found wherever they fall, also close to the end of the line.
TEST(ParseIrcLine, TagBlocksOfEveryLength) {
    // n from 0 to 199 moves the ';', the "\s" escape and the block's end through every offset,
    // both on short lines and on lines with an 80-byte trailing. `rest.substr(1)` drops the
    // leading space because `raw` already ends the tag block with one.
    for (size_t n = 0; n < 200; ++n) {
        const std::string filler(n, 'v');
        for (const std::string& rest : {std::string(" X"), " :p!u@h PRIVMSG #r :" + std::string(80, 't')}) {
            const std::string raw = "@a=" + filler + ";" + filler + "k=x\\sy=z;e " + rest.substr(1);
            auto line = parse_irc_line(raw);
            ASSERT_TRUE(line) << n;
            EXPECT_EQ(line->tags.size(), 3u) << n;
            EXPECT_EQ(line->tags.value_or("a"), filler) << n;
            // Only the first '=' splits key from value, so "k=x\sy=z" gives the value "x y=z".
            EXPECT_EQ(line->tags.value_or(filler + "k"), "x y=z") << n;
            EXPECT_TRUE(line->tags.contains("e")) << n;
            EXPECT_EQ(line->command, rest == " X" ? "X" : "PRIVMSG") << n;
        }
        // A tag block with nothing after it has no command and is rejected at every length.
        EXPECT_FALSE(parse_irc_line("@a=" + filler + ";b")) << n;
    }
}

// Everything a parsed line says, in one comparable text.
std::string describe(const IrcLine& line) {
    // Also looks up two tags by key, so a stale value left behind by an earlier parse shows up
    // even if the item list looks right.
    std::string out = std::string(line.prefix) + "|" + std::string(line.command) + "|" + join(line.params) + "|" +
                      (line.trailing ? "T:" + std::string(*line.trailing) : "none") + "|";
    for (const auto& item : line.tags.items()) out += std::string(item.key) + "=" + std::string(item.value) + ";";
    out += "|" + std::string(line.tags.value_or("display-name")) + "|" + std::string(line.tags.value_or("system-msg"));
    return out;
}

TEST(ParseIrcLine, OneLineReusedForManyGivesWhatFreshLinesGive) {
    // Generated lines plus the fixed Twitch lines, with four awkward lines put in at fixed places.
    std::vector<std::string> raws = test::ChatCorpus(3).lines(300);
    for (const auto& l : test::TWITCH_LINES) raws.emplace_back(l.raw);
    // Untagged, fewer tags, escapes and a rejected line in between must leave nothing behind.
    raws.insert(raws.begin() + 7, "PING :tmi.twitch.tv");
    raws.insert(raws.begin() + 20, "@only=one\\sescaped :x!x PRIVMSG #r :hi");
    raws.insert(raws.begin() + 21, "@a=1;b=2");
    raws.insert(raws.begin() + 22, "@" + std::string(2000, 'k') + "=v;k2=w :x!x PRIVMSG #r :long key");
    // `kept` is never reset, so any tags, unescaped values or params left from an earlier line
    // would change `describe`.
    IrcLine kept;
    for (const std::string& raw : raws) {
        auto fresh = parse_irc_line(raw);
        // The two forms must also agree on rejection, such as for "@a=1;b=2".
        const bool ok = parse_irc_line(raw, kept);
        ASSERT_EQ(ok, fresh.has_value()) << raw;
        if (ok) {
            EXPECT_EQ(describe(kept), describe(*fresh)) << raw;
        }
    }
}

TEST(ParseIrcLine, ManyTagsAndSetOnMadeUpLines) {
    std::string raw = "@";
    // 2000 items cycle 700 keys and the last value wins. k5 was last set at i=1405 (1405 % 700 =
    // 5) and k699 at i=1399. The trailing ';' adds the 701st item.
    for (int i = 0; i < 2000; ++i) raw += "k" + std::to_string(i % 700) + "=v" + std::to_string(i) + ";";
    raw += " PING";
    auto line = parse_irc_line(raw);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->tags.size(), 701u);  // 700 keys and the empty last item
    EXPECT_EQ(line->tags.value_or("k5"), "v1405");
    EXPECT_EQ(line->tags.value_or("k699"), "v1399");

    IrcLine made;
    {
        std::string key = "display-name";  // copied: the line may outlive it
        made.tags.set(key, "Me");
    }
    made.tags.set("color", "#ff0000");
    made.tags.set("display-name", "Me2");
    EXPECT_EQ(made.tags.value_or("display-name"), "Me2");
    EXPECT_EQ(made.tags.size(), 2u);
    // Changing `made` after the copy leaves the copy with "#ff0000", so a copied line owns its tag
    // text.
    IrcLine copy = made;
    made.tags.set("color", "#00ff00");
    EXPECT_EQ(copy.tags.value_or("color"), "#ff0000");
    size_t seen = 0;
    for (auto item : copy.tags) seen += item.key == "color" || item.key == "display-name";
    EXPECT_EQ(seen, 2u);

    // A tag copied from another tag of the same line, while the line's storage grows.
    IrcLine grown;
    grown.tags.set("k0", std::string(40, 'v'));
    for (int i = 1; i < 40; ++i) {
        const std::string key = "k" + std::to_string(i);
        // The value passed is a view into `grown`'s own storage, which `set` must still read
        // correctly while that storage may grow.
        grown.tags.set(key, grown.tags.value_or("k" + std::to_string(i - 1)));
    }
    EXPECT_EQ(grown.tags.value_or("k39"), std::string(40, 'v'));
    const IrcTags::Item first = grown.tags.items().front();
    grown.tags.set(first.key, first.value);  // a key and value both from the line itself
    EXPECT_EQ(grown.tags.value_or("k0"), std::string(40, 'v'));
}

// Any run of leading '#' before exactly six hex digits parses. "+12345" also parses, as 0x012345.
// A '-', a doubled '+', spaces, five digits after '#' and seven digits all give nothing.
TEST(ParseHexColor, Cases) {
    struct Case {
        std::string value;
        std::optional<Rgba> expected;
    } cases[] = {
        {"#1E90FF", Rgba{30, 144, 255, 255}}, {"1e90ff", Rgba{30, 144, 255, 255}},
        {"##1E90FF", Rgba{30, 144, 255, 255}}, {"+12345", Rgba{1, 35, 69, 255}},
        {"#000000", Rgba{0, 0, 0, 255}},       {"#1E90F", std::nullopt},
        {"", std::nullopt},                    {"#", std::nullopt},
        {"#GGGGGG", std::nullopt},             {"#1E90FF0", std::nullopt},
        {"-12345", std::nullopt},              {"+", std::nullopt},
        {"++1234", std::nullopt},              {" 12345", std::nullopt},
        {"12 345", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.value), c.expected) << c.value;
}

// An image badge has its URL as shared text; `badge_sources` reads that as "img:".
Badge image_badge(const std::string& title, const std::string& url) {
    Badge b;
    b.title = title;
    b.image = make_shared_text(url);
    return b;
}

// Image badges show as "img:url"; others show as "text:text/title", joined by commas.
std::string badge_sources(const std::vector<Badge>& badges) {
    std::string out;
    for (const Badge& b : badges) {
        if (!out.empty()) out += ",";
        out += b.image ? "img:" + *b.image : "text:" + b.text + "/" + b.title;
    }
    return out;
}

// The channel map is tried first by its exact channel key, then the global map. A missing version
// falls back to version 1 for vip and founder, but subscriber and bits get text badges titled "set
// version". Unknown sets, empty items and set names of another case give no badge.
TEST(ParseBadges, LookupOrderAndFallbacks) {
    Store store;
    store.merge_global_badges({{"moderator/1", image_badge("Moderator", "g-mod")},
                               {"vip/1", image_badge("VIP", "g-vip")},
                               {"subscriber/1", image_badge("Sub", "g-sub1")},
                               {"bits/1", image_badge("Bits", "g-bits1")},
                               {"founder/1", image_badge("Founder", "g-founder1")}});
    store.set_channel_badges("room", {{"subscriber/12", image_badge("Sub 12", "c-sub12")},
                                      {"moderator/1", image_badge("Room mod", "c-mod")}});

    struct Case {
        std::string channel;
        std::optional<std::string> tag;
        std::string expected;
    } cases[] = {
        {"room", std::nullopt, ""},
        {"room", "moderator/1", "img:c-mod"},              // the channel map first
        {"other", "moderator/1", "img:g-mod"},
        {"room", "subscriber/12", "img:c-sub12"},
        {"other", "subscriber/12", "text:SUB/subscriber 12"},  // no version-1 stand-in for subscribers
        {"other", "bits/100", "text:BITS/bits 100"},
        {"other", "vip/2", "img:g-vip"},
        {"other", "founder/0", "img:g-founder1"},
        {"other", "sub-gifter/5", "text:GIFT/sub-gifter 5"},
        {"other", "unknown/3", ""},
        {"other", "a,,b", ""},
        {"other", "vip/1,,moderator/1", "img:g-vip,img:g-mod"},
        {"other", "", ""},
        {"other", "bits", "text:BITS/bits"},                // bits never borrow version 1
        {"ROOM", "moderator/1", "img:g-mod"},              // channel keys compare exactly
        {"other", "Moderator/1", ""},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> tag;
        if (c.tag) tag = *c.tag;
        EXPECT_EQ(badge_sources(parse_badges(store, c.channel, tag)), c.expected)
            << (c.tag ? *c.tag : "(none)") << " in " << c.channel;
    }
}

}  // namespace
}  // namespace wombly
