// Emoji segmentation: cutting one word into text and emoji image spans.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"

namespace wombly {

bool is_emoji_symbol(char32_t cp);

// Appends the spans of one word (no spaces inside) that starts at byte
// `offset` of its line's text to `out`.
void split_emoji(std::string_view word, size_t offset, std::vector<MessageSpan>& out);

// Image base for emoji, ending in "/": the Twemoji 72x72 PNG folder on its
// public host, or the whole base given in "WOMBLY_EMOJI_URL" when set.
std::string emoji_base_url();
// Image file name (without base) of an emoji sequence, e.g. "1f600.png".
std::string emoji_image_name(std::u32string_view sequence);

}  // namespace wombly
