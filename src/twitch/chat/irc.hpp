// Twitch chat protocol helpers: raw IRC lines with IRCv3 tags, name colours
// and badge resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"
#include "store.hpp"

namespace wombly {

// The tags of one line. A small hash map from key to unescaped value. Keys and
// the values that need no unescaping are views into the raw line; unescaped
// values, and keys and values given to `set`, live in one buffer, so a made-up
// line may use any key. Parsing into the same tags again reuses their storage,
// so a worker that keeps one line parses without allocating. Views handed out
// stay valid until the next `set` or parse.
class IrcTags {
public:
    struct Item {
        std::string_view key;
        std::string_view value;
    };

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    std::optional<std::string_view> get(std::string_view key) const;
    bool contains(std::string_view key) const { return find_entry(key) >= 0; }
    // The value, or `fallback` when the tag is missing.
    std::string_view value_or(std::string_view key, std::string_view fallback = {}) const;

    // No tags; the storage is kept for the next line.
    void clear();

    // Inserts or replaces; key and value are copied.
    void set(std::string_view key, std::string_view value);

    // Replaces the contents with the tags of the tag block that starts `text`
    // and ends at its first space; keys stay views into `text`. Returns the
    // length of the block, or npos (the contents then unspecified) when `text`
    // has no space.
    size_t parse_block(std::string_view text);

    // Every tag once, in order of first appearance.
    std::vector<Item> items() const;

    class Iterator {
    public:
        Item operator*() const { return tags_->item_at(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return index_ != o.index_; }
        bool operator==(const Iterator& o) const { return index_ == o.index_; }

    private:
        friend class IrcTags;
        Iterator(const IrcTags* t, size_t i) : tags_(t), index_(i) {}
        const IrcTags* tags_;
        size_t index_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, count_); }

private:
    // Where a key and its value lie: offsets from `block_`, the parsed block,
    // or with IN_BUFFER set offsets into `buffer_`. Offsets rather than
    // pointers keep a copied line valid and survive the buffer growing.
    struct Entry {
        uint32_t key_at;
        uint32_t key_size;
        uint32_t value_at;
        uint32_t value_size;
    };
    static constexpr uint32_t IN_BUFFER = 0x80000000u;

    Item item_at(size_t i) const;
    const char* base_of(uint32_t at) const { return (at & IN_BUFFER) ? buffer_.data() : block_; }
    std::string_view key_of(const Entry& e) const {
        return std::string_view(base_of(e.key_at) + (e.key_at & ~IN_BUFFER), e.key_size);
    }
    std::string_view value_of(const Entry& e) const {
        return std::string_view(base_of(e.value_at) + (e.value_at & ~IN_BUFFER), e.value_size);
    }
    void clear_for(size_t expected_entries);
    long find_entry(std::string_view key) const;  // index into entries_, or -1
    // Room for one more entry in both entries_ and index_.
    void make_room();
    void insert_entry(const Entry& e, uint32_t hash);

    // The first `count_` are the tags; the rest is room kept for later lines.
    std::vector<Entry> entries_;
    size_t count_ = 0;
    // Open addressing over entries_: the key's hash in the high half, the entry
    // index plus one in the low half, 0 for a free slot; size is a power of two
    // and at least twice the count.
    std::vector<uint64_t> index_;
    std::string buffer_;
    const char* block_ = nullptr;
};

// One parsed line. It borrows the raw line text and must not outlive it.
struct IrcLine {
    IrcTags tags;
    std::string_view prefix;   // the nick; empty without a prefix
    std::string_view command;  // never empty in a parsed line
    std::vector<std::string_view> params;  // no empty ones; "#channel" first for channel commands
    std::optional<std::string_view> trailing;
};

// Absent for an empty line, a tag block without a following space, or no command.
std::optional<IrcLine> parse_irc_line(std::string_view raw);
// The same into `line`, reusing its storage (a reader keeps one line for all
// it reads); false, with `line` in an unspecified state, where the above gives
// nothing.
bool parse_irc_line(std::string_view raw, IrcLine& line);

// Undoes the IRCv3 tag value escapes, appending to `out`.
void unescape_tag_value(std::string_view escaped, std::string& out);

// "#RRGGBB" (any number of leading "#") as an opaque colour.
std::optional<Rgba> parse_hex_color(std::string_view value);

// Resolves a "badges" tag of a channel (login without "#") against the store's
// channel and global badge maps, with text badges as the fallback.
std::vector<Badge> parse_badges(const Store& store, std::string_view channel,
                                std::optional<std::string_view> badges);

}  // namespace wombly
