// Bytes as text: Base64, hexadecimal and percent escapes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wombly {

// Standard Base64: the alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);
// Standard Base64 with padding; nullopt for anything else (stray padding
// bits included), so what it accepts encodes back to the same text.
std::optional<std::string> base64_decode(std::string_view text);

// Two lower-case hexadecimal digits a byte.
std::string hex_encode(std::span<const uint8_t> bytes);
// 0 to 15 for 0-9, a-f and A-F; -1 for any other byte.
int hex_digit_value(char c);

// Appends "%" and the byte's two upper-case hexadecimal digits.
void append_percent_escape(std::string& out, unsigned char byte);

}  // namespace wombly
