// The emote picker's sections, sizing and drawing.
#include "app/emote_picker.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "base/text.hpp"
#include "images/cache.hpp"
#include "imgui_internal.h"
#include "layout/layout.hpp"
#include "ui/text.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

// The texture handle is widened through uintptr_t into the pointer-sized ImTextureID.
ImTextureID texture_id(TextureId t) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t)); }

void emote_tile_ui(const Emote& emote, ImVec2 min, float tile, ImageCache& images, bool animate_emotes,
                   double frame_time, Repainter* repaint, std::optional<std::string>& picked) {
    const ImRect bb(min, ImVec2(min.x + tile, min.y + tile));
    // The id comes from the emote's address inside its section, which stays fixed while the
    // sections do.
    const ImGuiID id = ImGui::GetID(&emote);
    ImGui::ItemAdd(bb, id);
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The hover background is drawn before the image so the image sits on top.
    if (hovered) draw->AddRectFilled(bb.Min, bb.Max, to_imgui(EMOTE_TILE_HOVER), 4.0f);

    if (emote.url) {
        const ImageLookup found = images.get(emote.url);
        // Until the image is ready with a frame, the tile stays blank, but its tooltip and click
        // still work.
        if (found.ready() && found.image && !found.image->frames.empty()) {
            const LoadedImage& img = *found.image;
            TextureId texture = img.frames.front();
            if (hovered && animate_emotes) {
                const LoadedImage::FrameChoice choice = img.frame_at(frame_time);
                texture = choice.texture;
                // Asks for a repaint when the current frame ends, so the animation advances
                // without other input.
                if (repaint && choice.wait) repaint->repaint_after(*choice.wait);
            }
            const ImVec2 size = emote_tile_image_size(img.size.width, img.size.height, emote.scale);
            const ImVec2 centre = bb.GetCenter();
            // The top-left corner that centres the image in the tile.
            const ImVec2 a(centre.x - size.x / 2.0f, centre.y - size.y / 2.0f);
            draw->AddImage(texture_id(texture), a, ImVec2(a.x + size.x, a.y + size.y));
        }
    }
    if (hovered) {
        // Copied into a std::string so %s gets a terminated string.
        const std::string provider(provider_text(emote.provider));
        ImGui::SetTooltip("%s\n%s", emote.name.c_str(), provider.c_str());
    }
    if (clicked) picked = emote.name;
}

}  // namespace

EmoteSection make_emote_section(std::string title, const EmoteMap& emotes) {
    EmoteSection section;
    section.title = std::move(title);
    std::vector<std::pair<std::string, const Emote*>> keyed;
    keyed.reserve(emotes.size());
    // The map's key is ignored; each section is sorted by the emote's own lower-cased name.
    for (const auto& [name, emote] : emotes) keyed.emplace_back(unicode_lower(emote->name), emote.get());
    // stable_sort keeps the map's order for names that differ only in case.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    section.emotes.reserve(keyed.size());
    section.lowered.reserve(keyed.size());
    for (auto& [lowered, emote] : keyed) {
        // Emotes are copied, and emotes[i] matches lowered[i].
        section.emotes.push_back(*emote);
        section.lowered.push_back(std::move(lowered));
    }
    return section;
}

std::vector<EmoteSection> emote_sections(const Store& store, const std::string& channel) {
    std::vector<EmoteSection> out;
    // Each map is copied out, so no lock is held while the sections are built.
    std::optional<EmoteMap> channel_emotes;
    {
        // The accessor lives only inside these braces, so it is released once the map is copied.
        const auto channels = store.channel_emotes();
        auto it = channels->find(channel);
        if (it != channels->end() && !it->second.empty()) channel_emotes = it->second;
    }
    if (channel_emotes) out.push_back(make_emote_section("#" + channel, *channel_emotes));
    // Dereferencing copies the whole map before the next accessor is taken.
    const EmoteMap seen = *store.seen_twitch_emotes();
    if (!seen.empty()) out.push_back(make_emote_section("Twitch emotes seen in chat", seen));
    const EmoteMap global = *store.global_emotes();
    // Global is added even when empty.
    out.push_back(make_emote_section("Global", global));
    return out;
}

size_t emote_grid_columns(float available_width, float tile) {
    // The negated tests also catch NaN.
    if (!(available_width > 0.0f) || !(tile > 0.0f)) return 1;
    // For example, 200 / 36 = 5.55, which floors to 5 columns.
    return std::max<size_t>(1, static_cast<size_t>(std::floor(available_width / tile)));
}

ImVec2 emote_tile_image_size(float width_px, float height_px, float scale) {
    const float longest = std::max(width_px, height_px);
    if (!(longest > 0.0f)) return ImVec2(0.0f, 0.0f);
    // The image fits the box, and scales below 1 count as 1. For 112x112 at scale 4, f =
    // min(0.268, 0.5), giving 30x30. For 10x10 at scale 1, f = min(3, 2), giving 20x20.
    const float f = std::min(EMOTE_IMAGE_BOX / longest, 2.0f / std::max(scale, 1.0f));
    return ImVec2(width_px * f, height_px * f);
}

std::vector<size_t> emote_matches(const EmoteSection& section, const std::string& lowered_query) {
    std::vector<size_t> out;
    // The shorter of the two vectors bounds the indices.
    const size_t n = std::min(section.emotes.size(), section.lowered.size());
    if (lowered_query.empty()) {
        out.resize(n);
        std::iota(out.begin(), out.end(), size_t{0});
        return out;
    }
    for (size_t i = 0; i < n; ++i)
        if (section.lowered[i].find(lowered_query) != std::string::npos) out.push_back(i);
    return out;
}

void emote_grid_ui(const std::vector<EmoteSection>& sections, const std::string& lowered_query, float tile,
                   ImageCache& images, bool animate_emotes, double frame_time, Repainter* repaint,
                   std::optional<std::string>& picked) {
    const size_t columns = emote_grid_columns(ImGui::GetContentRegionAvail().x, tile);
    const TextFont header_font{FontFamily::Proportional, EMOTE_HEADER_FONT_SIZE};
    bool first_section = true;
    for (const EmoteSection& section : sections) {
        const std::vector<size_t> matches = emote_matches(section, lowered_query);
        if (matches.empty()) continue;
        if (!first_section) ImGui::Spacing();
        first_section = false;
        const std::string header = section.title + " (" + std::to_string(matches.size()) + ")";
        const TextSize header_size = measure_text(header_font, header);
        const ImVec2 header_pos = ImGui::GetCursorScreenPos();
        // Dummy takes the header's room in the layout; draw_text then paints at the saved
        // position.
        ImGui::Dummy(ImVec2(header_size.width, header_size.height));
        draw_text(ImGui::GetWindowDrawList(), header_font, header_pos, to_imgui(EMOTE_HEADER_TEXT), header);

        // Zero spacing makes rows touch, so tiles sit at exact multiples of the tile size.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        for (size_t first = 0; first < matches.size(); first += columns) {
            // The last row may be partial: 12 matches in 5 columns give rows of 5, 5 and 2.
            const size_t count = std::min(columns, matches.size() - first);
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(float(count) * tile, tile));
            // Rows out of view only take their room: a long list stays cheap and
            // queues no image it does not show.
            if (!ImGui::IsItemVisible()) continue;
            // Tiles are placed by hand over the row's Dummy and do not move the cursor.
            for (size_t k = 0; k < count; ++k)
                emote_tile_ui(section.emotes[matches[first + k]], ImVec2(origin.x + float(k) * tile, origin.y), tile,
                              images, animate_emotes, frame_time, repaint, picked);
        }
        ImGui::PopStyleVar();
    }
}

void emote_picker_ui(EmotePicker& picker, ImageCache& images, bool animate_emotes, double frame_time,
                     Repainter* repaint, std::optional<std::string>& picked) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (picker.focus_search) {
        ImGui::SetKeyboardFocusHere();
        // Cleared at once, so focus is taken only in the first frame.
        picker.focus_search = false;
    }
    input_text_with_hint("##emote search", "Search emotes", picker.search);
    const std::string query = unicode_lower(picker.search);
    // A zero size fills the rest of the window. EndChild is called whatever BeginChild returns, as
    // ImGui requires.
    if (ImGui::BeginChild("##emote grid", ImVec2(0.0f, 0.0f), false))
        emote_grid_ui(picker.sections, query, EMOTE_TILE_SIZE, images, animate_emotes, frame_time, repaint, picked);
    ImGui::EndChild();
}

}  // namespace wombly
