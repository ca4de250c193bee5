/*
 * Builds a FrameFingerprint from ImDrawData by feeding the display geometry, then each draw list's
 * vertex bytes, index bytes and per-command fields, into one Hasher in a fixed order, then
 * finishing it. Hasher keeps a single running state: each add mixes whole 8-byte words and then a
 * length-tagged tail. finish only reads that state. Alongside the hash, the byte and command
 * totals are summed, so equality needs both to match.
 */
#include "frame_fingerprint.hpp"

#include <cstring>

#include "imgui.h"

namespace wombly::host {

namespace {

// A multiply-and-rotate mix over 8-byte words: fast enough for a frame's
// megabytes of vertices every frame, and any changed byte changes the hash.
class Hasher {
public:
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        uint64_t tail = 0;
        // An empty draw list may have no buffer at all: no copy from it.
        if (size > i) std::memcpy(&tail, bytes + i, size - i);
        // The length in the top byte keeps equal tails of different lengths apart: 3 zero bytes
        // mix 3<<56 and 5 zero bytes mix 5<<56. Even size 0 mixes once.
        mix(tail ^ (uint64_t(size) << 56));
    }
    template <typename T>
    void add_value(const T& value) {
        add(&value, sizeof(value));
    }
    uint64_t finish() const {
        uint64_t h = state_;
        // Shift and multiply steps spread the state's high bits into the low ones, so a change
        // anywhere moves the whole result.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 33);
    }

private:
    void mix(uint64_t word) {
        state_ ^= word * 0x9E3779B97F4A7C15ULL;
        state_ = ((state_ << 31) | (state_ >> 33)) * 0xBF58476D1CE4E5B9ULL;
    }
    uint64_t state_ = 0x243F6A8885A308D3ULL;
};

}  // namespace

FrameFingerprint frame_fingerprint(const ImDrawData& data) {
    Hasher h;
    FrameFingerprint out;
    h.add_value(data.DisplayPos);
    h.add_value(data.DisplaySize);
    h.add_value(data.FramebufferScale);
    h.add_value(data.CmdListsCount);
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        const size_t vertex_bytes = size_t(list.VtxBuffer.Size) * sizeof(ImDrawVert);
        const size_t index_bytes = size_t(list.IdxBuffer.Size) * sizeof(ImDrawIdx);
        // Each buffer's byte count goes in before its bytes, so bytes that move from one list or
        // buffer to the next change the hash.
        h.add_value(vertex_bytes);
        h.add(list.VtxBuffer.Data, vertex_bytes);
        h.add_value(index_bytes);
        h.add(list.IdxBuffer.Data, index_bytes);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            h.add_value(cmd.ClipRect);
            h.add_value(cmd.TextureId);
            h.add_value(cmd.VtxOffset);
            h.add_value(cmd.IdxOffset);
            h.add_value(cmd.ElemCount);
            h.add_value(cmd.UserCallback);
            h.add_value(cmd.UserCallbackData);
        }
        // These totals are compared in operator== together with the hash.
        out.vertex_bytes += vertex_bytes;
        out.index_bytes += index_bytes;
        out.commands += size_t(list.CmdBuffer.Size);
    }
    out.hash = h.finish();
    return out;
}

}  // namespace wombly::host
