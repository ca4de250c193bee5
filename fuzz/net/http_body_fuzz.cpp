// Response bodies from outside services: the UTF-8 check must agree with a
// plain decoder, and the JSON reader must turn any input into a value or an
// error text, never a crash or an escaped exception. The same bytes as a
// Retry-After value give no wait or one that is not negative.
#include "net/http.hpp"

#include "base/text.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Straightforward reference: decode one scalar value at a time.
bool reference_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        static const std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (wombly::is_valid_utf8(text) != reference_utf8(text)) std::abort();
    auto parsed = wombly::parse_json_text(text);
    if (const auto* error = std::get_if<std::string>(&parsed); error && (error->empty() || error->starts_with("[json."))) {
        std::abort();
    }
    (void)wombly::url_encode(text);
    const auto wait = wombly::parse_retry_after(text, std::chrono::system_clock::from_time_t(1'700'000'000));
    if (wait && wait->count() < 0) std::abort();
    return 0;
}
