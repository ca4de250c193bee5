// Painting a laid-out chat line, and the enlarged preview of an image.
#include <algorithm>
#include <cstdint>

#include "images/cache.hpp"
#include "layout/layout.hpp"

namespace wombly {

namespace {

// Used only when the line has no highlight colour, and only on rows with an odd `seq`.
constexpr Rgba ALTERNATE_ROW{0x19, 0x19, 0x19, 255};
constexpr Rgba SEPARATOR{0x2A, 0x2A, 0x2A, 255};
constexpr Rgba ACCENT_PURPLE{0x91, 0x46, 0xFF, 255};
constexpr Rgba ACCENT_MENTION{0xE0, 0x40, 0x40, 255};
constexpr float ACCENT_WIDTH = 3.0f;
constexpr float PREVIEW_HEIGHT_PX = 112.0f;
constexpr float PREVIEW_MAX_FACTOR = 3.0f;

// Widens the cache's texture id through `uintptr_t` into ImGui's pointer-sized id; row painting
// and the preview both draw through it.
ImTextureID texture_id(TextureId t) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t)); }

// A highlight colour always wins over alternate shading. A paid line's colour is divided by three
// per channel and made opaque, e.g. (0x90, 0x30, 0xFF) gives (0x30, 0x10, 0x55). Shading follows
// the parity of the row's own `seq`, not its index in the list.
std::optional<Rgba> highlight_background(const ChatMessage& m, bool alternate, uint64_t row_seq) {
    switch (m.highlight.kind) {
        case Highlight::Kind::Mention:
            return Rgba{0x5A, 0x1E, 0x1E, 255};
        case Highlight::Kind::FirstMessage:
            return Rgba{0x1C, 0x3B, 0x24, 255};
        case Highlight::Kind::HighlightedMessage:
            return Rgba{0x3D, 0x26, 0x5C, 255};
        case Highlight::Kind::UserNotice:
            return Rgba{0x2A, 0x22, 0x3D, 255};
        case Highlight::Kind::Paid: {
            Rgba c = m.highlight.paid_color;
            return Rgba{static_cast<uint8_t>(c.r / 3), static_cast<uint8_t>(c.g / 3), static_cast<uint8_t>(c.b / 3),
                        255};
        }
        case Highlight::Kind::None:
            break;
    }
    if (alternate && row_seq % 2 == 1) return ALTERNATE_ROW;
    return std::nullopt;
}

// The colour of a 3-pixel strip down the row's left edge. A paid line keeps its paid colour with
// alpha forced to 255. First messages and plain lines get no strip.
std::optional<Rgba> accent_color(const Highlight& h) {
    switch (h.kind) {
        case Highlight::Kind::HighlightedMessage:
        case Highlight::Kind::UserNotice:
            return ACCENT_PURPLE;
        case Highlight::Kind::Mention:
            return ACCENT_MENTION;
        case Highlight::Kind::Paid: {
            Rgba c = h.paid_color;
            c.a = 255;
            return c;
        }
        default:
            return std::nullopt;
    }
}

void draw_galley(ImDrawList* draw, const Galley& g, ImVec2 pos) {
    draw_text(draw, g.font, pos, to_imgui(g.color), g.text);
}

// On the animation clock's own tick, so every animation and the chat share one frame.
void ask_repaint(Repainter* repaint, const LoadedImage::FrameChoice& choice) {
    // Only a frame choice that waits for a later frame asks for a repaint, and nothing is asked
    // when there is no repainter.
    if (repaint && choice.wait) repaint->repaint_at_tick(choice.due_tick_ms, *choice.wait);
}

}  // namespace

void MessageRow::paint(ImDrawList* painter, ImVec2 origin, float width, const LinePaintOptions& options,
                       ImageCache& images, double frame_time, Repainter* repaint) {
    // Without a draw list or a message nothing is drawn, not even the background.
    if (!painter || !message) return;
    const ChatMessage& m = *message;
    const ImVec2 row_min = origin;
    // The height is the one the last layout stored; the width is the caller's.
    const ImVec2 row_max{origin.x + width, origin.y + height};

    if (auto bg = highlight_background(m, options.alternate_rows, seq)) painter->AddRectFilled(row_min, row_max, to_imgui(*bg));
    if (auto accent = accent_color(m.highlight))
        painter->AddRectFilled(row_min, ImVec2{origin.x + ACCENT_WIDTH, row_max.y}, to_imgui(*accent));
    // Drawn over the background, so a highlighted row is the background lightened by a faint
    // premultiplied overlay.
    if (options.highlighted) painter->AddRectFilled(row_min, row_max, from_premultiplied(10, 10, 10, 10));

    const ImVec2 clip_min = painter->GetClipRectMin();
    const ImVec2 clip_max = painter->GetClipRectMax();
    for (size_t i = 0; i < items.size(); ++i) {
        LineItem& item = items[i];
        const RectF& r = item.rect;
        const ImVec2 a{origin.x + r.min_x, origin.y + r.min_y};
        const ImVec2 b{origin.x + r.max_x, origin.y + r.max_y};
        // Item rects are in row coordinates, so each is shifted by `origin` and skipped when
        // wholly outside the clip rect. An off-screen image is therefore never queried, and its
        // failure is noticed only once it is in view.
        if (b.x < clip_min.x || a.x > clip_max.x || b.y < clip_min.y || a.y > clip_max.y) continue;

        if (auto* text = item.get_if<LineItem::Text>()) {
            if (text->galley) draw_galley(painter, *text->galley, a);
            // Only the hovered item gets the underline, and only when it is a link; the line runs
            // one pixel above the item's bottom edge.
            if (options.hovered_item == i && std::holds_alternative<ItemAction::Link>(item.action.value))
                painter->AddLine(ImVec2{a.x, b.y - 1.0f}, ImVec2{b.x, b.y - 1.0f}, to_imgui(LINK_COLOR), 1.0f);
        } else if (auto* image = item.get_if<LineItem::Image>()) {
            paint_image(painter, *image, a, b, options, images, frame_time, repaint);
        } else if (auto* badge = item.get_if<LineItem::TextBadge>()) {
            painter->AddRectFilled(a, b, to_imgui(badge->color), 2.0f);
            if (badge->galley) {
                const Galley& g = *badge->galley;
                // Centres the text in the badge: a 20-wide badge with 14-wide text draws it 3 in
                // from the left edge.
                ImVec2 pos{a.x + (r.width() - g.size.width) / 2.0f, a.y + (r.height() - g.size.height) / 2.0f};
                draw_galley(painter, g, pos);
            }
        } else if (auto* image_badge = item.get_if<LineItem::ImageBadge>()) {
            if (!image_badge->image_url) continue;
            const ImageLookup found = images.get(image_badge->image, image_badge->image_url);
            // Badges always show the first frame, whatever `animate_emotes` says.
            if (found.ready() && found.image && !found.image->frames.empty())
                painter->AddImage(texture_id(found.image->frames.front()), a, b);
        }
    }

    // Drawn after the items, so a deleted line's text and images are dimmed too.
    if (m.deleted.load()) painter->AddRectFilled(row_min, row_max, from_premultiplied(11, 11, 11, 150));
    if (options.separator_lines) {
        // Half a pixel above the bottom edge, so the 1-pixel line falls on the row's last pixel
        // row.
        float y = origin.y + height - 0.5f;
        painter->AddLine(ImVec2{origin.x, y}, ImVec2{origin.x + width, y}, to_imgui(SEPARATOR), 1.0f);
    }
}

// An emote between `a` and `b`, or its fallback text. Painting is where an
// image's failure, or its late arrival after a failure, is learnt: the row
// then wraps again next frame.
void MessageRow::paint_image(ImDrawList* painter, LineItem::Image& item, ImVec2 a, ImVec2 b,
                             const LinePaintOptions& options, ImageCache& images, double frame_time,
                             Repainter* repaint) {
    // Failed images draw their fallback text, but each paint still asks the cache whether the
    // image has arrived after all.
    if (item.failed) {
        if (item.fallback) draw_galley(painter, *item.fallback, a);
        // The cache asks again for an image that failed for a
        // passing reason. When it comes, the row wraps again
        // around the image next frame, measuring it first when
        // only the image knows its size.
        if (item.image_url && images.get(item.image, item.image_url).ready()) {
            item.failed = false;
            // The item only waits again when its size comes from the image; `images_pending` is
            // OR-ed so other pending images of the row stay counted. A `wrap_width` of -1 is what
            // makes the next frame wrap the row again.
            item.loading = item.sized_by_image;
            images_pending = images_pending || item.loading;
            wrap_width = -1.0f;
            if (repaint) repaint->repaint_now();
        }
        return;
    }
    if (!item.image_url) return;
    const ImageLookup found = images.get(item.image, item.image_url);
    // This is where the cache's failure first reaches a row that was laid out around the image's
    // size.
    if (found.failed()) {
        if (item.fallback) draw_galley(painter, *item.fallback, a);
        // The row was laid out around the image: it wraps again
        // around the fallback text next frame.
        item.failed = true;
        // The item no longer waits for a size; it is now wrapped as its fallback text.
        item.loading = false;
        wrap_width = -1.0f;
        if (repaint) repaint->repaint_now();
    } else if (found.ready() && found.image && !found.image->frames.empty()) {
        TextureId tex = found.image->frames.front();
        // With animation off, the first frame is always drawn and no repaint is asked for.
        if (options.animate_emotes) {
            LoadedImage::FrameChoice choice = found.image->frame_at(frame_time);
            tex = choice.texture;
            ask_repaint(repaint, choice);
        }
        painter->AddImage(texture_id(tex), a, b);
    }
}

void image_hover_ui(const SharedText& image_url, const std::shared_ptr<const std::string>& hover_text,
                    ImageCache& images, double frame_time, Repainter* repaint) {
    if (image_url) {
        ImageLookup found = images.get(image_url);
        if (found.ready() && found.image && !found.image->frames.empty()) {
            const LoadedImage& img = *found.image;
            // The preview aims for 112 pixels tall and is enlarged at most threefold. A 28-pixel
            // emote gives 4, which is capped to 3, so it is 84 pixels tall; a 56-pixel one gives
            // exactly 2, so it is 112. The height floor of 1 keeps the division finite.
            const float f = std::min(PREVIEW_HEIGHT_PX / std::max(img.size.height, 1.0f), PREVIEW_MAX_FACTOR);
            // Dividing by the framebuffer scale (at least 1) turns pixels into ImGui units: at
            // scale 2, the 84-pixel preview is 42 units tall, which is still 84 pixels on screen.
            const float ppp = std::max(ImGui::GetIO().DisplayFramebufferScale.y, 1.0f);
            LoadedImage::FrameChoice choice = img.frame_at(frame_time);
            ImGui::Image(texture_id(choice.texture), ImVec2{img.size.width * f / ppp, img.size.height * f / ppp});
            ask_repaint(repaint, choice);
        }
    }
    // With no hover text an empty line is still emitted, drawn from the begin/end range of the
    // string.
    const std::string empty;
    const std::string& text = hover_text ? *hover_text : empty;
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace wombly
