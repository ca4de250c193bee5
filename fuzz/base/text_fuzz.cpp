// Chat lines, headers and names arrive as any bytes: the text helpers must
// read them as one forward reading of the text does, whatever the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unicode/uchar.h>

#include "base/text.hpp"

namespace {

// Character by character from the front: where the first and after the last
// character that is not white space stand.
std::string_view reference_unicode_trim(std::string_view text, bool start_too) {
    size_t first = text.size(), end = 0;
    for (size_t pos = 0; pos < text.size();) {
        const wombly::Utf8Char c = wombly::decode_utf8_char(text, pos);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c.cp))) {
            if (first == text.size()) first = pos;
            end = pos + c.length;
        }
        pos += c.length;
    }
    if (!start_too) return text.substr(0, end);
    if (first == text.size()) return text.substr(text.size());
    return text.substr(first, end - first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wombly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (trim_unicode_white_space(text) != reference_unicode_trim(text, true)) std::abort();
    if (trim_unicode_white_space_end(text) != reference_unicode_trim(text, false)) std::abort();

    const std::string_view ascii = trim_ascii(text);
    if (!ascii.empty() && (is_ascii_white_space(ascii.front()) || is_ascii_white_space(ascii.back()))) std::abort();
    if (ascii.data() < text.data() || ascii.data() + ascii.size() > text.data() + text.size()) std::abort();

    // Well-formed text is exactly the text that decodes and encodes back to itself.
    if (is_valid_utf8(text) != (encode_utf8(decode_utf8(text)) == text)) std::abort();

    const size_t chars = utf8_char_count(text);
    for (size_t k : {size_t{0}, size_t{1}, chars / 2, chars, chars + 1}) {
        const size_t cut = utf8_prefix_bytes(text, k);
        if (cut > text.size() || utf8_char_count(text.substr(0, cut)) != std::min(k, chars)) std::abort();
        if (cut < text.size() && is_utf8_continuation_byte(text[cut])) std::abort();
    }

    if (!equals_ignoring_ascii_case(text, ascii_lower(text))) std::abort();
    (void)unicode_lower(text);
    return 0;
}
