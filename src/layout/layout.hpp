// Chat-line layout and painting: a chat line becomes a list of items (text
// runs, images, badges) wrapped to the width of its list, then drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "images/cache.hpp"
#include "imgui.h"
#include "model.hpp"
#include "repainter.hpp"
#include "ui/text.hpp"

namespace wombly {

// The appearance values that change how a chat line is laid out; made from
// the settings by `LineOptions::from_settings` (layout/line_options.hpp).
struct LayoutKey {
    float font_size = 14.0f;
    bool show_timestamps = true;
    bool timestamp_24h = true;
    bool timestamp_seconds = false;
    bool show_badges = true;
    bool show_platform_tags = true;
    bool bold_usernames = true;
    bool readable_colors = true;
    bool compact_emotes = false;
    bool animate_emotes = true;

    friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
};

// Which layout a row's items were built for. A row whose generation differs
// in any part from the one it is laid out for is built again. Eight bytes,
// as a split holds thousands of rows.
struct LayoutGeneration {
    // How many times the appearance settings of the LayoutKey changed, and
    // how many times the fonts were built again (the CJK fonts, new glyphs, a
    // new scale): both measure every line anew.
    uint64_t settings : 31 = 1;
    uint64_t fonts : 31 = 0;
    // The lines of a split of several sources may show their platform's tag;
    // the same line in a split of one source never does.
    uint64_t platform_tags : 1 = 0;
    // The user card lays out rows of its own, with a key of its own.
    uint64_t user_card : 1 = 0;

    void settings_changed() { settings = settings + 1; }
    void fonts_rebuilt() { fonts = fonts + 1; }
    // The generation of a split's rows and of the user card's, from the App's.
    LayoutGeneration for_split(bool several_sources) const;
    LayoutGeneration for_user_card() const;

    friend bool operator==(const LayoutGeneration&, const LayoutGeneration&) = default;
};

// A single-line text run in one font and one colour, measured once when the
// row's items are built; wrapping only moves it.
struct Galley {
    std::string text;
    TextFont font;
    Rgba color{0xE6, 0xE6, 0xE6, 255};
    TextSize size;
};
using GalleyPtr = std::shared_ptr<const Galley>;

enum class LineItemKind : uint8_t { Text = 0, Image = 1, TextBadge = 2, ImageBadge = 3 };

struct ItemAction {
    struct None {};
    struct Name {};
    struct Link {
        std::string url;
    };
    struct Mention {
        std::string login;
    };
    std::variant<None, Name, Link, Mention> value;

    bool is_none() const { return std::holds_alternative<None>(value); }
};

struct ItemSize {
    float width = 0.0f;
    float height = 0.0f;
    friend bool operator==(const ItemSize&, const ItemSize&) = default;
};

struct RectF {
    float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;
    float width() const { return max_x - min_x; }
    float height() const { return max_y - min_y; }
    // Edges included.
    bool contains(float x, float y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }
    friend bool operator==(const RectF&, const RectF&) = default;
};

// One laid-out element of a line: what it is (one record per kind, in the
// order of `LineItemKind`), and what every kind has: the click, the tooltip,
// the spacing and where the wrap placed it.
struct LineItem {
    struct Text {
        GalleyPtr galley;
    };
    // An emote or emoji.
    struct Image {
        SharedText image_url;
        ImageHandle image;        // the URL's cache entry, once known
        GalleyPtr fallback;       // drawn when the image failed
        ItemSize size;
        float scale = 1.0f;       // a loaded image's pixel size is divided by it
        bool zero_width = false;  // drawn over the previous image
        bool loading = false;     // waits for the image for its size
        bool failed = false;      // wrapped as its fallback text
        bool sized_by_image = false; // its size is the loaded image's (the emote gave none)
    };
    struct TextBadge {
        GalleyPtr galley;
        Rgba color{0, 0, 0, 0};   // the background
    };
    struct ImageBadge {
        SharedText image_url;
        ImageHandle image;        // the URL's cache entry, once known
        float side = 0.0f;
    };
    std::variant<Text, Image, TextBadge, ImageBadge> content;
    ItemAction action;
    std::shared_ptr<const std::string> hover_text;
    RectF rect;                   // where the wrap placed it, in row coordinates
    bool space_before = true;
    bool break_before = false;

    LineItemKind kind() const { return static_cast<LineItemKind>(content.index()); }
    template <class Kind>
    Kind* get_if() { return std::get_if<Kind>(&content); }
    template <class Kind>
    const Kind* get_if() const { return std::get_if<Kind>(&content); }
    // The text run of a text or a text badge; null for the image kinds.
    const Galley* galley() const;
    // The size used for wrapping.
    ItemSize wrap_size() const;
};
// `kind()` is the variant's index.
template <LineItemKind kind, class Record>
inline constexpr bool item_record_is =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(kind), decltype(LineItem::content)>, Record>;
static_assert(item_record_is<LineItemKind::Text, LineItem::Text> && item_record_is<LineItemKind::Image, LineItem::Image> &&
              item_record_is<LineItemKind::TextBadge, LineItem::TextBadge> &&
              item_record_is<LineItemKind::ImageBadge, LineItem::ImageBadge>);

using UserColors = std::unordered_map<std::string, Rgba>;

// What the caller tells `MessageRow::paint` about one row: what the list
// paints all its rows with (`LineOptions`), and the row's own hover and mark.
struct LinePaintOptions {
    std::optional<size_t> hovered_item;
    bool alternate_rows = false;
    bool separator_lines = false;
    bool animate_emotes = true;
    bool highlighted = false;
};

// The layout generation a row's items were built for, or none. A split holds
// thousands of rows, so a row keeps 32 bits of it: the low 15 bits of the
// settings counter, the low 14 of the fonts counter, both flags and a bit for
// "built". A row would take a generation for its own only if it was not laid
// out again while exactly 32,768 settings changes or 16,384 font builds went
// by, and then only until the next one.
class BuiltGeneration {
public:
    BuiltGeneration& operator=(const LayoutGeneration& generation) {
        value_ = folded(generation);
        return *this;
    }
    explicit operator bool() const { return value_ != NONE; }
    // True when the items were built for `generation`.
    bool is(const LayoutGeneration& generation) const { return value_ == folded(generation); }

private:
    static constexpr uint32_t NONE = 0;
    static constexpr uint32_t BUILT = 1u << 31;
    static uint32_t folded(const LayoutGeneration& g) {
        return BUILT | (uint32_t(g.settings) & 0x7FFFu) | (uint32_t(g.fonts) & 0x3FFFu) << 15 |
               uint32_t(g.platform_tags) << 29 | uint32_t(g.user_card) << 30;
    }
    uint32_t value_ = NONE;
};

// A row's laid-out items, kept out of line: most rows of a long chat are far
// from the view and hold none, so an empty list costs a pointer.
class RowItems {
public:
    RowItems() = default;
    RowItems(std::vector<LineItem> items) { *this = std::move(items); }
    RowItems(const RowItems& o) : list_(o.list_ ? std::make_unique<std::vector<LineItem>>(*o.list_) : nullptr) {}
    RowItems(RowItems&&) noexcept = default;
    RowItems& operator=(const RowItems& o) {
        if (this != &o) *this = RowItems(o);
        return *this;
    }
    RowItems& operator=(RowItems&&) noexcept = default;
    RowItems& operator=(std::vector<LineItem> items) {
        if (items.empty()) list_.reset();
        else list_ = std::make_unique<std::vector<LineItem>>(std::move(items));
        return *this;
    }

    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    LineItem& operator[](size_t i) { return (*list_)[i]; }
    const LineItem& operator[](size_t i) const { return (*list_)[i]; }
    LineItem* begin() { return list_ ? list_->data() : nullptr; }
    LineItem* end() { return list_ ? list_->data() + list_->size() : nullptr; }
    const LineItem* begin() const { return list_ ? list_->data() : nullptr; }
    const LineItem* end() const { return list_ ? list_->data() + list_->size() : nullptr; }
    const LineItem& back() const { return list_->back(); }
    void clear() { list_.reset(); }

private:
    std::unique_ptr<std::vector<LineItem>> list_;
};

struct MessageRow {
    ChatMessagePtr message;
    RowItems items;
    uint64_t seq = 0;
    BuiltGeneration built_generation;
    float wrap_width = -1.0f;
    float height = 0.0f;
    bool images_pending = false;
    // Far from the view the items are let go; height, generation and width
    // stay, and the next layout builds the items again.
    bool items_dropped = false;

    MessageRow() = default;
    MessageRow(ChatMessagePtr msg, uint64_t row_seq) : message(std::move(msg)), seq(row_seq) {}

    void layout(const TextMeasurer& gui, const LayoutKey& key, LayoutGeneration generation, float width,
                ImageCache& images, const UserColors& user_colors);
    // True when `height` is the row's height for this generation and width
    // (its items may have been let go).
    bool height_current(LayoutGeneration generation, float width) const;
    // True when a layout call would change nothing: the items are there too.
    bool laid_out(LayoutGeneration generation, float width) const {
        return height_current(generation, width) && !items_dropped;
    }
    // Lets go of the items; a row still waiting for an image's size keeps them.
    void drop_items();

    // Draws the row with its top-left corner at `origin`. `frame_time` is the
    // toolkit's time in seconds; `repaint` may be null. Painting is where the
    // row learns that an image it was laid out around has failed: the item
    // turns into its fallback text and the row is wrapped again next frame;
    // and that an image it shows as text has come after all: the item turns
    // back into the image, the same way.
    void paint(ImDrawList* painter, ImVec2 origin, float width, const LinePaintOptions& options,
               ImageCache& images, double frame_time, Repainter* repaint);

private:
    void paint_image(ImDrawList* painter, LineItem::Image& item, ImVec2 a, ImVec2 b, const LinePaintOptions& options,
                     ImageCache& images, double frame_time, Repainter* repaint);
};

// A colour with a contrast of at least 4 against the chat background.
Rgba readable_name_color(Rgba color);

// The local time of a line as the chat shows it.
std::string format_timestamp(const Timestamp& ts, bool hours_24, bool with_seconds);
// strftime of a line's local time (its recorded offset).
std::string format_local_time(const Timestamp& ts, const char* format);

// Colours both layout and painting use.
inline constexpr Rgba CHAT_TEXT_COLOR{0xE6, 0xE6, 0xE6, 255};
inline constexpr Rgba LINK_COLOR{0x66, 0xA3, 0xFF, 255};
// The platform tags of lines, split headers and user cards.
inline constexpr Rgba TWITCH_TAG_COLOR{0x91, 0x46, 0xFF, 255};
inline constexpr Rgba YOUTUBE_TAG_COLOR{0xE5, 0x1A, 0x1A, 255};

// Layout constants the list and the tests share.
inline constexpr float ROW_MARGIN_X = 6.0f;
inline constexpr float ROW_MARGIN_Y = 3.0f;
inline constexpr float ROW_GAP = 1.0f;
inline constexpr float MIN_WRAP_LIMIT = 46.0f;
inline constexpr float PENDING_IMAGE_SIDE = 28.0f;

// ImGui colour (straight alpha) from an RGBA colour.
inline ImU32 to_imgui(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
// A colour given with its channels already multiplied by alpha, as the
// renderer's straight-alpha blending needs it.
ImU32 from_premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Tooltip body of an image item: the enlarged, animated preview, then the text.
void image_hover_ui(const SharedText& image_url, const std::shared_ptr<const std::string>& hover_text,
                    ImageCache& images, double frame_time, Repainter* repaint);

}  // namespace wombly
