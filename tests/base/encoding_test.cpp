/*
 * Tests the byte-to-text encodings. Base64 is checked against fixed cases, a list of texts it must
 * refuse, and OpenSSL's EVP_EncodeBlock. Hex writes lower-case digits and reads either case.
 * Percent escapes use two upper-case digits. Base64 decoding gives an empty optional for any text
 * that is not the one padded encoding of some bytes.
 */
#include "base/encoding.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace wombly;

namespace {

// Views the text's bytes as unsigned without copying them, so the span is only good while the
// viewed string lives.
std::span<const uint8_t> span_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

TEST(Base64, EncodesAndDecodesTheStandardAlphabetWithPadding) {
    // Every remainder of the length by 3 appears: one leftover byte gives two '=' pads, two give
    // one and a full group gives none. The last rows reach the '+' and '/' letters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE", 3), "AP/+"},
        {std::string("\xFB\xEF\xBE", 3), "++++"},
        {std::string("\xFF\xFF\xFF", 3), "////"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(span_of(bytes)), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
}

// Only the one text that encodes the bytes is read: so a stored text decodes
// and writes back the same.
TEST(Base64, RefusesAnyOtherText) {
    // Each text breaks the single form: a wrong pad count, leftover bits that are not zero in the
    // last group (Zh==, Zm9=), padding in the middle, white space, URL-safe letters or too many
    // pads.
    for (const char* text : {"Zg=", "Zm9vY", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm9v\n", "Zm 9", "Zm-_",
                             "Zm9v====", "Zg=A"}) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

// The chat handshake's keys were encoded by the TLS library before: every
// length and byte value comes out as it did.
TEST(Base64, MatchesTheTlsLibrarysEncoder) {
    // The fixed seed makes the random bytes, and so any failure, the same on every run.
    std::mt19937 random(36);
    for (size_t length = 0; length <= 70; ++length) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        // EVP_EncodeBlock writes four characters for each started three-byte group plus a closing
        // NUL. Length 4 needs 4*2+1 = 9 bytes, and the resize below keeps only the count it
        // reports.
        std::string expected(4 * ((length + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(),
                                            static_cast<int>(length));
        expected.resize(static_cast<size_t>(written));
        EXPECT_EQ(base64_encode(bytes), expected) << length;
        EXPECT_EQ(base64_decode(expected), std::string(bytes.begin(), bytes.end())) << length;
    }
}

TEST(Hex, LowerCaseDigitsOutAnyCaseIn) {
    EXPECT_EQ(hex_encode(span_of("")), "");
    EXPECT_EQ(hex_encode(span_of(std::string("\x00\x0F\xF0\xFF\x5A", 5))), "000ff0ff5a");
    // A value of -1 marks a non-digit. '/', ':', '@', '`', 'g' and 'G' sit just outside the ranges
    // 0-9, A-F and a-f.
    const std::vector<std::pair<char, int>> digits = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                                      {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                                      {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}};
    for (const auto& [c, value] : digits) EXPECT_EQ(hex_digit_value(c), value) << c;
}

TEST(PercentEscape, TwoUpperCaseDigits) {
    const std::vector<std::pair<unsigned char, std::string>> cases = {
        {0x00, "%00"}, {' ', "%20"}, {'/', "%2F"}, {0xAB, "%AB"}, {0xFF, "%FF"}};
    for (const auto& [byte, text] : cases) {
        // The escape is appended, so the leading "x" must still be there afterwards.
        std::string out = "x";
        append_percent_escape(out, byte);
        EXPECT_EQ(out, "x" + text);
    }
}
