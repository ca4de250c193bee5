// A stored token and a release signature are Base64 read from files and the
// network: any text is read or refused cleanly, what is read is the one text
// of its bytes, and any bytes encode to text that reads back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wombly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::span<const uint8_t> bytes(data, size);

    if (const std::optional<std::string> decoded = base64_decode(text)) {
        const auto* raw = reinterpret_cast<const uint8_t*>(decoded->data());
        if (base64_encode(std::span(raw, decoded->size())) != text) std::abort();
    }
    const std::string encoded = base64_encode(bytes);
    if (encoded.size() != (size + 2) / 3 * 4 || base64_decode(encoded) != std::string(text)) std::abort();

    const std::string hex = hex_encode(bytes);
    for (size_t i = 0; i < size; ++i) {
        if (hex_digit_value(hex[2 * i]) * 16 + hex_digit_value(hex[2 * i + 1]) != data[i]) std::abort();
    }
    return 0;
}
