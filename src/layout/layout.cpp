/*
 * Loads chat lines into positioned items. Per row, `MessageRow::layout` first looks again at
 * images still waiting for their size, then rebuilds items when the layout generation changed or
 * the items were dropped, and re-wraps only when the width moved. `build_items` turns a message
 * into items in a fixed order: context lines, then author parts, then the spans. `pack_galleys`
 * then moves their text runs into one shared block. `wrap_items` places them greedily into rows
 * and returns the row's height. The helpers at the end compute readable name colours, local time
 * text and straight-alpha colours.
 */
#include "layout/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/text.hpp"
#include "images/cache.hpp"

namespace wombly {

namespace {

// Fixed colours for timestamps and reply lines, highlight labels, and badge text and paid labels.
constexpr Rgba GREY_TEXT{0x8C, 0x8C, 0x8C, 255};
constexpr Rgba LABEL_COLOR{0xB8, 0xB8, 0xB8, 255};
constexpr Rgba WHITE{255, 255, 255, 255};

// Limits in UTF-8 characters: how much of a replied-to body is shown, the longest word kept whole,
// and the size of the pieces a longer word is cut into.
constexpr size_t REPLY_BODY_CHARS = 90;
constexpr size_t LONG_WORD_CHARS = 40;
constexpr size_t WORD_CHUNK_CHARS = 30;

// Halves away from zero, as std::round does.
float round_points(float v) { return std::round(v); }

// Fonts and metrics for one layout key. row_height and space_width are measured from the body font
// and drive wrapping and the emote and badge sizes.
struct LayoutFonts {
    TextFont body, small, badge, name;
    float row_height = 0.0f;
    float space_width = 0.0f;
};

// Each role font follows key.font_size. The name font is the bold role only when bold_usernames is
// set, else the body font.
LayoutFonts fonts_for(const TextMeasurer& gui, const LayoutKey& key) {
    LayoutFonts f;
    f.body = role_font(FontRole::Body, key.font_size);
    f.small = role_font(FontRole::Small, key.font_size);
    f.badge = role_font(FontRole::Badge, key.font_size);
    f.name = key.bold_usernames ? role_font(FontRole::Bold, key.font_size) : f.body;
    f.row_height = gui.row_height(f.body);
    f.space_width = gui.space_width(f.body);
    return f;
}

// Measures the text once, when the run is made; wrap_size and wrap_items later read only the
// stored size.
GalleyPtr make_galley(const TextMeasurer& gui, std::string text, TextFont font, Rgba color) {
    auto g = std::make_shared<Galley>();
    g->size = gui.measure(font, text);
    g->text = std::move(text);
    g->font = font;
    g->color = color;
    return g;
}

LineItem text_item(const TextMeasurer& gui, std::string text, TextFont font, Rgba color) {
    LineItem item;
    item.content = LineItem::Text{make_galley(gui, std::move(text), font, color)};
    return item;
}

std::shared_ptr<const std::string> shared_string(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

// Appends a span's text item, cut into chunks when the word is long.
void push_word_item(std::vector<LineItem>& out, const TextMeasurer& gui, const LayoutFonts& fonts,
                    std::string_view text, TextFont font, Rgba color, ItemAction action,
                    std::shared_ptr<const std::string> hover, bool space_before) {
    // A word of up to 40 characters stays one item. A longer one, say 75 characters, becomes
    // pieces of 30, 30 and 15.
    if (utf8_char_count(text) <= LONG_WORD_CHARS) {
        LineItem item = text_item(gui, std::string(text), font, color);
        item.action = std::move(action);
        item.hover_text = std::move(hover);
        item.space_before = space_before;
        out.push_back(std::move(item));
        return;
    }
    bool first = true;
    while (!text.empty()) {
        // Each cut falls on a character boundary, so a multi-byte character is never split between
        // pieces.
        size_t cut = utf8_prefix_bytes(text, WORD_CHUNK_CHARS);
        // Pieces are measured in the body font whatever `font` is, and they carry the action but
        // no hover text.
        LineItem chunk = text_item(gui, std::string(text.substr(0, cut)), fonts.body, color);
        chunk.action = action;
        // Only the first piece keeps the span's leading space, so the pieces of one word sit
        // flush.
        chunk.space_before = first ? space_before : false;
        out.push_back(std::move(chunk));
        text.remove_prefix(cut);
        first = false;
    }
}

Rgba maybe_readable(Rgba c, const LayoutKey& key) { return key.readable_colors ? readable_name_color(c) : c; }

// Scales both sides by the same factor, so the aspect ratio holds. With lim 30, a 40x60 image
// becomes 20x30, and an image 30 or less tall is unchanged.
ItemSize compact_cap(ItemSize size, float lim) {
    if (size.height > lim && size.height > 0.0f) {
        float f = lim / size.height;
        size.width *= f;
        size.height *= f;
    }
    return size;
}

// Divides the pixel size by the emote's scale, so a 112x112 image at scale 4 takes 28x28 points. A
// scale of zero or less counts as 1.
ItemSize image_size_of(const LoadedImage& image, float scale) {
    float s = scale > 0.0f ? scale : 1.0f;
    return {image.size.width / s, image.size.height / s};
}

// The lines above a chat line: the line it replies to, and its label
// (a highlight's reason), word by word.
void push_context_items(std::vector<LineItem>& items, const ChatMessage& m, const TextMeasurer& gui,
                        const LayoutFonts& fonts) {
    bool has_reply = false;
    if (const auto reply = m.reply()) {
        const auto& [parent_name, parent_body] = *reply;
        // Keeps at most 90 characters of the parent body. A 120-character body shows its first 90
        // and then "...".
        size_t cut = utf8_prefix_bytes(parent_body, REPLY_BODY_CHARS);
        std::string text = "Replying to @";
        text.append(parent_name);
        text.append(": ");
        text.append(parent_body.substr(0, cut));
        if (cut < parent_body.size()) text += "...";
        items.push_back(text_item(gui, std::move(text), fonts.small, GREY_TEXT));
        has_reply = true;
    }

    if (const auto label = m.label()) {
        // Paid highlights get white label text; every other label uses the light grey.
        Rgba color = m.highlight.kind == Highlight::Kind::Paid ? WHITE : LABEL_COLOR;
        bool first = true;
        for (std::string_view word : split_words(*label)) {
            LineItem item = text_item(gui, std::string(word), fonts.body, color);
            // The first label word starts a new row only when a reply line is above it. Without a
            // reply, the label starts the item list.
            if (first && has_reply) item.break_before = true;
            first = false;
            items.push_back(std::move(item));
        }
    }
}

// What comes before the text: the time, the platform tag, the badges and the name.
void push_author_items(std::vector<LineItem>& items, const ChatMessage& m, const TextMeasurer& gui,
                       const LayoutKey& key, const LayoutFonts& fonts) {
    // System messages get no platform tag; the timestamp, badges and name still follow the key.
    const bool system = m.style == MessageStyle::System;
    if (key.show_timestamps)
        items.push_back(text_item(gui, format_timestamp(m.timestamp, key.timestamp_24h, key.timestamp_seconds),
                                  fonts.small, GREY_TEXT));

    if (key.show_platform_tags && !system) {
        const bool yt = m.source->platform == Platform::YouTube;
        LineItem tag;
        tag.content = LineItem::TextBadge{make_galley(gui, yt ? "YT" : "TW", fonts.badge, WHITE),
                                          yt ? YOUTUBE_TAG_COLOR : TWITCH_TAG_COLOR};
        tag.hover_text = shared_string(yt ? "YouTube: " + m.source->name : "Twitch: #" + m.source->name);
        items.push_back(std::move(tag));
    }

    if (key.show_badges) {
        for (const Badge& badge : m.badges) {
            LineItem item;
            if (badge.image) {
                LineItem::ImageBadge image;
                image.image_url = badge.image;
                // The badge side follows the body row height, rounded, but never drops below 14. A
                // row of 18 gives 17.1, which rounds to 17.
                image.side = std::max(round_points(0.95f * fonts.row_height), 14.0f);
                item.content = std::move(image);
            } else {
                item.content = LineItem::TextBadge{make_galley(gui, badge.text, fonts.badge, WHITE), badge.color};
            }
            item.hover_text = shared_string(badge.title);
            items.push_back(std::move(item));
        }
    }

    if (!m.display_name().empty()) {
        // Action-style lines show the bare name; all others append ":".
        std::string name = m.style == MessageStyle::Action ? m.display_name() : m.display_name() + ":";
        LineItem item = text_item(gui, std::move(name), fonts.name, maybe_readable(m.name_color, key));
        // The Name action makes the name item clickable apart from the text.
        item.action.value = ItemAction::Name{};
        items.push_back(std::move(item));
    }
}

// An emote or emoji image, at its known size or, until the image arrives, a
// placeholder's (then `images_pending`). An image whose size is known (an
// emoji, an emote whose list gives it) needs nothing of the cache to be laid
// out: it is asked for when it is painted, and only a failure already known
// makes it its fallback text here.
LineItem emote_item(const Emote& emote, const TextMeasurer& gui, const LayoutFonts& fonts, Rgba text_color,
                    ImageCache& images, bool space_before, bool& images_pending) {
    LineItem item;
    LineItem::Image& image = item.content.emplace<LineItem::Image>();
    image.zero_width = emote.zero_width;
    image.scale = emote.scale;
    image.image_url = emote.url;
    image.fallback = make_galley(gui, emote.name, fonts.body, text_color);
    item.space_before = space_before;
    const bool emoji = emote.provider == EmoteProvider::Emoji;
    item.hover_text =
        shared_string(emoji ? emote.name : emote.name + "\n" + std::string(provider_text(emote.provider)) + " emote");
    // Emoji are square at 1.1 row heights, for example 20 for a row of 18. Other emotes take the
    // size their list gave. Neither waits for the cache.
    if (emoji || emote.size) {
        const float side = round_points(1.1f * fonts.row_height);
        image.size = emoji ? ItemSize{side, side} : ItemSize{emote.size->first, emote.size->second};
        image.image = images.find(emote.url);
        // A missing URL, or a cache entry already marked Failed, makes the item draw its fallback
        // text.
        image.failed = !emote.url || (image.image && image.image->state == ImageEntry::State::Failed);
    } else {
        image.sized_by_image = true;
        // Without a known size, the cache decides. A ready image gives its scaled size. A failure
        // gives the placeholder square and the fallback text. Anything else is loading, and the
        // row is marked pending so layout looks again.
        const ImageLookup found = images.get(image.image, emote.url);
        if (found.ready() && found.image) {
            image.size = image_size_of(*found.image, image.scale);
        } else if (found.failed()) {
            image.size = {PENDING_IMAGE_SIDE, PENDING_IMAGE_SIDE};
            image.failed = true;
        } else {
            image.size = {PENDING_IMAGE_SIDE, PENDING_IMAGE_SIDE};
            image.loading = true;
            images_pending = true;
        }
    }
    return item;
}

// The text: words, links, mentions and emotes, in the order of the spans.
void push_text_items(std::vector<LineItem>& items, const ChatMessage& m, const std::vector<MessageSpan>& spans,
                     const TextMeasurer& gui, const LayoutKey& key,
                     const LayoutFonts& fonts, ImageCache& images, const UserColors& user_colors,
                     bool& images_pending) {
    const bool system = m.style == MessageStyle::System;
    const Rgba text_color = system ? GREY_TEXT : CHAT_TEXT_COLOR;
    // Every span except NoSpace is preceded by a space. A NoSpace span removes the space only
    // before the next span, because the flag is set back to true after each other span.
    bool space_before = true;
    for (const MessageSpan& span : spans) {
        if (span.get_if<MessageSpan::NoSpace>()) {
            space_before = false;
            continue;
        }
        if (auto* t = span.get_if<MessageSpan::Text>()) {
            push_word_item(items, gui, fonts, m.text_at(t->text), fonts.body, text_color, {}, nullptr, space_before);
        } else if (auto* c = span.get_if<MessageSpan::ColoredText>()) {
            push_word_item(items, gui, fonts, m.text_at(c->text), fonts.body, maybe_readable(c->color, key), {}, nullptr,
                           space_before);
        } else if (auto* l = span.get_if<MessageSpan::Link>()) {
            const std::string_view typed = m.text_at(l->text);
            // A link without a separate URL opens the typed text itself.
            std::string url = l->url ? *l->url : std::string(typed);
            push_word_item(items, gui, fonts, typed, fonts.body, LINK_COLOR, ItemAction{ItemAction::Link{url}},
                           shared_string(url), space_before);
        } else if (auto* mention = span.get_if<MessageSpan::Mention>()) {
            Rgba color = text_color;
            std::string login = mention->login ? *mention->login : std::string();
            // A mentioned login with a known chat colour uses it, made readable if the key asks.
            // Other logins keep the line's text colour.
            if (auto it = user_colors.find(login); it != user_colors.end()) color = maybe_readable(it->second, key);
            push_word_item(items, gui, fonts, m.text_at(mention->text), fonts.name, color,
                           ItemAction{ItemAction::Mention{std::move(login)}}, nullptr, space_before);
        } else if (auto* e = span.get_if<MessageSpan::Emote>()) {
            items.push_back(emote_item(*e->emote, gui, fonts, text_color, images, space_before, images_pending));
        }
        space_before = true;
    }
}

std::vector<LineItem> build_items(const ChatMessage& m, const TextMeasurer& gui, const LayoutKey& key,
                                  const LayoutFonts& fonts, ImageCache& images, const UserColors& user_colors,
                                  bool& images_pending) {
    std::vector<LineItem> items;
    // Cleared here and set only by emote_item, so the flag reports this build alone.
    images_pending = false;
    const std::vector<MessageSpan> spans = m.spans();
    // One item per span and per part before the text, give or take a long
    // word cut in pieces: the list is kept as long as the row is in view,
    // and a list grown by doubling would hold up to twice that.
    const auto label = m.label();
    items.reserve(spans.size() + m.badges.size() + 4 + (label ? split_words(*label).size() : 0));
    push_context_items(items, m, gui, fonts);

    const bool system = m.style == MessageStyle::System;
    // A non-system message with no display name keeps only its context lines. System messages go
    // on without a name.
    if (m.display_name().empty() && !system) return items;
    const size_t line_start = items.size();
    push_author_items(items, m, gui, key, fonts);
    push_text_items(items, m, spans, gui, key, fonts, images, user_colors, images_pending);
    // The chat line itself starts on a row of its own below the context lines.
    if (line_start > 0 && line_start < items.size()) items[line_start].break_before = true;

    if (key.compact_emotes) {
        // Caps image heights at 1.5 row heights, rounded. A row of 20 gives a cap of 30.
        const float lim = round_points(1.5f * fonts.row_height);
        for (LineItem& item : items)
            if (auto* image = item.get_if<LineItem::Image>()) image->size = compact_cap(image->size, lim);
    }
    return items;
}

// The item's one text run, if its kind has one: a text's or a badge's, or an
// image's fallback.
GalleyPtr* galley_to_pack(LineItem& item) {
    if (auto* text = item.get_if<LineItem::Text>()) return &text->galley;
    if (auto* badge = item.get_if<LineItem::TextBadge>()) return &badge->galley;
    if (auto* image = item.get_if<LineItem::Image>()) return &image->fallback;
    return nullptr;
}

// Moves the row's text runs into one block. Painting reads every run of
// every row in view each frame; runs made one by one lie wherever the heap
// had room, and in a long chat that is pages apart.
void pack_galleys(std::vector<LineItem>& items) {
    size_t count = 0;
    // Counts with the same test that pack uses below, so the block has exactly one slot per run
    // that gets moved.
    for (LineItem& item : items) count += size_t(galley_to_pack(item) && *galley_to_pack(item));
    if (count == 0) return;
    const std::shared_ptr<Galley[]> block = std::make_shared<Galley[]>(count);
    size_t next = 0;
    auto pack = [&](GalleyPtr& galley) {
        if (!galley) return;
        // Copies the run into the block. The item's pointer then shares ownership of the whole
        // block but points at its own slot. The block lives as long as any item of any copy still
        // holds one of its runs.
        block[next] = *galley;
        galley = GalleyPtr(block, &block[next++]);
    };
    for (LineItem& item : items)
        if (GalleyPtr* galley = galley_to_pack(item)) pack(*galley);
}

}  // namespace

LayoutGeneration LayoutGeneration::for_split(bool several_sources) const {
    // Works on a copy, so the caller's generation is left unchanged.
    LayoutGeneration generation = *this;
    generation.platform_tags = several_sources;
    return generation;
}

LayoutGeneration LayoutGeneration::for_user_card() const {
    LayoutGeneration generation = *this;
    generation.user_card = true;
    return generation;
}

const Galley* LineItem::galley() const {
    if (auto* text = get_if<Text>()) return text->galley.get();
    if (auto* badge = get_if<TextBadge>()) return badge->galley.get();
    return nullptr;
}

// The horizontal and vertical space an item takes when wrapped. Failed images take their fallback
// text's size. Text badges are padded by 8 across and 2 down. Any other kind is read as an
// ImageBadge, a square of its side.
ItemSize LineItem::wrap_size() const {
    if (auto* text = get_if<Text>())
        return text->galley ? ItemSize{text->galley->size.width, text->galley->size.height} : ItemSize{};
    if (auto* image = get_if<Image>()) {
        if (!image->failed) return image->size;
        return image->fallback ? ItemSize{image->fallback->size.width, image->fallback->size.height} : ItemSize{};
    }
    if (auto* badge = get_if<TextBadge>())
        return badge->galley ? ItemSize{badge->galley->size.width + 8.0f, badge->galley->size.height + 2.0f}
                             : ItemSize{8.0f, 2.0f};
    const float side = std::get<ImageBadge>(content).side;
    return {side, side};
}

bool MessageRow::height_current(LayoutGeneration generation, float width) const {
    // A row without a message always counts as current. Otherwise its items must match the
    // generation, no image may be waiting, and the last wrap must be within half a point of
    // `width`.
    return !message || (built_generation.is(generation) && !images_pending &&
                        std::fabs(wrap_width - width) <= 0.5f);
}

void MessageRow::drop_items() {
    // Items are freed only once they are built and no image is waiting. The dropped flag makes the
    // next layout rebuild them.
    if (images_pending || items_dropped || !built_generation) return;
    items.clear();
    items_dropped = true;
}

namespace {

// Items that wait for their image's size look at the cache again. True when
// an item changed its size (the row wraps again); `still_pending` when any waits on.
bool look_again_at_images(RowItems& items, const TextMeasurer& gui, const LayoutKey& key,
                          ImageCache& images, std::optional<LayoutFonts>& fonts, bool& still_pending) {
    // Each waiting image is looked up again. Ready images take their scaled size, and are capped
    // when compact_emotes is on, with the fonts measured at most once. Failed images switch to
    // their fallback text. Only items still loading keep the row pending.
    still_pending = false;
    bool changed = false;
    for (LineItem& item : items) {
        LineItem::Image* image = item.get_if<LineItem::Image>();
        if (!image || !image->loading) continue;
        const ImageLookup found = images.get(image->image, image->image_url);
        if (found.ready() && found.image) {
            image->size = image_size_of(*found.image, image->scale);
            if (key.compact_emotes) {
                if (!fonts) fonts = fonts_for(gui, key);
                image->size = compact_cap(image->size, round_points(1.5f * fonts->row_height));
            }
            image->loading = false;
            changed = true;
        } else if (found.failed()) {
            image->loading = false;
            image->failed = true;
            changed = true;
        } else {
            still_pending = true;
        }
    }
    return changed;
}

// The greedy wrap of the items into rows of `width`: each item's `rect`,
// zero-width emotes stacked over the image before them; the row's height
// comes back.
float wrap_items(RowItems& items, float width, const LayoutFonts& fonts) {
    const float base_row_height = fonts.row_height;
    // The first item of a row is placed even if it is wider than the limit, so an oversized item
    // overflows its own row rather than looping.
    const float limit = std::max(width - ROW_MARGIN_X, MIN_WRAP_LIMIT);
    float x = ROW_MARGIN_X;
    float row_top = ROW_MARGIN_Y;
    float row_height = base_row_height;
    for (LineItem& item : items) item.rect = RectF{};

    // Indices of the current row's items; stacked (zero-width item, its base).
    // Scratch lists kept between calls: a re-wrap of every row must not allocate.
    static thread_local std::vector<size_t> row;
    static thread_local std::vector<std::pair<size_t, size_t>> stacked;
    row.clear();
    stacked.clear();
    std::optional<size_t> base;

    // Items are first placed with their tops at 0. This centres each one in the finished row: a
    // 14-high item in a row 20 high gets its top at row_top + 3.
    auto finish_row = [&]() {
        for (size_t i : row) {
            RectF& r = items[i].rect;
            float h = r.max_y - r.min_y;
            r.min_y = row_top + (row_height - h) / 2.0f;
            r.max_y = r.min_y + h;
        }
        row.clear();
    };

    for (size_t i = 0; i < items.size(); ++i) {
        const LineItem& item = items[i];
        const LineItem::Image* image = item.get_if<LineItem::Image>();
        // A zero-width emote is stacked on the last non-failed image placed, which may sit on an
        // earlier row. With no such image yet, it is laid out like any other item.
        if (image && image->zero_width && !image->failed && base) {
            stacked.emplace_back(i, *base);
            continue;
        }
        ItemSize sz = item.wrap_size();
        float gap = (item.space_before && x > ROW_MARGIN_X) ? fonts.space_width : 0.0f;
        // A new row starts on break_before or when the item would pass the limit. Either way
        // applies only once something is already on the row. The gap is dropped so the new row
        // starts at the margin.
        if ((item.break_before && x > ROW_MARGIN_X) || (x > ROW_MARGIN_X && x + gap + sz.width > limit)) {
            finish_row();
            row_top += row_height + ROW_GAP;
            row_height = base_row_height;
            x = ROW_MARGIN_X;
            gap = 0.0f;
        }
        items[i].rect = RectF{x + gap, 0.0f, x + gap + sz.width, sz.height};
        x += gap + sz.width;
        row_height = std::max(row_height, sz.height);
        row.push_back(i);
        if (image && !image->failed) base = i;
    }
    finish_row();

    // Runs after every row is centred, so each stacked emote is centred on its base's final
    // rectangle.
    for (auto [i, b] : stacked) {
        ItemSize sz = items[i].wrap_size();
        const RectF& br = items[b].rect;
        float cx = (br.min_x + br.max_x) / 2.0f;
        float cy = (br.min_y + br.max_y) / 2.0f;
        items[i].rect = RectF{cx - sz.width / 2.0f, cy - sz.height / 2.0f, cx + sz.width / 2.0f, cy + sz.height / 2.0f};
    }

    return row_top + row_height + ROW_MARGIN_Y;
}

}  // namespace

void MessageRow::layout(const TextMeasurer& gui, const LayoutKey& key, LayoutGeneration generation, float width,
                        ImageCache& images, const UserColors& user_colors) {
    if (!message) return;
    // Items are rebuilt when the generation differs or they were dropped. A rebuild consults the
    // cache itself, so the look-again step below is skipped then.
    const bool rebuild = !built_generation.is(generation) || items_dropped;
    // Measured only when needed: most calls of a frame find the row as it was.
    std::optional<LayoutFonts> fonts;

    // Rows that wait for an image look again; nothing else does.
    if (images_pending && !rebuild) {
        bool still_pending = false;
        const bool changed = look_again_at_images(items, gui, key, images, fonts, still_pending);
        images_pending = still_pending;
        // Setting wrap_width to -1 makes the width test below fail for any width that is not
        // negative, which forces a re-wrap.
        if (changed) wrap_width = -1.0f;
    }

    // Items are built once per layout generation.
    if (rebuild) {
        if (!fonts) fonts = fonts_for(gui, key);
        bool pending = false;
        std::vector<LineItem> built = build_items(*message, gui, key, *fonts, images, user_colors, pending);
        pack_galleys(built);
        items = std::move(built);
        items_dropped = false;
        built_generation = generation;
        images_pending = pending;
        wrap_width = -1.0f;
    }

    // The wrap, only when the width really moved.
    if (std::fabs(wrap_width - width) <= 0.5f) return;
    if (!fonts) fonts = fonts_for(gui, key);
    height = wrap_items(items, width, *fonts);
    wrap_width = width;
}

Rgba readable_name_color(Rgba color) {
    auto linear = [](uint8_t v) {
        float c = static_cast<float>(v) / 255.0f;
        // The standard sRGB linearisation and relative luminance weights; the threshold of 4 is
        // tested with the usual (lighter + 0.05) / (darker + 0.05) contrast ratio.
        return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    auto luminance = [&](int r, int g, int b) {
        return 0.2126f * linear(static_cast<uint8_t>(r)) + 0.7152f * linear(static_cast<uint8_t>(g)) +
               0.0722f * linear(static_cast<uint8_t>(b));
    };
    // Used as the background's luminance in every contrast test.
    constexpr float background = 0.00604883f;
    auto contrast = [&](float l) {
        return (std::max(l, background) + 0.05f) / (std::min(l, background) + 0.05f);
    };
    if (contrast(luminance(color.r, color.g, color.b)) >= 4.0f) return color;
    // Colours under a 4:1 contrast are lightened in steps of 0.08 toward white. Black starts at a
    // ratio of about 1.12. By the pass where t exceeds 1, every channel clamps to 255, so the loop
    // ends with white at the latest.
    float t = 0.08f;
    while (true) {
        auto step = [&](uint8_t c) {
            float v = static_cast<float>(c) + (255.0f - static_cast<float>(c)) * t;
            return std::clamp(static_cast<int>(v), 0, 255);
        };
        int r = step(color.r), g = step(color.g), b = step(color.b);
        if (contrast(luminance(r, g, b)) >= 4.0f || !(t < 1.0f))
            return Rgba{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
        t += 0.08f;
    }
}

std::string format_local_time(const Timestamp& ts, const char* format) {
    using namespace std::chrono;
    // Whole seconds since the epoch, truncated toward zero for now.
    int64_t secs = duration_cast<seconds>(ts.utc.time_since_epoch()).count();
    // Floor so that instants before the epoch keep the right second.
    if (duration_cast<milliseconds>(ts.utc.time_since_epoch()).count() < secs * 1000) --secs;
    // The message's own UTC offset is added and the result is formatted as UTC. The text therefore
    // shows the sender's offset, not the machine's time zone.
    std::time_t local = static_cast<std::time_t>(secs + ts.utc_offset_seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &local);
#else
    gmtime_r(&local, &tm);
#endif
    char buf[64];
    // strftime returns 0 when the result does not fit in 64 bytes, and the result is then an empty
    // string.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string format_timestamp(const Timestamp& ts, bool hours_24, bool with_seconds) {
    if (hours_24) return format_local_time(ts, with_seconds ? "%H:%M:%S" : "%H:%M");
    // 12-hour without a leading zero, written out because "%-I" is not portable.
    std::string hour = format_local_time(ts, "%I");
    // "%I" gives "01" to "12"; "09" becomes "9" and "12" stays as is.
    if (hour.size() == 2 && hour[0] == '0') hour.erase(0, 1);
    return hour + format_local_time(ts, with_seconds ? ":%M:%S" : ":%M");
}

ImU32 from_premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // A fully transparent pixel has no recoverable colour, and skipping it avoids dividing by
    // zero.
    if (a == 0) return IM_COL32(0, 0, 0, 0);
    auto un = [a](uint8_t c) {
        // Undoes premultiplication with rounding: c=64, a=128 gives (16320+64)/128 = 128. A
        // channel above alpha is clamped to 255.
        int v = (static_cast<int>(c) * 255 + a / 2) / a;
        return static_cast<uint8_t>(std::min(v, 255));
    };
    return IM_COL32(un(r), un(g), un(b), a);
}

}  // namespace wombly
