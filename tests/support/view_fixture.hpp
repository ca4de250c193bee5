// Shared helpers of the chat-view tests: a fixed-advance text measurer, line
// builders, an image cache with hand-made images, and a headless GUI context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "channel.hpp"
#include "images/cache.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include <cfloat>
#include "layout/layout.hpp"
#include "model.hpp"
#include "ui/text.hpp"

namespace wombly::testing_view {

// The records of the kinds a case expects an item to be; another kind fails there.
inline const LineItem::Image& image_of(const LineItem& item) { return std::get<LineItem::Image>(item.content); }
inline const LineItem::TextBadge& text_badge_of(const LineItem& item) {
    return std::get<LineItem::TextBadge>(item.content);
}

// The Twitch channel of the lines and splits under test.
inline const Source CHAN{Platform::Twitch, "chan"};

// Every character advances half the font size, a space is 4 points wide, a
// row is one font size tall: at font size 14 body text is 7 points a char.
class FixedMeasurer final : public TextMeasurer {
public:
    static size_t chars(std::string_view s) { return utf8_char_count(s); }
    TextSize measure(TextFont font, std::string_view text) const override {
        return {static_cast<float>(chars(text)) * font.size / 2.0f, font.size};
    }
    float row_height(TextFont font) const override { return font.size; }
    float space_width(TextFont) const override { return 4.0f; }
};

// A span as a test writes it: its words, which `chat_line` puts into the
// line's text, and the span that points at them there.
struct TestSpan {
    std::string words;  // an emote's code; empty for a NoSpace
    MessageSpan span;
};

inline TestSpan text_span(std::string t) { return {std::move(t), MessageSpan{MessageSpan::Text{}}}; }
inline TestSpan colored_span(std::string t, Rgba color) {
    return {std::move(t), MessageSpan{MessageSpan::ColoredText{{}, color}}};
}
inline TestSpan link_span(std::string t, std::string url) {
    MessageSpan::Link link;
    link.url.emplace(std::move(url));
    return {std::move(t), MessageSpan{std::move(link)}};
}
inline TestSpan mention_span(std::string t, std::string login) {
    MessageSpan::Mention mention;
    mention.login.emplace(std::move(login));
    return {std::move(t), MessageSpan{std::move(mention)}};
}
inline TestSpan emote_span(std::string name, std::string url, EmoteProvider provider = EmoteProvider::BetterTTV,
                           bool zero_width = false, float scale = 1.0f,
                           std::optional<std::pair<float, float>> size = std::nullopt) {
    Emote e;
    e.name = name;
    e.url = make_shared_text(std::move(url));
    e.provider = provider;
    e.zero_width = zero_width;
    e.scale = scale;
    e.size = size;
    return {std::move(name), MessageSpan{MessageSpan::Emote{make_emote(std::move(e))}}};
}
inline TestSpan no_space() { return {"", MessageSpan{MessageSpan::NoSpace{}}}; }

// Writes the spans' words into the line's text, one space apart unless a
// NoSpace joins them, and points the spans at them.
inline void set_spans(ChatMessage& m, std::vector<TestSpan> spans) {
    std::string text;
    std::vector<MessageSpan> made;
    bool join = false;
    for (TestSpan& s : spans) {
        if (s.span.get_if<MessageSpan::NoSpace>()) {
            join = true;
        } else {
            if (!text.empty() && !join) text += ' ';
            const TextRange range = text_range(text.size(), s.words.size());
            text += s.words;
            std::visit([&](auto& v) {
                if constexpr (requires { v.text; }) v.text = range;
            }, s.span.value);
            join = false;
        }
        made.push_back(std::move(s.span));
    }
    m.set_text(text, made);
}

inline ChatMessage chat_line(std::string name, std::vector<TestSpan> spans, std::string channel = "chan") {
    ChatMessage m;
    m.source = Source{Platform::Twitch, std::move(channel)};
    m.set_author(name, "", name);
    set_spans(m, std::move(spans));
    m.name_color = Rgba{255, 0, 0, 255};
    m.seq = next_message_seq();
    return m;
}

inline ChatMessagePtr share(ChatMessage m) { return std::make_shared<const ChatMessage>(std::move(m)); }

// A cache whose request channel stays open, with images stored by hand.
struct TestImages {
    std::pair<Sender<SharedText>, Receiver<SharedText>> channel = make_channel<SharedText>();
    std::shared_ptr<ImageCache> cache = ImageCache::create(channel.first);

    void ready(const std::string& url, float w, float h, std::vector<TextureId> frames = {7},
               std::vector<uint64_t> ends = {0}) {
        auto img = std::make_shared<LoadedImage>();
        img->frames = std::move(frames);
        img->frame_ends_ms = std::move(ends);
        img->size = {w, h};
        cache->store_ready(make_shared_text(url), img);
    }
    void failed(const std::string& url) { cache->store_failed(make_shared_text(url)); }
};

// A GUI context without a window or GL: the default font baked into the
// atlas and registered for both families.
class HeadlessGui {
public:
    explicit HeadlessGui(ImVec2 display = {400.0f, 600.0f}) {
        imgui_context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        ImFont* font = io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
        font_registry().clear();
        font_registry().add({FontFamily::Proportional, 13.0f}, font);
        font_registry().add({FontFamily::Bold, 13.0f}, font);
    }
    ~HeadlessGui() {
        font_registry().clear();
        ImGui::DestroyContext(imgui_context_);
    }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

private:
    ImGuiContext* imgui_context_ = nullptr;
};

// Bounding boxes of the runs of consecutive vertices in `color` in every
// list of the last rendered frame: one box per filled shape.
inline std::vector<ImRect> shapes_of_color(ImU32 color) {
    std::vector<ImRect> out;
    ImDrawData* data = ImGui::GetDrawData();
    if (!data) return out;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        bool in_run = false;
        for (const ImDrawVert& v : list->VtxBuffer) {
            if (v.col != color) {
                in_run = false;
                continue;
            }
            if (!in_run) out.push_back(ImRect(v.pos, v.pos));
            out.back().Add(v.pos);
            in_run = true;
        }
    }
    return out;
}

// Union of every vertex in `color` (rounded shapes have anti-aliased fringes
// that interleave with their inner vertices).
inline std::optional<ImRect> bounds_of_color(ImU32 color) {
    std::optional<ImRect> out;
    for (const ImRect& r : shapes_of_color(color)) {
        if (!out) out = r;
        else out->Add(r);
    }
    return out;
}

inline size_t vertices_of_color(ImU32 color) {
    size_t n = 0;
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) n += v.col == color;
    return n;
}

struct DrawnImage {
    ImTextureID texture;
    ImRect box;
    ImVec4 clip;
};

// Every draw command with a texture other than the font atlas, with the box of its vertices.
inline std::vector<DrawnImage> drawn_images() {
    std::vector<DrawnImage> out;
    ImDrawData* data = ImGui::GetDrawData();
    if (!data) return out;
    ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback || cmd.TextureId == atlas || cmd.ElemCount == 0) continue;
            ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
                box.Add(v.pos);
            }
            out.push_back({cmd.TextureId, box, cmd.ClipRect});
        }
    }
    return out;
}

// The identity a widget named `name` has in the window `window` (outside a frame too).
inline ImGuiID widget_id_in(const char* window, const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    return w ? w->GetID(name) : 0;
}

inline ImTextureID as_texture(TextureId t) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t)); }

// Records the delays animated images ask for.
class RecordingRepainter final : public Repainter {
public:
    void repaint_now() override { ++now_count; }
    void repaint_after(std::chrono::milliseconds d) override { delays.push_back(d); }
    int now_count = 0;
    std::vector<std::chrono::milliseconds> delays;
};

}  // namespace wombly::testing_view
