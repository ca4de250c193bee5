#include "host/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "imgui.h"

namespace wombly::host {

namespace {

// A multiply-and-rotate mix over 8-byte words, any changed byte of which
// changes the hash. Long runs go through four independent lanes, folded in
// at the end: one chain of multiplies waits on itself, and a frame hashes a
// few hundred kilobytes every frame.
class Hasher {
public:
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        size_t i = 0;
        if (size >= 64) {
            uint64_t lanes[4] = {state_, state_ ^ 0x1, state_ ^ 0x2, state_ ^ 0x3};
            for (; i + 32 <= size; i += 32) {
                for (int k = 0; k < 4; ++k) {
                    uint64_t word;
                    std::memcpy(&word, bytes + i + 8 * size_t(k), 8);
                    lanes[k] = mixed(lanes[k], word);
                }
            }
            for (uint64_t lane : lanes) mix(lane);
        }
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        uint64_t tail = 0;
        // An empty draw list may have no buffer at all: no copy from it.
        if (size > i) std::memcpy(&tail, bytes + i, size - i);
        mix(tail ^ (uint64_t(size) << 56));
    }
    template <typename T>
    void add_value(const T& value) {
        add(&value, sizeof(value));
    }
    void mix(uint64_t word) { state_ = mixed(state_, word); }
    uint64_t finish() const {
        uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 33);
    }

private:
    static uint64_t mixed(uint64_t state, uint64_t word) {
        state ^= word * 0x9E3779B97F4A7C15ULL;
        return ((state << 31) | (state >> 33)) * 0xBF58476D1CE4E5B9ULL;
    }
    uint64_t state_ = 0x243F6A8885A308D3ULL;
};

// The command's indices relative to `lowest`, hashed in blocks.
void add_relative_indices(Hasher& h, const ImDrawIdx* first, const ImDrawIdx* last, ImDrawIdx lowest) {
    ImDrawIdx block[256];
    while (first != last) {
        const size_t n = std::min<size_t>(size_t(last - first), std::size(block));
        for (size_t i = 0; i < n; ++i) block[i] = ImDrawIdx(first[i] - lowest);
        h.add(block, n * sizeof(ImDrawIdx));
        first += n;
    }
}

// The pixels a run of vertices can reach, in GL's window coordinates: their
// bounds, a pixel wider on every side for the rounding of the projection.
class PixelBounds {
public:
    explicit PixelBounds(const ImDrawData& data)
        : off_(data.DisplayPos), scale_(data.FramebufferScale), height_(framebuffer_box(data).y1) {}
    void add(const ImVec2& p) {
        min_ = ImVec2(std::min(min_.x, p.x), std::min(min_.y, p.y));
        max_ = ImVec2(std::max(max_.x, p.x), std::max(max_.y, p.y));
    }
    PixelBox box() const {
        if (!(min_.x <= max_.x && min_.y <= max_.y)) return {};
        const auto lower = [](float v) { return int(std::floor(v)) - 1; };
        const auto upper = [](float v) { return int(std::ceil(v)) + 1; };
        const float top = (min_.y - off_.y) * scale_.y, bottom = (max_.y - off_.y) * scale_.y;
        return {lower((min_.x - off_.x) * scale_.x), lower(float(height_) - bottom), upper((max_.x - off_.x) * scale_.x),
                upper(float(height_) - top)};
    }

private:
    ImVec2 off_, scale_;
    int height_;
    ImVec2 min_{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    ImVec2 max_{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
};

// The command's key and reach. The key hashes its indices relative to the
// lowest vertex they reach and the vertices from there to the highest, so the
// same drawing anywhere in the buffer gives the same key; the reach is its
// scissor held to those vertices' bounds.
DrawnCommand describe_command(const ImDrawData& data, const ImDrawList& list, const ImDrawCmd& cmd) {
    Hasher h;
    h.add_value(cmd.ClipRect);
    h.add_value(cmd.TextureId);
    h.add_value(cmd.ElemCount);
    const size_t index_end = std::min<size_t>(size_t(cmd.IdxOffset) + cmd.ElemCount, size_t(list.IdxBuffer.Size));
    const ImDrawIdx* first = list.IdxBuffer.Data + std::min<size_t>(cmd.IdxOffset, index_end);
    const ImDrawIdx* last = list.IdxBuffer.Data + index_end;
    if (first == last) return {h.finish(), {}};
    ImDrawIdx lowest = *first, highest = *first;
    for (const ImDrawIdx* i = first; i != last; ++i) {
        lowest = std::min(lowest, *i);
        highest = std::max(highest, *i);
    }
    add_relative_indices(h, first, last, lowest);
    const size_t vertex_begin = std::min<size_t>(size_t(cmd.VtxOffset) + lowest, size_t(list.VtxBuffer.Size));
    const size_t vertex_end = std::min<size_t>(size_t(cmd.VtxOffset) + highest + 1, size_t(list.VtxBuffer.Size));
    h.add(list.VtxBuffer.Data + vertex_begin, (vertex_end - vertex_begin) * sizeof(ImDrawVert));
    const PixelBox scissor = command_scissor(data, cmd);
    if (scissor.empty()) return {h.finish(), {}};
    PixelBounds bounds(data);
    for (size_t v = vertex_begin; v < vertex_end; ++v) bounds.add(list.VtxBuffer.Data[v].pos);
    return {h.finish(), bounds.box().intersected(scissor)};
}

bool same_commands(const DrawnList& a, const DrawnList& b) {
    return std::equal(a.commands.begin(), a.commands.end(), b.commands.begin(), b.commands.end(),
                      [](const DrawnCommand& x, const DrawnCommand& y) { return x.key == y.key && x.box == y.box; });
}

// Each key of a list's commands with how many commands have it, sorted by
// key: a few vectors a frame where a hash map took a node per command.
using KeyCounts = std::vector<std::pair<uint64_t, int>>;

// The boxes of `from`'s commands that the other list lacks go into `damage`;
// the keys of the rest, in their order, are returned. `left` counts the other
// list's keys.
std::vector<uint64_t> shared_keys_in_order(const DrawnList& from, KeyCounts left, Damage& damage) {
    std::vector<uint64_t> shared;
    for (const DrawnCommand& c : from.commands) {
        auto it = std::lower_bound(left.begin(), left.end(), c.key,
                                   [](const std::pair<uint64_t, int>& entry, uint64_t key) { return entry.first < key; });
        if (it != left.end() && it->first == c.key && it->second > 0) {
            --it->second;
            shared.push_back(c.key);
        } else {
            damage.add(c.box);
        }
    }
    return shared;
}

KeyCounts key_counts(const DrawnList& list) {
    KeyCounts counts;
    counts.reserve(list.commands.size());
    for (const DrawnCommand& c : list.commands) counts.emplace_back(c.key, 1);
    std::sort(counts.begin(), counts.end());
    size_t kept = 0;
    for (const std::pair<uint64_t, int>& entry : counts) {
        if (kept > 0 && counts[kept - 1].first == entry.first) ++counts[kept - 1].second;
        else counts[kept++] = entry;
    }
    counts.resize(kept);
    return counts;
}

PixelBox list_extent(const DrawnList& list) {
    PixelBox out;
    for (const DrawnCommand& c : list.commands) out = out.united(c.box);
    return out;
}

void add_changed_pixels_of_list(const DrawnList& shown, const DrawnList& next, Damage& damage) {
    const std::vector<uint64_t> kept = shared_keys_in_order(shown, key_counts(next), damage);
    const std::vector<uint64_t> still = shared_keys_in_order(next, key_counts(shown), damage);
    if (kept != still) damage.add(list_extent(shown).united(list_extent(next)));
}

bool overlap(const PixelBox& a, const PixelBox& b) { return !a.intersected(b).empty(); }

// More boxes than this are drawn and copied as their bounds.
constexpr size_t MOST_BOXES = 16;

}  // namespace

PixelBox PixelBox::united(const PixelBox& other) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
}

PixelBox PixelBox::intersected(const PixelBox& other) const {
    const PixelBox out{std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
    return out.empty() ? PixelBox{} : out;
}

void Damage::add(const PixelBox& box) {
    if (box.empty()) return;
    PixelBox grown = box;
    // A box merged may now overlap boxes it missed before.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < boxes_.size(); ++i) {
            if (!overlap(boxes_[i], grown)) continue;
            grown = grown.united(boxes_[i]);
            boxes_.erase(boxes_.begin() + std::ptrdiff_t(i));
            merged = true;
            break;
        }
    }
    boxes_.push_back(grown);
    if (boxes_.size() > MOST_BOXES) {
        PixelBox bounds;
        for (const PixelBox& b : boxes_) bounds = bounds.united(b);
        boxes_ = {bounds};
    }
}

bool Damage::reaches(const PixelBox& box) const {
    return std::any_of(boxes_.begin(), boxes_.end(), [&](const PixelBox& b) { return overlap(b, box); });
}

PixelBox framebuffer_box(const ImDrawData& data) {
    return {0, 0, int(data.DisplaySize.x * data.FramebufferScale.x), int(data.DisplaySize.y * data.FramebufferScale.y)};
}

PixelBox command_scissor(const ImDrawData& data, const ImDrawCmd& cmd) {
    const PixelBox fb = framebuffer_box(data);
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    const ImVec2 clip_min((cmd.ClipRect.x - off.x) * scale.x, (cmd.ClipRect.y - off.y) * scale.y);
    const ImVec2 clip_max((cmd.ClipRect.z - off.x) * scale.x, (cmd.ClipRect.w - off.y) * scale.y);
    if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) return {};
    const int x = int(clip_min.x), y = int(float(fb.y1) - clip_max.y);
    const int w = int(clip_max.x - clip_min.x), h = int(clip_max.y - clip_min.y);
    return PixelBox{x, y, x + w, y + h}.intersected(fb);
}

DrawnFrame drawn_frame(const ImDrawData& data) {
    DrawnFrame frame;
    Hasher display;
    display.add_value(data.DisplayPos);
    display.add_value(data.DisplaySize);
    display.add_value(data.FramebufferScale);
    frame.display_key = display.finish();
    frame.framebuffer = framebuffer_box(data);
    frame.lists.reserve(size_t(std::max(data.CmdListsCount, 0)));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        DrawnList& drawn = frame.lists.emplace_back();
        drawn.list = &list;
        drawn.commands.reserve(size_t(list.CmdBuffer.Size));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) frame.has_callbacks = true;
            drawn.commands.push_back(describe_command(data, list, cmd));
        }
    }
    return frame;
}

Damage changed_pixels(const DrawnFrame& shown, const DrawnFrame& next) {
    const Damage whole(next.framebuffer);
    if (shown.display_key != next.display_key || shown.framebuffer != next.framebuffer || shown.has_callbacks ||
        next.has_callbacks || shown.lists.size() != next.lists.size())
        return whole;
    Damage damage;
    for (size_t l = 0; l < next.lists.size(); ++l) {
        const DrawnList &before = shown.lists[l], &now = next.lists[l];
        if (before.list != now.list) return whole;  // windows opened, closed or restacked
        if (!same_commands(before, now)) add_changed_pixels_of_list(before, now, damage);
    }
    return damage;  // every reach lies within the framebuffer already
}

void keep_commands_reaching(ImDrawData& data, const Damage& damage) {
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& list = *data.CmdLists[l];
        for (ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) continue;
            const PixelBox scissor = command_scissor(data, cmd);
            // The triangles that reach the damage move to the front of the
            // command's indices; the others cover none of its pixels.
            unsigned kept = 0;
            if (damage.reaches(scissor)) {
                ImDrawIdx* indices = list.IdxBuffer.Data + cmd.IdxOffset;
                const ImDrawVert* vertices = list.VtxBuffer.Data + cmd.VtxOffset;
                for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
                    PixelBounds bounds(data);
                    for (unsigned k = 0; k < 3; ++k) bounds.add(vertices[indices[t + k]].pos);
                    if (!damage.reaches(bounds.box().intersected(scissor))) continue;
                    if (kept != t) std::copy(indices + t, indices + t + 3, indices + kept);
                    kept += 3;
                }
            }
            cmd.ElemCount = kept;
            // An empty clip rectangle: the backend skips the command.
            if (kept == 0) cmd.ClipRect = ImVec4(data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x, data.DisplayPos.y);
        }
    }
}

}  // namespace wombly::host
