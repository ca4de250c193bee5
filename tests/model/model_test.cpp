#include "model.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace wombly;

namespace {

// One short text per span so whole span lists compare in one assertion.
std::string describe(std::string_view text, const MessageSpan& span) {
    struct Visitor {
        std::string_view text;
        std::string at(TextRange r) const { return std::string(text_at(text, r)); }
        std::string operator()(const MessageSpan::Text& t) const { return "T:" + at(t.text); }
        std::string operator()(const MessageSpan::ColoredText& t) const { return "C:" + at(t.text); }
        std::string operator()(const MessageSpan::Emote& e) const { return "E:" + e.emote->name; }
        std::string operator()(const MessageSpan::Link& l) const { return "L:" + at(l.text) + "|" + *l.url; }
        std::string operator()(const MessageSpan::Mention& m) const { return "M:" + at(m.text) + "|" + *m.login; }
        std::string operator()(const MessageSpan::NoSpace&) const { return "N"; }
    };
    return std::visit(Visitor{text}, span.value);
}

std::vector<std::string> describe(const ChatMessage& m) {
    std::vector<std::string> out;
    for (const auto& s : m.spans) out.push_back(describe(m.text, s));
    return out;
}

Source twitch(std::string name) { return Source{Platform::Twitch, std::move(name)}; }
Source youtube(std::string name) { return Source{Platform::YouTube, std::move(name)}; }

}  // namespace

TEST(Palette, FollowsFnv1aOfTheKeyModuloFifteen) {
    EXPECT_EQ(fnv1a_32(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1a_32("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1a_64(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xAF63DC4C8601EC8Cull);

    EXPECT_EQ(palette_color(""), (Rgba{0x00, 0x00, 0xFF, 255}));
    EXPECT_EQ(palette_color("abc"), (Rgba{0x1E, 0x90, 0xFF, 255}));
    // Bytes are hashed unsigned: a high byte must not sign-extend.
    EXPECT_EQ(fnv1a_32("\xFF"), (0x811C9DC5u ^ 0xFFu) * 16777619u);
}

TEST(SystemLine, CutsAtSpacesOnlyAndKeepsTheText) {
    struct Case {
        std::string text;
        std::vector<std::string> spans;
    };
    const std::vector<Case> cases = {
        {"  Stream ended  or chat closed.", {"T:Stream", "T:ended", "T:or", "T:chat", "T:closed."}},
        {"   ", {}},
        {"", {}},
        {"one\ttwo three", {"T:one\ttwo", "T:three"}},
        // No link or mention detection in program lines.
        {"see https://x.test @someone", {"T:see", "T:https://x.test", "T:@someone"}},
    };
    for (const auto& c : cases) {
        const ChatMessage m = ChatMessage::system(twitch("chan"), c.text);
        EXPECT_EQ(describe(m), c.spans) << c.text;
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.style, MessageStyle::System);
        EXPECT_EQ(m.name_color, (Rgba{160, 160, 160, 255}));
        EXPECT_EQ(m.highlight, Highlight::none());
        EXPECT_TRUE(m.msg_id.empty() && m.login.empty() && m.user_id.empty() && m.display_name.empty());
        EXPECT_FALSE(m.reply || m.label);
        EXPECT_FALSE(m.deleted.load());
        EXPECT_EQ(m.source, twitch("chan"));
    }
    const ChatMessage borrowed = ChatMessage::system_from_str(youtube("@x"), std::string_view("a b"));
    EXPECT_EQ(describe(borrowed), (std::vector<std::string>{"T:a", "T:b"}));
    EXPECT_EQ(borrowed.source, youtube("@x"));
}

TEST(SystemLine, TakesIncreasingSequenceNumbersAndTheCurrentTime) {
    const auto before = std::chrono::system_clock::now();
    const ChatMessage a = ChatMessage::system(twitch("c"), "a");
    const ChatMessage b = ChatMessage::system(twitch("c"), "b");
    EXPECT_EQ(b.seq, a.seq + 1);
    EXPECT_GE(a.timestamp.utc, before);
    EXPECT_LE(b.timestamp.utc, std::chrono::system_clock::now());
}

TEST(DeletedFlag, IsSharedByEveryHolderOfTheLine) {
    auto line = std::make_shared<const ChatMessage>(ChatMessage::system(twitch("c"), "hello"));
    std::vector<ChatMessagePtr> split_a{line}, split_b{line};
    split_a[0]->deleted.store(true);
    EXPECT_TRUE(split_b[0]->deleted.load());

    // A copy made before posting is its own record.
    ChatMessage copy = *line;
    ChatMessage other = ChatMessage::system(twitch("c"), "x");
    EXPECT_TRUE(copy.deleted.load());
    other.deleted.store(false);
    copy = other;
    EXPECT_FALSE(copy.deleted.load());
    EXPECT_TRUE(line->deleted.load());
}

TEST(SourceLabel, FollowsTheVideoAndChannelLinkRules) {
    struct Case {
        Source source;
        std::string label;
    };
    const std::vector<Case> cases = {
        {twitch("orskwombly"), "orskwombly"},
        {twitch("a/b"), "a/b"},
        {youtube("@OrskWombly"), "@OrskWombly"},
        {youtube("UC1234567890abcdefghijkl"), "UC1234567890abcdefghijkl"},
        {youtube("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s"), "youtu.be/dQw4w9WgXcQ"},
        {youtube("https://youtu.be/abc-_DEF123?si=zz"), "youtu.be/abc-_DEF123"},
        {youtube("https://www.youtube.com/live/Xy_z-9?feature=share"), "youtu.be/Xy_z-9"},
        // The marker order decides, not the position: "watch?v=" is looked for first.
        {youtube("https://youtu.be/first/watch?v=second"), "youtu.be/second"},
        // Letters of any script belong to the id run; other characters end it.
        {youtube("youtube.com/watch?v=ÄbcЖ1.x"), "youtu.be/ÄbcЖ1"},
        {youtube("https://www.youtube.com/watch?v="), "youtu.be/"},
        // A channel's live page: "/live/" with no video id after it is not a video link.
        {youtube("https://www.youtube.com/@OrskWombly/live/"), "@OrskWombly"},
        {youtube("youtube.com/@OrskWombly/live"), "@OrskWombly"},
        {youtube("https://youtube.com/@OrskWombly//"), "@OrskWombly"},
        {youtube("x youtube.com/@h"), "@h"},
        {youtube("https://youtube.com/channel/UCabc/live"), "channel/UCabc"},
        {youtube("https://example.test/other"), "https://example.test/other"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.source.display_name(), c.label) << c.source.name;
}

TEST(Sources, CompareByPlatformAndBytesAndHashAlike) {
    const std::vector<Source> list = {twitch("orskwombly"), youtube("@OrskWombly")};
    EXPECT_TRUE(sources_equal(list, list));
    EXPECT_TRUE(sources_equal({}, {}));
    EXPECT_FALSE(sources_equal(list, {twitch("orskwombly"), youtube("@orskwombly")}));
    EXPECT_FALSE(sources_equal(list, {twitch("orskwombly")}));
    EXPECT_FALSE(sources_equal({twitch("x")}, {youtube("x")}));
    EXPECT_FALSE(sources_equal(list, {youtube("@OrskWombly"), twitch("orskwombly")}));

    SourceHash hash;
    EXPECT_EQ(hash(twitch("abc")), hash(Source{Platform::Twitch, std::string("abc")}));
    EXPECT_NE(hash(twitch("abc")), hash(youtube("abc")));
}

TEST(SplitWords, CutsAtU0020OnlyAndSkipsEmptyParts) {
    EXPECT_EQ(split_words("  a  b\tc \xC2\xA0""d "), (std::vector<std::string_view>{"a", "b\tc", "\xC2\xA0""d"}));
    EXPECT_TRUE(split_words("").empty());
    EXPECT_TRUE(split_words("    ").empty());
}

TEST(WordSegment, ClassifiesLinksMentionsAndText) {
    struct Case {
        std::string segment;
        std::string span;
    };
    const std::vector<Case> cases = {
        {"hello", "T:hello"},
        {"http://", "L:http://|http://"},
        {"https:/", "T:https:/"},
        {"https://", "L:https://|https://"},
        {"HTTP://EXAMPLE.TEST/A", "L:HTTP://EXAMPLE.TEST/A|HTTP://EXAMPLE.TEST/A"},
        {"HtTpS://x.test", "L:HtTpS://x.test|HtTpS://x.test"},
        {"www.a", "T:www.a"},
        {"www.ab", "L:www.ab|https://www.ab"},
        {"WWW.Example.Test", "L:WWW.Example.Test|https://WWW.Example.Test"},
        {"ftp://x.test", "T:ftp://x.test"},
        {"@", "T:@"},
        {"@,", "M:@,|"},
        {"@OrskWombly,", "M:@OrskWombly,|orskwombly"},
        {"@user_name123!?", "M:@user_name123!?|user_name123"},
        {"@Ünïcödé", "M:@Ünïcödé|ünïcödé"},
        {"@ΣΑΣ", "M:@ΣΑΣ|σας"},
        {"@日本語です", "M:@日本語です|日本語です"},
        {"@name-with-dash", "M:@name-with-dash|name"},
        {"@bad\xFFtail", "M:@bad\xFFtail|bad"},
        {"a@b", "T:a@b"},
    };
    for (const auto& c : cases) {
        // The segment stands after other words of its line.
        const std::string line = "hi " + c.segment;
        std::vector<MessageSpan> out;
        push_word_segment(std::string_view(line).substr(3), 3, out);
        ASSERT_EQ(out.size(), 1u) << c.segment;
        EXPECT_EQ(describe(line, out[0]), c.span) << c.segment;
    }
}

TEST(Unicode, LowerCasingAndLetterTestsUseFullUnicodeRules) {
    EXPECT_EQ(unicode_lower("ABC xyz"), "abc xyz");
    EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");  // full mapping: one character becomes two
    EXPECT_EQ(unicode_lower("ΑΒΓ"), "αβγ");
    EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");

    for (char32_t cp : {U'a', U'Z', U'7', U'ж', U'日', U'٣', U'Ⅳ', U'²'}) EXPECT_TRUE(is_letter_or_digit(cp)) << static_cast<uint32_t>(cp);
    for (char32_t cp : {U'_', U'-', U' ', U'!', U'\u00A0', U'\U0001F600'}) EXPECT_FALSE(is_letter_or_digit(cp)) << static_cast<uint32_t>(cp);
}

// The Unicode Character Database as the unicode-data package gives it.
struct CharacterDatabase {
    std::string version;                   // "15.0.0"
    std::vector<std::string> category;     // general category by code point, "Cn" when unassigned
    std::vector<bool> alphabetic, white_space;
    std::vector<std::u32string> lower;     // full lower-case mapping without context or language

    static constexpr const char* FOLDER = "/usr/share/unicode/";
    static constexpr char32_t END = 0x110000;

    // The code points of a "XXXX" or "XXXX..YYYY" field.
    static std::pair<char32_t, char32_t> range_of(const std::string& field) {
        const size_t dots = field.find("..");
        const auto first = static_cast<char32_t>(std::stoul(field.substr(0, dots), nullptr, 16));
        return {first, dots == std::string::npos ? first : static_cast<char32_t>(std::stoul(field.substr(dots + 2), nullptr, 16))};
    }
    static std::vector<std::string> fields_of(const std::string& line) {
        std::vector<std::string> fields;
        std::string rest = line.substr(0, line.find('#'));
        for (size_t semicolon; ; rest.erase(0, semicolon + 1)) {
            semicolon = rest.find(';');
            std::string field = rest.substr(0, semicolon);
            field.erase(0, field.find_first_not_of(' '));
            field.erase(field.find_last_not_of(' ') + 1);
            fields.push_back(field);
            if (semicolon == std::string::npos) break;
        }
        return fields;
    }
    static std::u32string code_points(const std::string& field) {
        std::u32string out;
        std::istringstream in(field);
        for (std::string hex; in >> hex;) out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
        return out;
    }
    // Each property line of a file, as its fields.
    static void for_each_line(const char* file, const std::function<void(const std::vector<std::string>&)>& take) {
        std::ifstream in(std::string(FOLDER) + file);
        ASSERT_TRUE(in) << "missing " << FOLDER << file << " (package unicode-data)";
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') take(fields_of(line));
    }

    void read() {
        category.assign(END, "Cn");
        alphabetic.assign(END, false);
        white_space.assign(END, false);
        lower.assign(END, U"");
        std::ifstream header(std::string(FOLDER) + "DerivedCoreProperties.txt");
        std::string first_line;
        std::getline(header, first_line);
        const size_t dash = first_line.find('-');
        version = first_line.substr(dash + 1, first_line.rfind(".txt") - dash - 1);

        char32_t range_start = 0;
        for_each_line("UnicodeData.txt", [&](const std::vector<std::string>& f) {
            const char32_t cp = range_of(f[0]).first;
            // A range is given by its first and last line.
            if (f[1].ends_with(", First>")) range_start = cp;
            const char32_t from = f[1].ends_with(", Last>") ? range_start : cp;
            for (char32_t c = from; c <= cp; ++c) category[c] = f[2];
            lower[cp] = f[13].empty() ? std::u32string(1, cp) : code_points(f[13]);
        });
        for (char32_t c = 0; c < END; ++c)
            if (lower[c].empty()) lower[c] = std::u32string(1, c);
        for_each_line("SpecialCasing.txt", [&](const std::vector<std::string>& f) {
            // Five fields (the last one empty) when the mapping holds without condition.
            if (f.size() == 5 && f[4].empty()) lower[range_of(f[0]).first] = code_points(f[1]);
        });
        auto mark = [](const char* file, const char* property, std::vector<bool>& set) {
            for_each_line(file, [&](const std::vector<std::string>& f) {
                if (f.size() < 2 || f[1] != property) return;
                const auto [first, last] = range_of(f[0]);
                for (char32_t c = first; c <= last; ++c) set[c] = true;
            });
        };
        mark("DerivedCoreProperties.txt", "Alphabetic", alphabetic);
        mark("PropList.txt", "White_Space", white_space);
    }
};

// The Windows program links ICU without its data archive: every character
// property and lower-case mapping the program asks ICU for must still be
// the database's, for every code point.
TEST(Unicode, EveryCodePointAsTheCharacterDatabaseHasIt) {
    CharacterDatabase db;
    db.read();
    if (HasFatalFailure()) return;
    ASSERT_EQ(db.version.substr(0, db.version.rfind('.')), U_UNICODE_VERSION);
    size_t wrong = 0;
    for (char32_t c = 0; c < CharacterDatabase::END && wrong < 20; ++c) {
        const std::string& gc = db.category[c];
        const bool letter_or_digit =
            c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : db.alphabetic[c] || gc == "Nd" || gc == "Nl" || gc == "No";
        if (is_letter_or_digit(c) != letter_or_digit) {
            ADD_FAILURE() << std::hex << static_cast<uint32_t>(c) << " is_letter_or_digit";
            ++wrong;
        }
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no text holds a surrogate
        const std::string text = encode_utf8(std::u32string(1, c));
        if (trim_unicode_white_space(text).empty() != db.white_space[c]) {
            ADD_FAILURE() << std::hex << static_cast<uint32_t>(c) << " white space";
            ++wrong;
        }
        if (unicode_lower(text) != encode_utf8(db.lower[c])) {
            ADD_FAILURE() << std::hex << static_cast<uint32_t>(c) << " lower case";
            ++wrong;
        }
    }
}

TEST(Unicode, DecodingNeverStepsOutsideTheText) {
    struct Case {
        std::string bytes;
        std::u32string cps;
    };
    const std::vector<Case> cases = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"aé€\U0001F600"},
        {"\xF0\x9F\x98", U"\uFFFD\uFFFD\uFFFD"},          // cut short
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                    // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},          // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80x", U"\uFFFDx"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.cps);
    EXPECT_EQ(encode_utf8(U"aé€\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Timestamps, KeepTheInstantAcrossUnixMilliseconds) {
    const Timestamp t = Timestamp::from_unix_ms(1700000000123);
    EXPECT_EQ(t.unix_ms(), 1700000000123);
    EXPECT_EQ(Timestamp::from_unix_ms(-1).unix_ms(), -1);
}
