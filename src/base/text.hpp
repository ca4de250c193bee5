// Text helpers every module shares: white space at the ends of a text, UTF-8
// decoding, counting and cutting by characters, and case.
//
// Text from outside may hold broken UTF-8. Every helper here reads it the same
// way: a byte that does not start a well-formed sequence is one character of
// its own (U+FFFD), so byte offsets always stay within the original text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wombly {

// ---- ASCII

// The C locale's white space: space, tab, line feed, vertical tab, form feed
// and carriage return.
inline constexpr std::string_view ASCII_WHITE_SPACE = " \t\n\v\f\r";
constexpr bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without the bytes of `blanks` at either end (at the start, at the end).
std::string_view trim_ascii(std::string_view text, std::string_view blanks = ASCII_WHITE_SPACE);
std::string_view trim_ascii_start(std::string_view text, std::string_view blanks = ASCII_WHITE_SPACE);
std::string_view trim_ascii_end(std::string_view text, std::string_view blanks = ASCII_WHITE_SPACE);

// Lower-cases A-Z only; every other byte stays.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// ---- UTF-8

inline constexpr char32_t INVALID_UTF8_CHAR = 0xFFFD;
struct Utf8Char {
    char32_t cp;
    uint8_t length;  // bytes taken from the text, 1 to 4
};

// The second to fourth bytes of a character.
constexpr bool is_utf8_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Decodes the character starting at byte `pos` (< s.size()).
Utf8Char decode_utf8_char(std::string_view s, size_t pos);
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view cps);
// A surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Characters of UTF-8 text: its bytes that are not continuation bytes.
size_t utf8_char_count(std::string_view text);
// Bytes of the first `count` characters, counted as utf8_char_count counts
// them: up to the start of the next one, or the whole text when it has no more.
size_t utf8_prefix_bytes(std::string_view text, size_t count);

// ---- Unicode

// Letter or digit of any script (Unicode alphabetic, or a number character).
bool is_letter_or_digit(char32_t cp);
// Full Unicode lower-casing (not locale-specific).
std::string unicode_lower(std::string_view text);
// True when the text holds a character that only the CJK fonts draw: kana,
// CJK ideographs, Hangul syllables or half-width katakana.
bool needs_cjk_fonts(std::string_view text);
// `text` without the Unicode white space (ICU's White_Space) at either end,
// or at its end only.
std::string_view trim_unicode_white_space(std::string_view text);
std::string_view trim_unicode_white_space_end(std::string_view text);

}  // namespace wombly
