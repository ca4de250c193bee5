/*
 * Text helpers over UTF-8 byte strings: ASCII trimming and case folding, decoding and encoding of
 * code points, validity checks and counting, and Unicode classification, lower-casing and
 * white-space trimming backed by ICU. Every decoding goes through the one local decoder. That
 * decoder turns any ill-formed byte into INVALID_UTF8_CHAR with a length of one, so loops always
 * advance. Checks that only need ASCII skip ICU and decoding. The trimming functions return views
 * into their input, so the text must outlive those views.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

namespace wombly {

namespace {

bool is_unicode_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

// The one decoder; inlined where whole texts are checked.
inline Utf8Char decode_char(std::string_view s, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // pos must be inside s; every caller loops only while pos is below the size.
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1};
    size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form of an
    // ASCII character; 0xF5 and above fall to the invalid branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {INVALID_UTF8_CHAR, 1};
    }
    // Fewer than need bytes follow the lead byte, so a truncated character reads as one invalid
    // byte.
    if (s.size() - pos <= need) return {INVALID_UTF8_CHAR, 1};
    for (size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return {INVALID_UTF8_CHAR, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: the bytes E0 80 80 give 0, which is below 0x800. Values above
    // U+10FFFF and UTF-16 surrogates are rejected as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {INVALID_UTF8_CHAR, 1};
    return {cp, static_cast<uint8_t>(need + 1)};
}

}  // namespace

// ---------------------------------------------------------------- ASCII

std::string_view trim_ascii_start(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    // substr(size) keeps an empty view positioned at the end of the text.
    return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

std::string_view trim_ascii_end(std::string_view text, std::string_view blanks) {
    const size_t last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}

std::string_view trim_ascii(std::string_view text, std::string_view blanks) {
    return trim_ascii_end(trim_ascii_start(text, blanks), blanks);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = ascii_lower(ch);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------- UTF-8

Utf8Char decode_utf8_char(std::string_view s, size_t pos) { return decode_char(s, pos); }

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        Utf8Char c = decode_utf8_char(s, pos);
        out.push_back(c.cp);
        // An ill-formed byte is stored as INVALID_UTF8_CHAR and skipped alone, so the output has
        // one entry per character or per bad byte.
        pos += c.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Values out of range and surrogates are written as INVALID_UTF8_CHAR instead.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = INVALID_UTF8_CHAR;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // For example, U+00E9 gives 0xC0 | 0x03 = 0xC3 and then 0x80 | 0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size() * 2);
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII are the common case: eight bytes at a time.
        while (pos + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            // The mask holds the top bit of each of the eight bytes; any set bit means the word
            // has a non-ASCII byte, which the byte-by-byte path below handles.
            if (word & 0x8080808080808080ull) break;
            pos += 8;
        }
        if (pos >= text.size()) break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        // A byte from 0x80 up is one character only when it is ill-formed.
        const Utf8Char c = decode_char(text, pos);
        if (c.length == 1) return false;
        pos += c.length;
    }
    return true;
}

size_t utf8_char_count(std::string_view text) {
    // Counts every byte that is not a continuation byte, so an invalid lead byte counts as one
    // character and a stray continuation byte counts as none.
    const auto starts = std::count_if(text.begin(), text.end(), [](char c) { return !is_utf8_continuation_byte(c); });
    return static_cast<size_t>(starts);
}

size_t utf8_prefix_bytes(std::string_view text, size_t count) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation_byte(text[i])) continue;
        // Returns the byte offset where character number count starts; for a two-byte character
        // followed by "a", count 1 gives 2.
        if (chars == count) return i;
        ++chars;
    }
    // A count at or past the number of characters gives the whole text.
    return text.size();
}

// ---------------------------------------------------------------- Unicode

bool is_letter_or_digit(char32_t cp) {
    // ASCII counts only letters and digits, without an ICU lookup.
    if (cp < 0x80) {
        return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
    }
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII-only text is lowered byte by byte, without a round trip through ICU.
    if (ascii) return ascii_lower(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale lowers without language-specific rules.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool needs_cjk_fonts(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        // A character from U+3000 on starts with a byte of 0xE3 or above;
        // every other byte (ASCII, the start of a lower character, a
        // continuation) is passed over without decoding.
        if (static_cast<unsigned char>(text[pos]) < 0xE3) {
            ++pos;
            continue;
        }
        const Utf8Char c = decode_char(text, pos);
        pos += c.length;
        const char32_t cp = c.cp;
        // Only characters in these code point ranges ask for CJK fonts; other characters from 0xE3
        // on are decoded and passed over.
        if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
            (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF66 && cp <= 0xFF9F)) {
            return true;
        }
    }
    return false;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        // White space is removed one decoded character at a time, so a multi-byte space goes
        // whole.
        const Utf8Char c = decode_utf8_char(text, 0);
        if (!is_unicode_white_space(c.cp)) break;
        text.remove_prefix(c.length);
    }
    return trim_unicode_white_space_end(text);
}

// Steps back from the end one character at a time, and reads each exactly as
// a reading from the front would: a character is at most four bytes, and one
// that does not end at the end of the text is a stray continuation byte
// there, which is not white space.
std::string_view trim_unicode_white_space_end(std::string_view text) {
    while (!text.empty()) {
        size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_utf8_continuation_byte(text[start])) --start;
        const Utf8Char c = decode_utf8_char(text, start);
        // A character that stops short of the end means the last byte is a stray continuation
        // byte, and trimming stops there.
        if (start + c.length != text.size() || !is_unicode_white_space(c.cp)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

}  // namespace wombly
