/*
 * Cuts one word of chat text into plain text segments and emoji image spans, with a NoSpace span
 * between neighbouring pieces. split_emoji first scans cheaply for any candidate code point, then
 * decodes the word into code points alongside their byte offsets and asks emoji_sequence_end at
 * each position whether a flag, keycap or pictograph sequence starts there. Each sequence becomes
 * an Emote whose image URL joins the base from emoji_base_url with the file name that
 * emoji_image_name builds from its code points.
 */
#include "emoji.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace wombly {

namespace {

constexpr std::string_view EMOJI_IMAGE_BASE = "https://cdn.jsdelivr.net/gh/jdecked/twemoji@latest/assets/72x72/";

constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;
constexpr char32_t VARIATION_SELECTOR_15 = 0xFE0E;
constexpr char32_t VARIATION_SELECTOR_16 = 0xFE0F;
constexpr char32_t COMBINING_KEYCAP = 0x20E3;

bool in(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

bool is_pictographic_block(char32_t cp) { return in(cp, 0x1F000, 0x1FAFF); }
bool is_regional_indicator(char32_t cp) { return in(cp, 0x1F1E6, 0x1F1FF); }
bool is_keycap_base(char32_t cp) { return cp == U'#' || cp == U'*' || in(cp, U'0', U'9'); }

// Symbols of the set that are drawn as emoji even without U+FE0F.
bool is_emoji_default_symbol(char32_t cp) {
    switch (cp) {
        case 0x231A: case 0x231B: case 0x23F0: case 0x23F3: case 0x25FD: case 0x25FE:
        case 0x2614: case 0x2615: case 0x267F: case 0x2693: case 0x26A1: case 0x26AA:
        case 0x26AB: case 0x26BD: case 0x26BE: case 0x26C4: case 0x26C5: case 0x26CE:
        case 0x26D4: case 0x26EA: case 0x26F2: case 0x26F3: case 0x26F5: case 0x26FA:
        case 0x26FD: case 0x2705: case 0x270A: case 0x270B: case 0x2728: case 0x274C:
        case 0x274E: case 0x2757: case 0x27B0: case 0x27BF: case 0x2B1B: case 0x2B1C:
        case 0x2B50: case 0x2B55:
            return true;
        default:
            return in(cp, 0x23E9, 0x23EC) || in(cp, 0x2648, 0x2653) || in(cp, 0x2753, 0x2755) ||
                   in(cp, 0x2795, 0x2797);
    }
}

bool is_skin_tone(char32_t cp) { return in(cp, 0x1F3FB, 0x1F3FF); }

// Characters that may continue an emoji sequence on their own.
bool is_sequence_modifier(char32_t cp) {
    return cp == VARIATION_SELECTOR_15 || cp == VARIATION_SELECTOR_16 || cp == COMBINING_KEYCAP ||
           is_skin_tone(cp) || in(cp, 0xE0020, 0xE007F);
}

// A cheap filter for has_emoji_candidate: a keycap's base is ASCII, so in such a word the
// combining keycap is what marks it.
bool is_candidate(char32_t cp) {
    return cp >= 0x1F000 || cp == COMBINING_KEYCAP || is_emoji_symbol(cp);
}

// Builds a fresh Emote for every sequence; its name keeps the word's own bytes, and the base URL
// is looked up again on each call.
EmotePtr emoji_emote(std::string_view characters, std::u32string_view sequence) {
    Emote e;
    e.name = std::string(characters);
    e.url = make_shared_text(emoji_base_url() + emoji_image_name(sequence));
    e.provider = EmoteProvider::Emoji;
    e.scale = 1.0f;
    e.zero_width = false;
    return shared_emote(std::move(e));
}

}  // namespace

bool is_emoji_symbol(char32_t cp) {
    switch (cp) {
        case 0x00A9: case 0x00AE: case 0x203C: case 0x2049: case 0x2122: case 0x2139:
        case 0x21A9: case 0x21AA: case 0x24C2: case 0x2934: case 0x2935: case 0x2B1B:
        case 0x2B1C: case 0x2B50: case 0x2B55: case 0x3030: case 0x303D: case 0x3297:
        case 0x3299:
            return true;
        default:
            return in(cp, 0x2194, 0x2199) || in(cp, 0x2300, 0x23FF) || in(cp, 0x25AA, 0x25FE) ||
                   in(cp, 0x2600, 0x27BF) || in(cp, 0x2B05, 0x2B07);
    }
}

std::string emoji_base_url() {
    std::string base = platform::service_url("WOMBLY_EMOJI_URL", EMOJI_IMAGE_BASE);
    // Adds the trailing slash so a base given without one still joins with the image name.
    if (base.back() != '/') base.push_back('/');
    return base;
}

std::string emoji_image_name(std::u32string_view sequence) {
    // Variation selector 16 is dropped from plain sequences but kept in joined ones: U+0023 U+FE0F
    // U+20E3 gives "23-20e3.png", while a sequence holding U+200D keeps every code point.
    const bool keep_all = sequence.find(ZERO_WIDTH_JOINER) != std::u32string_view::npos;
    std::string name;
    for (char32_t cp : sequence) {
        if (!keep_all && cp == VARIATION_SELECTOR_16) continue;
        char hex[12];
        // Lower-case hex without padding, joined by hyphens: U+1F44D then U+1F3FD gives
        // "1f44d-1f3fd".
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(cp));
        if (!name.empty()) name.push_back('-');
        name += hex;
    }
    name += ".png";
    return name;
}

namespace {

// Most words are plain ASCII: every candidate character lies above U+007F.
bool has_emoji_candidate(std::string_view word) {
    for (size_t pos = 0; pos < word.size();) {
        if (static_cast<unsigned char>(word[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Char c = decode_utf8_char(word, pos);
        if (is_candidate(c.cp)) return true;
        pos += c.length;
    }
    return false;
}

// The end of the emoji sequence that starts at `j`, or 0 when none does: a
// flag (two regional indicators), a keycap, or a pictograph with its
// modifiers and the pictographs joined to it.
size_t emoji_sequence_end(std::u32string_view s, size_t j) {
    const size_t n = s.size();
    const char32_t d = s[j];
    const bool has_next = j + 1 < n;
    const char32_t next = has_next ? s[j + 1] : 0;
    // A lone regional indicator starts nothing and stays in the text segment.
    if (is_regional_indicator(d)) return has_next && is_regional_indicator(next) ? j + 2 : 0;
    if (is_keycap_base(d)) {
        if (has_next && next == COMBINING_KEYCAP) return j + 2;
        // The keycap may carry variation selector 16 between its base and U+20E3, which makes a
        // three-code-point sequence.
        if (has_next && next == VARIATION_SELECTOR_16 && j + 2 < n && s[j + 2] == COMBINING_KEYCAP) return j + 3;
        return 0;
    }
    bool starts = false;
    if (is_pictographic_block(d) || is_emoji_default_symbol(d)) {
        // Variation selector 15 right after a pictograph asks for text presentation, so that
        // character stays text.
        starts = !(has_next && next == VARIATION_SELECTOR_15);
    } else if (is_emoji_symbol(d)) {
        // A skin tone right after the symbol makes it an emoji as well
        // (victory hand, writing hand, person with ball, ...).
        starts = has_next && (next == VARIATION_SELECTOR_16 || is_skin_tone(next));
    }
    if (!starts) return 0;
    // Modifiers are taken one at a time; a joiner is taken only together with the pictograph or
    // symbol after it, so a trailing joiner stays outside the sequence.
    size_t k = j + 1;
    while (k < n) {
        if (is_sequence_modifier(s[k])) {
            k += 1;
        } else if (s[k] == ZERO_WIDTH_JOINER && k + 1 < n &&
                   (is_pictographic_block(s[k + 1]) || is_emoji_symbol(s[k + 1]))) {
            k += 2;
        } else {
            break;
        }
    }
    return k;
}

}  // namespace

void split_emoji(std::string_view word, size_t offset_in_text, std::vector<MessageSpan>& out) {
    if (!has_emoji_candidate(word)) {
        push_word_segment(word, offset_in_text, out);
        return;
    }

    // Code points with their byte offsets, so segments are cut from the word's
    // own bytes (a malformed byte stays as it was).
    std::u32string s;
    std::vector<size_t> offset;
    s.reserve(word.size());
    offset.reserve(word.size() + 1);
    for (size_t pos = 0; pos < word.size();) {
        const Utf8Char c = decode_utf8_char(word, pos);
        s.push_back(c.cp);
        offset.push_back(pos);
        pos += c.length;
    }
    const size_t n = s.size();
    offset.push_back(word.size());
    // `offset` has one more entry than `s`, the word's length, so bytes(from, n) reaches the
    // word's end.
    const auto bytes = [&](size_t from, size_t to) { return word.substr(offset[from], offset[to] - offset[from]); };
    const auto segment = [&](size_t from, size_t to) { push_word_segment(bytes(from, to), offset_in_text + offset[from], out); };

    // `done` is the first code point not yet emitted; `first` stays true until something is pushed
    // for this word, so no NoSpace leads it.
    size_t done = 0;
    bool first = true;
    size_t j = 0;
    while (j < n) {
        const size_t end = emoji_sequence_end(s, j);
        if (end == 0) {
            ++j;
            continue;
        }
        // Trace for "hi", U+1F600, "yo": at j 2 the text "hi" goes out, then NoSpace and the
        // emote; after the loop come NoSpace and "yo". Two emoji in a row get only a NoSpace
        // between them.
        if (done < j) {
            if (!first) out.push_back(MessageSpan{MessageSpan::NoSpace{}});
            segment(done, j);
            out.push_back(MessageSpan{MessageSpan::NoSpace{}});
        } else if (!first) {
            out.push_back(MessageSpan{MessageSpan::NoSpace{}});
        }
        out.push_back(MessageSpan{MessageSpan::Emote{emoji_emote(bytes(j, end), std::u32string_view(s).substr(j, end - j))}});
        first = false;
        done = end;
        j = end;
    }
    // The rest after the last sequence; when no sequence was found at all, the whole word becomes
    // one segment.
    if (done < n) {
        if (!first) out.push_back(MessageSpan{MessageSpan::NoSpace{}});
        segment(done, n);
    }
}

}  // namespace wombly
