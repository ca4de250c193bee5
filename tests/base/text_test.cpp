#include "base/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace wombly;

namespace {

std::string shown(std::string_view text) { return testing::PrintToString(std::string(text)); }

}  // namespace

// One table for the three trims: the ASCII one with the C locale's white
// space, and the Unicode one at both ends and at the end only. Broken UTF-8
// reads as elsewhere: a byte that starts no character is one of its own and
// not white space.
TEST(Trim, CutsWhiteSpaceAsEachKindCountsIt) {
    struct Case {
        std::string text, ascii, unicode, unicode_end;
    };
    const std::vector<Case> cases = {
        {"", "", "", ""},
        {"plain", "plain", "plain", "plain"},
        {"  a b \t\r\n", "a b", "a b", "  a b"},
        {"\v\fa\v\f", "a", "a", "\v\fa"},
        {" \t\r\n\v\f", "", "", ""},
        {"\t a b \xC2\xA0\n", "a b \xC2\xA0", "a b", "\t a b"},                     // U+00A0 no-break space
        {" \xE3\x80\x80 ", "\xE3\x80\x80", "", ""},                                  // U+3000 ideographic space
        {"\xC2\x85x\xE2\x80\xA8", "\xC2\x85x\xE2\x80\xA8", "x", "\xC2\x85x"},        // U+0085, U+2028
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
         "\xE2\x80\x8Bx\xE2\x80\x8B"},                                               // U+200B is not white space
        {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xC2\xA0\x80", "a\xC2\xA0\x80", "a\xC2\xA0\x80", "a\xC2\xA0\x80"},        // stray byte after a blank
        {"a \xE3\x80", "a \xE3\x80", "a \xE3\x80", "a \xE3\x80"},                    // cut short at the end
        {"\x80 ", "\x80", "\x80", "\x80"},
        {" \x80\x80\x80\x80 ", "\x80\x80\x80\x80", "\x80\x80\x80\x80", " \x80\x80\x80\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_ascii(c.text), c.ascii) << shown(c.text);
        EXPECT_EQ(trim_unicode_white_space(c.text), c.unicode) << shown(c.text);
        EXPECT_EQ(trim_unicode_white_space_end(c.text), c.unicode_end) << shown(c.text);
    }
}

// Protocol heads count other bytes as blank, and at one end only.
TEST(Trim, AsciiTrimsTakeTheBlanksTheCallerNames) {
    struct Case {
        std::string text, blanks, start, end, both;
    };
    const std::vector<Case> cases = {
        {" \tv a\r\n", " \t", "v a\r\n", " \tv a\r\n", "v a\r\n"},
        {" \tv a\r\n", " \t\r\n", "v a\r\n", " \tv a", "v a"},
        {"\r\nv\f", " \t\r\n", "v\f", "\r\nv\f", "v\f"},
        {" \t ", " \t", "", "", ""},
        {"xyx", "x", "yx", "xy", "y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_ascii_start(c.text, c.blanks), c.start) << shown(c.text);
        EXPECT_EQ(trim_ascii_end(c.text, c.blanks), c.end) << shown(c.text);
        EXPECT_EQ(trim_ascii(c.text, c.blanks), c.both) << shown(c.text);
    }
    for (char c = 1; c < 127; ++c)
        EXPECT_EQ(is_ascii_white_space(c), ASCII_WHITE_SPACE.find(c) != std::string_view::npos) << int(c);
}

// A prefix of k characters holds exactly min(k, all) of them, however the
// text is cut, and ends where a character starts.
TEST(Utf8, CountsAndCutsByCharacters) {
    struct Case {
        std::string text;
        size_t chars;
        std::string first_two;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"a", 1, "a"},
        {"abc", 3, "ab"},
        {"a\xC3\xA9\xF0\x9F\x98\x80", 3, "a\xC3\xA9"},
        {"\xE6\xBC\xA2\xE5\xAD\x97x", 3, "\xE6\xBC\xA2\xE5\xAD\x97"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80z", 3, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"\x80\x80" "ab", 2, "\x80\x80" "ab"},  // stray continuation bytes count as no character
        {"a\xE3\x80" "b", 3, "a\xE3\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_char_count(c.text), c.chars) << shown(c.text);
        EXPECT_EQ(c.text.substr(0, utf8_prefix_bytes(c.text, 2)), c.first_two) << shown(c.text);
        for (size_t k = 0; k <= c.chars + 1; ++k) {
            const size_t cut = utf8_prefix_bytes(c.text, k);
            EXPECT_EQ(utf8_char_count(std::string_view(c.text).substr(0, cut)), std::min(k, c.chars)) << shown(c.text);
            if (cut < c.text.size()) {
                EXPECT_FALSE(is_utf8_continuation_byte(c.text[cut])) << shown(c.text);
            }
        }
    }
}

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedText) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii text that is longer than eight bytes", true},
        {std::string("a\0b", 3), true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
        {"\xE3\x81\x82\xF0\x9F\x98\x80 kana and emoji", true},
        {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
        {"\xED\x9F\xBF", true},                          // U+D7FF
        {"\xEF\xBF\xBD", true},                          // U+FFFD itself
        {"abcdefgh\x80", false},                         // stray continuation after an ASCII run
        {"\xC0\xAF", false},                             // overlong "/"
        {"\xE0\x80\xAF", false},                         // overlong, 3 bytes
        {"\xF0\x80\x80\xAF", false},                     // overlong, 4 bytes
        {"\xED\xA0\x80", false},                         // surrogate U+D800
        {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3", false},                                 // cut short at the end
        {"abc\xE2\x82", false},
        {"\xE3\x81", false},
        {"\xC3\x28", false},                             // bad continuation
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << shown(text);
}

// The CJK ranges at both edges of each, and broken UTF-8 around them: only a
// well-formed character inside a range counts, wherever the scan meets it.
TEST(Unicode, CjkFontsAreNeededForKanaIdeographsAndHangulOnly) {
    const std::vector<std::pair<char32_t, char32_t>> ranges = {
        {0x3040, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0xFF66, 0xFF9F},
    };
    const auto text_of = [](char32_t cp) {
        std::string text = "a ";
        append_utf8(text, cp);
        return text;
    };
    for (const auto& [first, last] : ranges) {
        EXPECT_TRUE(needs_cjk_fonts(text_of(first))) << shown(text_of(first));
        EXPECT_TRUE(needs_cjk_fonts(text_of(last))) << shown(text_of(last));
        EXPECT_FALSE(needs_cjk_fonts(text_of(first - 1))) << shown(text_of(first - 1));
        EXPECT_FALSE(needs_cjk_fonts(text_of(last + 1))) << shown(text_of(last + 1));
    }
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"plain latin, \xC3\xA9 and \xF0\x9F\x98\x80", false},
        {"\xE3\x81", false},                  // U+3042 cut short
        {"\xE3\x81x\x82", false},              // its bytes parted
        {"\xF0\x83\x81\x82", false},          // U+3042 overlong
        {"\xC3\xE3\x81\x82", true},           // a lead byte without its continuation, then U+3042
        {"\xF0\xE3\x81\x82", true},
        {"\x81\x82\xE3\x81\x82", true},      // stray continuations first
        {"\xE3\xE3\x81\x82", true},           // a broken start of a CJK character, then a whole one
    };
    for (const auto& [text, needed] : cases) EXPECT_EQ(needs_cjk_fonts(text), needed) << shown(text);
}

TEST(Case, OnlyAsciiLettersFold) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"Upgrade", "upgrade", true},
        {"WebSocket", "WEBSOCKET", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"[@", "{`", false},                  // one case bit apart, but not letters
        {"\xC3\x84", "\xC3\xA4", false},      // Ä and ä: only ASCII folds
    };
    for (const Case& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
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

