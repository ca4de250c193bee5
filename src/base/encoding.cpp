/*
 * Converts bytes to and from Base64 and lower-case hex, reads single hex digits and appends
 * percent escapes. Base64 encoding packs three bytes into a 24-bit number and emits it as four
 * 6-bit letters. Decoding reverses this and rejects any text that encoding could not have
 * produced.
 */
#include "base/encoding.hpp"

namespace wombly {

namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of BASE64_ALPHABET; -1 for any other character, "=" included.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Only whole groups of three are handled here; i stops at the first leftover byte, if there is
    // one.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(BASE64_ALPHABET[(n >> shift) & 63]);
    }
    // One leftover byte yields two letters, 12 bits of which the low 4 are zero, then "=="; two
    // leftover bytes yield three letters and one "=".
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint32_t{bytes[i]} << 16;
        out += {BASE64_ALPHABET[(n >> 18) & 63], BASE64_ALPHABET[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += {BASE64_ALPHABET[(n >> 18) & 63], BASE64_ALPHABET[(n >> 12) & 63], BASE64_ALPHABET[(n >> 6) & 63], '='};
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Input that is unpadded or truncated is rejected by its length alone.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is recognised only in the last group; an "=" anywhere else fails base64_value.
        const size_t pad = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            int d = 0;
            // Padded positions contribute zero bits, so n keeps the same shape as in a full group.
            if (k < 4 - pad) {
                d = base64_value(text[i + k]);
                if (d < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<uint32_t>(d);
        }
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
        // The letter before the padding can carry bits that no output byte keeps; they must be
        // zero, so each byte string has exactly one accepted text.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    }
    return out;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0F]);
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_percent_escape(std::string& out, unsigned char byte) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 0x0F]);
}

}  // namespace wombly
