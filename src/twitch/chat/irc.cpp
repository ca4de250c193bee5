#include "twitch/chat/irc.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <shared_mutex>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#define WOMBLY_IRC_SSE2 1
#endif

namespace wombly {

namespace {

constexpr size_t MIN_INDEX_SLOTS = 16;

inline uint32_t load_le32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Tag keys are short and differ in length or at their ends, so the length and
// the first and last four bytes tell them apart; equal hashes still compare
// the whole key.
inline uint32_t tag_hash(std::string_view key) {
    const size_t n = key.size();
    uint32_t head = 0, tail = 0;
    if (n >= 4) {
        head = load_le32(key.data());
        tail = load_le32(key.data() + n - 4);
    } else {
        for (size_t i = 0; i < n; ++i) head = (head << 8) | static_cast<unsigned char>(key[i]);
    }
    uint32_t h = static_cast<uint32_t>(n) * 0x9E3779B1u ^ head * 0x85EBCA77u ^ tail * 0xC2B2AE3Du;
    return h ^ (h >> 15);
}

// The first of `a`, `b` or `c` in [p, end), or `end`.
inline const char* find_any_of(const char* p, const char* end, char a, char b, char c) {
#ifdef WOMBLY_IRC_SSE2
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                                         _mm_cmpeq_epi8(chunk, vc));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
#if defined(_MSC_VER) && !defined(__clang__)
            unsigned long bit;
            _BitScanForward(&bit, mask);
            return p + bit;
#else
            return p + __builtin_ctz(mask);
#endif
        }
        p += 16;
    }
#endif
    while (p < end && *p != a && *p != b && *p != c) ++p;
    return p;
}

// Spreads the high bits of the hash into the slot bits.
inline size_t slot_of(uint32_t h) { return h ^ (h >> 13) ^ (h >> 22); }

size_t next_power_of_two(size_t n) {
    size_t p = MIN_INDEX_SLOTS;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

// ---- IrcTags ----

std::string_view IrcTags::key_of(const Entry& e) const {
    if (e.key_ptr) return std::string_view(e.key_ptr, e.key_size);
    return std::string_view(buffer_.data() + e.key_offset, e.key_size);
}

std::string_view IrcTags::value_of(const Entry& e) const {
    if (e.value_ptr) return std::string_view(e.value_ptr, e.value_size);
    return std::string_view(buffer_.data() + e.value_offset, e.value_size);
}

IrcTags::Item IrcTags::item_at(size_t i) const {
    const Entry& e = entries_[i];
    return Item{key_of(e), value_of(e)};
}

long IrcTags::find_slot(std::string_view key) const {
    if (index_.empty()) return -1;
    const uint32_t h = tag_hash(key);
    const size_t mask = index_.size() - 1;
    for (size_t slot = slot_of(h) & mask;; slot = (slot + 1) & mask) {
        const uint64_t at = index_[slot];
        if (at == 0) return -1;
        if (static_cast<uint32_t>(at >> 32) != h) continue;
        const size_t i = static_cast<uint32_t>(at) - 1;
        if (key_of(entries_[i]) == key) return static_cast<long>(i);
    }
}

std::optional<std::string_view> IrcTags::get(std::string_view key) const {
    const long at = find_slot(key);
    if (at < 0) return std::nullopt;
    return value_of(entries_[static_cast<size_t>(at)]);
}

std::string_view IrcTags::value_or(std::string_view key, std::string_view fallback) const {
    const long at = find_slot(key);
    if (at < 0) return fallback;
    return value_of(entries_[static_cast<size_t>(at)]);
}

std::vector<IrcTags::Item> IrcTags::items() const {
    std::vector<Item> out;
    out.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) out.push_back(item_at(i));
    return out;
}

uint64_t IrcTags::index_slot_value(uint32_t hash, size_t entry) {
    return (static_cast<uint64_t>(hash) << 32) | static_cast<uint64_t>(entry + 1);
}

void IrcTags::grow_index(size_t min_entries) {
    const size_t wanted = next_power_of_two(min_entries * 2);
    if (index_.size() >= wanted) return;
    index_.assign(wanted, 0);
    const size_t mask = wanted - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        size_t slot = slot_of(entries_[i].hash) & mask;
        while (index_[slot] != 0) slot = (slot + 1) & mask;
        index_[slot] = index_slot_value(entries_[i].hash, i);
    }
}

void IrcTags::clear() {
    if (entries_.empty() && buffer_.empty()) return;
    entries_.clear();
    buffer_.clear();
    std::fill(index_.begin(), index_.end(), 0);
}

void IrcTags::clear_for(size_t expected_entries) {
    entries_.clear();
    buffer_.clear();
    if (entries_.capacity() < expected_entries) entries_.reserve(expected_entries);
    const size_t wanted = next_power_of_two(expected_entries * 2);
    if (index_.size() < wanted) index_.resize(wanted);
    std::fill(index_.begin(), index_.end(), 0);
}

void IrcTags::insert_entry(const Entry& e) {
    if ((entries_.size() + 1) * 2 > index_.size()) grow_index(entries_.size() + 1);
    const size_t mask = index_.size() - 1;
    size_t slot = slot_of(e.hash) & mask;
    for (; index_[slot] != 0; slot = (slot + 1) & mask) {
        if (static_cast<uint32_t>(index_[slot] >> 32) != e.hash) continue;
        Entry& old = entries_[static_cast<uint32_t>(index_[slot]) - 1];
        if (key_of(old) == key_of(e)) {
            // A later tag with the same key replaces the value; the key stays.
            old.value_ptr = e.value_ptr;
            old.value_offset = e.value_offset;
            old.value_size = e.value_size;
            return;
        }
    }
    index_[slot] = index_slot_value(e.hash, entries_.size());
    entries_.push_back(e);
}

void IrcTags::set(std::string_view key, std::string_view value) {
    // A key or value that is a view into this line's own buffer (copying one
    // tag to another) would dangle once the buffer grows: copy it out first.
    const auto in_buffer = [&](std::string_view v) {
        const std::less<const char*> before;
        return !v.empty() && !before(v.data(), buffer_.data()) && before(v.data(), buffer_.data() + buffer_.size());
    };
    if (in_buffer(key) || in_buffer(value)) {
        const std::string own_key(key), own_value(value);
        set(own_key, own_value);
        return;
    }
    Entry e{};
    e.key_ptr = nullptr;
    e.value_ptr = nullptr;
    e.key_offset = static_cast<uint32_t>(buffer_.size());
    e.key_size = static_cast<uint32_t>(key.size());
    buffer_.append(key);
    e.value_offset = static_cast<uint32_t>(buffer_.size());
    e.value_size = static_cast<uint32_t>(value.size());
    buffer_.append(value);
    e.hash = tag_hash(key);
    insert_entry(e);
}

void IrcTags::parse_block(std::string_view block) {
    // A busy channel's lines carry about twenty tags.
    clear_for(24);

    // One pass over the block: the key up to "=" or ";", then the value up to
    // the next ";". Values without escapes stay views into the block; only
    // escaped ones are unescaped into the buffer.
    const char* p = block.data();
    const char* const end = p + block.size();
    static const char EMPTY[] = "";
    while (true) {
        const char* const key_start = p;
        p = find_any_of(p, end, '=', ';', ';');
        Entry e{};
        e.key_ptr = key_start ? key_start : EMPTY;
        e.key_size = static_cast<uint32_t>(p - key_start);
        e.hash = tag_hash(std::string_view(e.key_ptr, e.key_size));
        e.value_ptr = EMPTY;
        if (p < end && *p == '=') {
            ++p;
            const char* const value_start = p;
            p = find_any_of(p, end, ';', '\\', '\\');
            if (p < end && *p == '\\') {
                p = find_any_of(p, end, ';', ';', ';');
                e.value_ptr = nullptr;
                e.value_offset = static_cast<uint32_t>(buffer_.size());
                unescape_tag_value(std::string_view(value_start, static_cast<size_t>(p - value_start)), buffer_);
                e.value_size = static_cast<uint32_t>(buffer_.size() - e.value_offset);
            } else {
                e.value_ptr = value_start;
                e.value_size = static_cast<uint32_t>(p - value_start);
            }
        }
        insert_entry(e);

        if (p >= end) break;
        ++p;  // the ";"
    }
}

// ---- parsing ----

void unescape_tag_value(std::string_view escaped, std::string& out) {
    size_t pos = 0;
    while (pos < escaped.size()) {
        const size_t slash = escaped.find('\\', pos);
        if (slash == std::string_view::npos) {
            out.append(escaped.substr(pos));
            return;
        }
        out.append(escaped.substr(pos, slash - pos));
        if (slash + 1 >= escaped.size()) return;  // a lone final backslash is dropped
        switch (const char c = escaped[slash + 1]) {
            case ':': out.push_back(';'); break;
            case 's': out.push_back(' '); break;
            case '\\': out.push_back('\\'); break;
            case 'r': out.push_back('\r'); break;
            case 'n': out.push_back('\n'); break;
            default: out.push_back(c); break;
        }
        pos = slash + 2;
    }
}

std::optional<IrcLine> parse_irc_line(std::string_view raw) {
    std::optional<IrcLine> line(std::in_place);
    if (!parse_irc_line(raw, *line)) return std::nullopt;
    return line;
}

bool parse_irc_line(std::string_view raw, IrcLine& line) {
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    if (raw.empty()) return false;
    // Offsets and indexes inside the tags are 32-bit; no real chat line comes near that.
    if (raw.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;

    line.prefix = {};
    line.command = {};
    line.params.clear();
    line.trailing.reset();
    std::string_view rest = raw;
    if (rest.front() == '@') {
        const size_t space = rest.find(' ', 1);
        if (space == std::string_view::npos) return false;
        line.tags.parse_block(rest.substr(1, space - 1));
        rest = rest.substr(space + 1);
    } else {
        line.tags.clear();
    }

    if (!rest.empty() && rest.front() == ':') {
        const size_t space = rest.find(' ');
        std::string_view prefix;
        if (space == std::string_view::npos) {
            prefix = rest.substr(1);
            rest = {};
        } else {
            prefix = rest.substr(1, space - 1);
            rest = rest.substr(space + 1);
        }
        line.prefix = prefix.substr(0, prefix.find('!'));
    }

    std::string_view head = rest;
    const size_t colon = rest.find(" :");
    if (colon != std::string_view::npos) {
        line.trailing = rest.substr(colon + 2);
        head = rest.substr(0, colon);
    }

    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find(' ', pos);
        if (end == std::string_view::npos) end = head.size();
        if (end > pos) {
            const std::string_view word = head.substr(pos, end - pos);
            if (line.command.empty())
                line.command = word;
            else
                line.params.push_back(word);
        }
        pos = end + 1;
    }
    if (line.command.empty()) return false;
    return true;
}

std::optional<Rgba> parse_hex_color(std::string_view value) {
    while (!value.empty() && value.front() == '#') value.remove_prefix(1);
    if (value.size() != 6) return std::nullopt;
    size_t i = value.front() == '+' ? 1 : 0;
    if (i == value.size()) return std::nullopt;
    uint32_t n = 0;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        n = (n << 4) | digit;
    }
    return Rgba{static_cast<uint8_t>((n >> 16) & 0xFF), static_cast<uint8_t>((n >> 8) & 0xFF),
                static_cast<uint8_t>(n & 0xFF), 255};
}

namespace {

struct TextBadge {
    std::string_view set;
    std::string_view text;
    Rgba color;
};
constexpr TextBadge TEXT_BADGES[] = {
    {"bits", "BITS", {156, 92, 214, 255}},
    {"founder", "SUB", {130, 72, 216, 255}},
    {"subscriber", "SUB", {130, 72, 216, 255}},
    {"sub-gifter", "GIFT", {47, 127, 143, 255}},
};

}  // namespace

std::vector<Badge> parse_badges(const Store& store, std::string_view channel,
                                std::optional<std::string_view> badges) {
    std::vector<Badge> out;
    if (!badges) return out;

    // The one place two store locks are held together: channel, then global.
    std::shared_lock channel_lock(store.channel_badges.lock);
    const auto channel_it = store.channel_badges.value.find(std::string(channel));
    const BadgeMap* channel_map =
        channel_it == store.channel_badges.value.end() ? nullptr : &channel_it->second;
    std::shared_lock global_lock(store.global_badges.lock);
    const BadgeMap& global_map = store.global_badges.value;

    std::string key;
    const std::string_view list = *badges;
    size_t pos = 0;
    while (true) {
        size_t end = list.find(',', pos);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view item = list.substr(pos, end - pos);
        const std::string_view set = item.substr(0, item.find('/'));

        key.assign(item);
        const Badge* found = nullptr;
        if (channel_map) {
            auto it = channel_map->find(key);
            if (it != channel_map->end()) found = &it->second;
        }
        if (!found) {
            auto it = global_map.find(key);
            if (it != global_map.end()) found = &it->second;
        }
        if (!found && set != "bits" && set != "subscriber") {
            key.assign(set);
            key.append("/1");
            auto it = global_map.find(key);
            if (it != global_map.end()) found = &it->second;
        }
        if (found) {
            out.push_back(*found);
        } else {
            for (const TextBadge& t : TEXT_BADGES) {
                if (t.set != set) continue;
                Badge badge;
                badge.text = t.text;
                badge.title.assign(item);
                for (char& c : badge.title)
                    if (c == '/') c = ' ';
                badge.color = t.color;
                out.push_back(std::move(badge));
                break;
            }
        }

        if (end == list.size()) break;
        pos = end + 1;
    }
    return out;
}

}  // namespace wombly
