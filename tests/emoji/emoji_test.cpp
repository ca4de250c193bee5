/*
 * Tests how split_emoji cuts one word into text, emote, link, mention and no-space spans, checks
 * the code-point set behind emoji symbols and the image naming and base-URL rules, and finally
 * sweeps every fully-qualified sequence of the system's Unicode emoji test data. The emoji records
 * carry their image URL from emoji_base_url, which reads WOMBLY_EMOJI_URL. The tests that set that
 * variable unset it before they end, so the other tests see the built-in base again.
 */
#include "emoji.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"

using namespace wombly;

namespace {

// "E:" spans carry the image name (the URL after the base) so the naming rule is checked too.
// The word is cut where it stands in a line, so text spans must name its
// bytes by their place in the line.
std::vector<std::string> spans_of(std::string_view word) {
    // The word is placed after a two-byte prefix and split with offset 2, so every text, link and
    // mention span holds a position in the whole line, and text_at reads it back from that line.
    const std::string line = "> " + std::string(word);
    std::vector<MessageSpan> spans;
    split_emoji(std::string_view(line).substr(2), 2, spans);
    const std::string base = emoji_base_url();
    std::vector<std::string> out;
    for (const auto& span : spans) {
        if (auto* t = span.get_if<MessageSpan::Text>()) {
            out.push_back("T:" + std::string(text_at(line, t->text)));
        } else if (auto* e = span.get_if<MessageSpan::Emote>()) {
            // Each emoji URL must start with the current base, and only the image name after it
            // goes into the "E:" string, as in "E:1f600.png=😀".
            std::string url = *e->emote->url;
            EXPECT_EQ(url.substr(0, base.size()), base);
            EXPECT_EQ(e->emote->provider, EmoteProvider::Emoji);
            EXPECT_EQ(e->emote->scale, 1.0f);
            // Emoji records carry no fixed size and are never zero-width, at scale 1.
            EXPECT_FALSE(e->emote->size.has_value() || e->emote->zero_width);
            out.push_back("E:" + url.substr(base.size()) + "=" + e->emote->name);
        } else if (auto* l = span.get_if<MessageSpan::Link>()) {
            out.push_back("L:" + std::string(text_at(line, l->text)) + "|" + *l->url);
        } else if (auto* m = span.get_if<MessageSpan::Mention>()) {
            out.push_back("M:" + std::string(text_at(line, m->text)) + "|" + *m->login);
        } else if (span.get_if<MessageSpan::NoSpace>()) {
            // NoSpace marks the join between two segments cut from one word, so the expected lists
            // show "N" between every pair of neighbouring segments.
            out.push_back("N");
        } else {
            out.push_back("?");
        }
    }
    return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(SplitEmoji, CutsWordsIntoTextAndEmojiSegments) {
    struct Case {
        std::string word;
        V spans;
    };
    // The cases pin the rules. A trailing FE0E turns an emoji back into text. ❤ and © are emoji
    // only with FE0F, while ⌚ is an emoji without it. A lone regional indicator stays text, and a
    // third indicator after a flag pair stays text. A keycap needs no FE0F. FE0F is left out of a
    // single emoji's image name but kept in joined sequences such as the rainbow flag. Mentions
    // and links are recognised before any emoji that follows them.
    const std::vector<Case> cases = {
        {"plain", {"T:plain"}},
        {"naïve—ok", {"T:naïve—ok"}},
        {"😀", {"E:1f600.png=😀"}},
        {"a😀b", {"T:a", "N", "E:1f600.png=😀", "N", "T:b"}},
        {"😀😃", {"E:1f600.png=😀", "N", "E:1f603.png=😃"}},
        {"😀!", {"E:1f600.png=😀", "N", "T:!"}},
        {"hi😀", {"T:hi", "N", "E:1f600.png=😀"}},
        {"❤️", {"E:2764.png=❤️"}},
        {"❤", {"T:❤"}},
        {"😀\uFE0E", {"T:😀\uFE0E"}},
        {"⌚", {"E:231a.png=⌚"}},
        {"⌚\uFE0E", {"T:⌚\uFE0E"}},
        {"👍🏽", {"E:1f44d-1f3fd.png=👍🏽"}},
        {"✌🏽", {"E:270c-1f3fd.png=✌🏽"}},
        {"⛹🏻‍♀️", {"E:26f9-1f3fb-200d-2640-fe0f.png=⛹🏻‍♀️"}},
        {"🏳️‍🌈", {"E:1f3f3-fe0f-200d-1f308.png=🏳️‍🌈"}},
        {"🇺🇸", {"E:1f1fa-1f1f8.png=🇺🇸"}},
        {"🇺", {"T:🇺"}},
        {"🇺🇸🇩", {"E:1f1fa-1f1f8.png=🇺🇸", "N", "T:🇩"}},
        {"1️⃣", {"E:31-20e3.png=1️⃣"}},
        {"1⃣", {"E:31-20e3.png=1⃣"}},
        {"#", {"T:#"}},
        {"#1", {"T:#1"}},
        {"x#️⃣y", {"T:x", "N", "E:23-20e3.png=#️⃣", "N", "T:y"}},
        {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         {"E:1f3f4-e0067-e0062-e0073-e0063-e0074-e007f.png=\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063"
          "\U000E0074\U000E007F"}},
        // A joiner not followed by an emoji ends the sequence and starts the next text.
        {"😀\u200Da", {"E:1f600.png=😀", "N", "T:\u200Da"}},
        {"😀\u200D", {"E:1f600.png=😀", "N", "T:\u200D"}},
        {"@orsk😀", {"M:@orsk|orsk", "N", "E:1f600.png=😀"}},
        {"https://x.test/😀", {"L:https://x.test/|https://x.test/", "N", "E:1f600.png=😀"}},
        {"©", {"T:©"}},
        {"©️", {"E:a9.png=©️"}},
        // A malformed byte stays as it came, inside its text segment.
        {"\xFF😀\xFF", {"T:\xFF", "N", "E:1f600.png=😀", "N", "T:\xFF"}},
    };
    // The word is streamed after a failure so the message shows which case broke.
    for (const auto& c : cases) EXPECT_EQ(spans_of(c.word), c.spans) << c.word;
}

TEST(SplitEmoji, SymbolSetMatchesItsRanges) {
    struct Case {
        char32_t cp;
        bool symbol;
    };
    // Each range edge is checked from both sides, one code point inside and its neighbour outside,
    // for example 0x25A9 false and 0x25AA true. 0x1F600 shows that this set does not cover the
    // higher pictograph block.
    const std::vector<Case> cases = {
        {0x00A9, true},  {0x00AA, false}, {0x203C, true},  {0x2193, false}, {0x2194, true},  {0x2199, true},
        {0x219A, false}, {0x2300, true},  {0x23FF, true},  {0x24C2, true},  {0x25A9, false}, {0x25AA, true},
        {0x25FE, true},  {0x25FF, false}, {0x2600, true},  {0x27BF, true},  {0x27C0, false}, {0x2934, true},
        {0x2B05, true},  {0x2B08, false}, {0x2B50, true},  {0x2B51, false}, {0x3030, true},  {0x3298, false},
        {0x3299, true},  {0x1F600, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_emoji_symbol(c.cp), c.symbol) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(EmojiImage, BaseHonoursTheOverride) {
    // With no joiner, FE0F is dropped from the name ("2764.png"). Once the sequence has a ZWJ,
    // every code point is kept, FE0F included.
    EXPECT_EQ(emoji_image_name(U"\u2764\uFE0F"), "2764.png");
    EXPECT_EQ(emoji_image_name(U"\u2764\uFE0F\u200D\U0001F525"), "2764-fe0f-200d-1f525.png");

    const std::string builtin = emoji_base_url();
    EXPECT_EQ(builtin.rfind("https://", 0), 0u);
    EXPECT_NE(builtin.find("/twemoji@latest/assets/72x72/"), std::string::npos);
    EXPECT_EQ(builtin.back(), '/');

    // The override gets a trailing slash when it lacks one, and an empty override falls back to
    // the built-in base.
    setenv("WOMBLY_EMOJI_URL", "http://127.0.0.1:9/emoji", 1);
    EXPECT_EQ(emoji_base_url(), "http://127.0.0.1:9/emoji/");
    setenv("WOMBLY_EMOJI_URL", "", 1);
    EXPECT_EQ(emoji_base_url(), builtin);
    unsetenv("WOMBLY_EMOJI_URL");
}

// Only the first span is looked at. Equal pointers show that the same emoji reuses one cached
// record, and a different emoji gets its own.
TEST(SplitEmoji, LinesShareOneRecordPerEmojiWhileItsImageStaysTheSame) {
    const auto emote_of = [](std::string_view word) {
        std::vector<MessageSpan> spans;
        split_emoji(word, 0, spans);
        const auto* e = spans.empty() ? nullptr : spans.front().get_if<MessageSpan::Emote>();
        return e ? e->emote : nullptr;
    };
    const EmotePtr first = emote_of("\U0001F600");
    ASSERT_TRUE(first);
    EXPECT_EQ(emote_of("\U0001F600"), first);
    EXPECT_NE(emote_of("\U0001F603"), first);

    // A new image base gives a new record with the new image.
    setenv("WOMBLY_EMOJI_URL", "http://127.0.0.1:9/emoji", 1);
    // The record is made while the override is set. After the variable is unset, the earlier
    // record still points at the built-in base, so a change of base never rewrites a record
    // already handed out.
    const EmotePtr moved = emote_of("\U0001F600");
    unsetenv("WOMBLY_EMOJI_URL");
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, first);
    EXPECT_EQ(*moved->url, "http://127.0.0.1:9/emoji/1f600.png");
    EXPECT_EQ(*first->url, emoji_base_url() + "1f600.png");
}

// Every fully-qualified sequence of the Unicode emoji test data is one emoji.
TEST(SplitEmoji, EveryFullyQualifiedSequenceOfTheUnicodeDataIsOneEmoji) {
    // A missing data file fails the test instead of skipping it.
    std::ifstream file("/usr/share/unicode/emoji/emoji-test.txt");
    ASSERT_TRUE(file) << "missing /usr/share/unicode/emoji/emoji-test.txt (package unicode-data)";
    std::string line;
    int checked = 0;
    while (std::getline(file, line)) {
        const size_t semicolon = line.find(';');
        if (line.empty() || line[0] == '#' || semicolon == std::string::npos) continue;
        // Only lines whose status field follows the first semicolon as "; fully-qualified" are
        // kept. Component, minimally-qualified and unqualified lines are skipped.
        if (line.find("; fully-qualified", semicolon) != semicolon) continue;

        // The field before the semicolon is a whitespace-separated list of hex code points.
        std::istringstream fields(line.substr(0, semicolon));
        std::u32string cps;
        std::string hex;
        while (fields >> hex) cps.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
        // The image name by the naming rule, written out independently of the code.
        const bool joined = cps.find(U'\u200D') != std::u32string::npos;
        std::string image;
        for (char32_t cp : cps) {
            // FE0F is skipped only when the sequence has no ZWJ, the same rule as
            // emoji_image_name. Hex is written in lowercase and joined with "-".
            if (!joined && cp == 0xFE0F) continue;
            std::ostringstream h;
            h << std::hex << static_cast<uint32_t>(cp);
            image += (image.empty() ? "" : "-") + h.str();
        }
        const std::string word = encode_utf8(cps);
        EXPECT_EQ(spans_of(word), (V{"E:" + image + ".png=" + word})) << line;
        // Between letters it still comes out whole.
        EXPECT_EQ(spans_of("a" + word + "b"), (V{"T:a", "N", "E:" + image + ".png=" + word, "N", "T:b"})) << line;
        ++checked;
    }
    // More than 3000 checked lines guards against a truncated or mostly filtered file passing with
    // almost nothing checked.
    EXPECT_GT(checked, 3000) << "emoji-test.txt looks truncated";
}
