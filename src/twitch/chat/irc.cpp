#include "twitch/chat/irc.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#define WOMBLY_IRC_SSE2 1
#endif

#include "base/encoding.hpp"

namespace wombly {

namespace {

constexpr size_t MIN_INDEX_SLOTS = 16;
// A busy channel's lines carry about twenty tags.
constexpr size_t USUAL_TAGS = 24;

inline unsigned lowest_bit(uint64_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long bit;
    _BitScanForward64(&bit, mask);
    return static_cast<unsigned>(bit);
#else
    return static_cast<unsigned>(__builtin_ctzll(mask));
#endif
}

// Little-endian, byte by byte so that the known tags below can be checked at
// compile time; compilers make one load of it.
constexpr uint32_t load_le32(const char* p) {
    return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

// Tag keys are short and differ in length or at their ends, so the length and
// the first and last four bytes tell them apart; equal hashes still compare
// the whole key. The multipliers were searched for so that every tag Twitch
// sends lands in a slot of its own in the parse table: inserting a line's tags
// and looking up any of them, present or not, then takes one probe.
constexpr uint32_t tag_hash(const char* key, size_t n) {
    uint32_t head = 0, tail = 0;
    if (n >= 4) {
        head = load_le32(key);
        tail = load_le32(key + n - 4);
    } else if (n > 0) {
        head = static_cast<uint32_t>(static_cast<unsigned char>(key[0])) |
               static_cast<uint32_t>(static_cast<unsigned char>(key[n / 2])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(key[n - 1])) << 16;
    }
    const uint32_t h = static_cast<uint32_t>(n) * 0xDB568FE1u ^ head * 0xBEAD9B75u ^ tail * 0xDF6CAE11u;
    return h ^ (h >> 15);
}

// Spreads the high bits of the hash into the slot bits.
constexpr size_t slot_of(uint32_t h) { return h ^ (h >> 13) ^ (h >> 22); }

// The index size a parse starts with; larger tables keep the known tags apart.
constexpr size_t PARSE_INDEX_SLOTS = 128;

constexpr std::string_view TWITCH_TAGS[] = {
    "badge-info", "badges", "bits", "client-nonce", "color", "display-name", "emote-only", "emotes", "first-msg",
    "flags", "id", "mod", "returning-chatter", "room-id", "subscriber", "tmi-sent-ts", "turbo", "user-id",
    "user-type", "vip", "reply-parent-display-name", "reply-parent-msg-body", "reply-parent-msg-id",
    "reply-parent-user-id", "reply-parent-user-login", "reply-thread-parent-display-name",
    "reply-thread-parent-msg-id", "reply-thread-parent-user-id", "reply-thread-parent-user-login", "login",
    "msg-id", "system-msg", "msg-param-cumulative-months", "msg-param-months", "msg-param-should-share-streak",
    "msg-param-streak-months", "msg-param-sub-plan", "msg-param-sub-plan-name", "msg-param-recipient-display-name",
    "msg-param-recipient-id", "msg-param-recipient-user-name", "msg-param-gift-months", "msg-param-mass-gift-count",
    "msg-param-sender-count", "msg-param-origin-id", "msg-param-color", "ban-duration", "target-user-id",
    "target-msg-id", "followers-only", "r9k", "rituals", "slow", "subs-only", "emote-sets",
};

constexpr bool twitch_tags_take_distinct_slots() {
    bool used[PARSE_INDEX_SLOTS] = {};
    for (std::string_view key : TWITCH_TAGS) {
        const size_t slot = slot_of(tag_hash(key.data(), key.size())) & (PARSE_INDEX_SLOTS - 1);
        if (used[slot]) return false;
        used[slot] = true;
    }
    return true;
}
static_assert(twitch_tags_take_distinct_slots(), "a Twitch tag shares its slot with another: search new multipliers");

// Bit i set where p[i] is one of "=", ";", a backslash or a space: the bytes
// that end a tag key, a value or the whole block. 64 bytes from `p` must be
// readable.
inline uint64_t tag_marks(const char* p) {
#ifdef WOMBLY_IRC_SSE2
    const __m128i eq = _mm_set1_epi8('='), semi = _mm_set1_epi8(';'), slash = _mm_set1_epi8('\\'),
                  space = _mm_set1_epi8(' ');
    uint64_t marks = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, eq), _mm_cmpeq_epi8(c, semi)),
                                         _mm_or_si128(_mm_cmpeq_epi8(c, slash), _mm_cmpeq_epi8(c, space)));
        marks |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * i);
    }
    return marks;
#else
    uint64_t marks = 0;
    for (int i = 0; i < 64; ++i) {
        const char c = p[i];
        if (c == '=' || c == ';' || c == '\\' || c == ' ') marks |= uint64_t{1} << i;
    }
    return marks;
#endif
}

// The marks of the 64 bytes of `text` from `at`; bytes past its end count as
// none (a short tail is copied out rather than read past the line).
inline uint64_t tag_marks_at(const char* text, size_t n, size_t at) {
    if (n - at >= 64) return tag_marks(text + at);
    char tail[64] = {};
    std::memcpy(tail, text + at, n - at);
    return tag_marks(tail);
}

// The first `c` in [p, end), or `end`.
inline const char* find_byte(const char* p, const char* end, char c) {
#ifdef WOMBLY_IRC_SSE2
    const __m128i vc = _mm_set1_epi8(c);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, vc)));
        if (mask != 0) return p + lowest_bit(mask);
        p += 16;
    }
#endif
    while (p < end && *p != c) ++p;
    return p;
}

inline uint64_t index_slot_value(uint32_t hash, size_t entry) {
    return (static_cast<uint64_t>(hash) << 32) | static_cast<uint64_t>(entry + 1);
}

size_t next_power_of_two(size_t n) {
    size_t p = MIN_INDEX_SLOTS;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

// ---- IrcTags ----

IrcTags::Item IrcTags::item_at(size_t i) const {
    const Entry& e = entries_[i];
    return Item{key_of(e), value_of(e)};
}

long IrcTags::find_entry(std::string_view key) const {
    if (index_.empty()) return -1;
    const uint32_t h = tag_hash(key.data(), key.size());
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
    const long at = find_entry(key);
    if (at < 0) return std::nullopt;
    return value_of(entries_[static_cast<size_t>(at)]);
}

std::string_view IrcTags::value_or(std::string_view key, std::string_view fallback) const {
    const long at = find_entry(key);
    if (at < 0) return fallback;
    return value_of(entries_[static_cast<size_t>(at)]);
}

std::vector<IrcTags::Item> IrcTags::items() const {
    std::vector<Item> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.push_back(item_at(i));
    return out;
}

void IrcTags::make_room() {
    if (count_ == entries_.size()) entries_.resize(std::max(USUAL_TAGS, entries_.size() * 2));
    const size_t wanted = next_power_of_two((count_ + 1) * 2);
    if (index_.size() >= wanted) return;
    index_.assign(wanted, 0);
    const size_t mask = wanted - 1;
    for (size_t i = 0; i < count_; ++i) {
        const std::string_view key = key_of(entries_[i]);
        const uint32_t h = tag_hash(key.data(), key.size());
        size_t slot = slot_of(h) & mask;
        while (index_[slot] != 0) slot = (slot + 1) & mask;
        index_[slot] = index_slot_value(h, i);
    }
}

void IrcTags::clear() {
    block_ = nullptr;
    if (count_ == 0 && buffer_.empty()) return;
    count_ = 0;
    buffer_.clear();
    std::fill(index_.begin(), index_.end(), 0);
}

void IrcTags::clear_for(size_t expected_entries) {
    count_ = 0;
    buffer_.clear();
    if (entries_.size() < expected_entries) entries_.resize(expected_entries);
    const size_t wanted = std::max(PARSE_INDEX_SLOTS, next_power_of_two(expected_entries * 2));
    if (index_.size() < wanted) index_.resize(wanted);
    std::fill(index_.begin(), index_.end(), 0);
}

void IrcTags::insert_entry(const Entry& e, uint32_t hash) {
    if (count_ == entries_.size() || (count_ + 1) * 2 > index_.size()) make_room();
    const size_t mask = index_.size() - 1;
    size_t slot = slot_of(hash) & mask;
    for (; index_[slot] != 0; slot = (slot + 1) & mask) {
        if (static_cast<uint32_t>(index_[slot] >> 32) != hash) continue;
        Entry& old = entries_[static_cast<uint32_t>(index_[slot]) - 1];
        if (key_of(old) == key_of(e)) {
            // A later tag with the same key replaces the value; the key stays.
            old.value_at = e.value_at;
            old.value_size = e.value_size;
            return;
        }
    }
    index_[slot] = index_slot_value(hash, count_);
    entries_[count_++] = e;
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
    e.key_at = static_cast<uint32_t>(buffer_.size()) | IN_BUFFER;
    e.key_size = static_cast<uint32_t>(key.size());
    buffer_.append(key);
    e.value_at = static_cast<uint32_t>(buffer_.size()) | IN_BUFFER;
    e.value_size = static_cast<uint32_t>(value.size());
    buffer_.append(value);
    insert_entry(e, tag_hash(key.data(), key.size()));
}

size_t IrcTags::parse_block(std::string_view text) {
    clear_for(USUAL_TAGS);
    block_ = text.data();

    // One pass over the marks of the whole block: an item's key ends at its
    // first "=" (or at the ";" when it has none), its value at the next ";",
    // and the block at the first space. A backslash in a value marks it for
    // unescaping; the other values stay views into the block.
    const char* const base = text.data();
    const size_t n = text.size();

    // The insert is written out here with its state in locals: this loop is
    // most of the parser's time, and a parsed key is always a view into the
    // block. For the same reason the loop stays in one function longer than
    // a screen: its scan state lives in registers across every item.
    Entry* entries = entries_.data();
    uint64_t* index = index_.data();
    size_t room = std::min(entries_.size(), index_.size() / 2);
    size_t mask = index_.size() - 1;
    size_t count = 0;

    size_t chunk = 0;
    uint64_t marks = n == 0 ? 0 : tag_marks_at(base, n, 0);
    uint32_t item = 0;
    uint32_t value = 0;
    bool in_value = false;
    bool escaped = false;
    while (true) {
        while (marks == 0) {
            chunk += 64;
            if (chunk >= n) {
                count_ = count;
                return std::string_view::npos;
            }
            marks = tag_marks_at(base, n, chunk);
        }
        const uint32_t at = static_cast<uint32_t>(chunk + lowest_bit(marks));
        marks &= marks - 1;
        const char c = base[at];
        if (c == '=') {
            if (!in_value) {
                in_value = true;
                value = at + 1;
            }
            continue;
        }
        if (c == '\\') {
            escaped |= in_value;
            continue;
        }

        // A ";" or the space ends the item.
        Entry e;
        e.key_at = item;
        if (in_value) {
            e.key_size = value - 1 - item;
            e.value_at = value;
            e.value_size = at - value;
            if (escaped) [[unlikely]] {
                const size_t from = buffer_.size();
                unescape_tag_value(std::string_view(base + value, e.value_size), buffer_);
                e.value_at = static_cast<uint32_t>(from) | IN_BUFFER;
                e.value_size = static_cast<uint32_t>(buffer_.size() - from);
            }
        } else {
            e.key_size = at - item;
            e.value_at = at;
            e.value_size = 0;
        }
        const uint32_t hash = tag_hash(base + item, e.key_size);
        if (count == room) [[unlikely]] {
            count_ = count;
            make_room();
            entries = entries_.data();
            index = index_.data();
            room = std::min(entries_.size(), index_.size() / 2);
            mask = index_.size() - 1;
        }
        size_t slot = slot_of(hash) & mask;
        for (; index[slot] != 0; slot = (slot + 1) & mask) {
            if (static_cast<uint32_t>(index[slot] >> 32) != hash) continue;
            Entry& old = entries[static_cast<uint32_t>(index[slot]) - 1];
            if (std::string_view(base + old.key_at, old.key_size) == std::string_view(base + item, e.key_size)) {
                // A later tag with the same key replaces the value; the key stays.
                old.value_at = e.value_at;
                old.value_size = e.value_size;
                goto next_item;
            }
        }
        index[slot] = index_slot_value(hash, count);
        entries[count++] = e;

    next_item:
        if (c == ' ') {
            count_ = count;
            return at;
        }
        item = at + 1;
        in_value = false;
        escaped = false;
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
    // Offsets inside the tags are 31-bit; no real chat line comes near that.
    if (raw.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;

    line.prefix = {};
    line.command = {};
    line.params.clear();
    line.trailing.reset();
    const char* p = raw.data();
    const char* const end = p + raw.size();
    if (*p == '@') {
        const size_t block = line.tags.parse_block(raw.substr(1));
        if (block == std::string_view::npos) return false;
        p += 1 + block + 1;
    } else {
        line.tags.clear();
    }

    if (p < end && *p == ':') {
        ++p;
        const char* const space = find_byte(p, end, ' ');
        const char* const bang = find_byte(p, space, '!');
        line.prefix = std::string_view(p, static_cast<size_t>(bang - p));
        p = space == end ? end : space + 1;
    }

    // The words before the first " :" are the command and its parameters;
    // everything after it is the trailing text.
    const char* word = p;
    while (true) {
        const char* const space = find_byte(p, end, ' ');
        if (space > word) {
            const std::string_view w(word, static_cast<size_t>(space - word));
            if (line.command.empty())
                line.command = w;
            else
                line.params.push_back(w);
        }
        if (space == end) break;
        if (space + 1 < end && space[1] == ':') {
            line.trailing = std::string_view(space + 2, static_cast<size_t>(end - space - 2));
            break;
        }
        p = word = space + 1;
    }
    return !line.command.empty();
}

std::optional<Rgba> parse_hex_color(std::string_view value) {
    while (!value.empty() && value.front() == '#') value.remove_prefix(1);
    if (value.size() != 6) return std::nullopt;
    size_t i = value.front() == '+' ? 1 : 0;
    if (i == value.size()) return std::nullopt;
    uint32_t n = 0;
    for (; i < value.size(); ++i) {
        const int digit = hex_digit_value(value[i]);
        if (digit < 0) return std::nullopt;
        n = (n << 4) | static_cast<uint32_t>(digit);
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

    const BadgesView held = store.badges(channel);
    const BadgeMap* channel_map = held.channel();
    const BadgeMap& global_map = held.global();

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
