/*
 * Keeps the pieces a chat line is made of small and shared. Sources and authors go through
 * process-wide tables that hand out one reference-counted record per distinct value, with a
 * per-thread slot of recent records in front so that repeated values skip the lock. Emotes are
 * pooled by image URL, and message ids are packed into 16 bytes. A line's text and spans go into a
 * single `LineBody` block that is rebuilt whenever its text, reply or label changes. The last part
 * turns a typed word into a link, mention or text span.
 */
#include "model.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace wombly {

// A list with no storage gives one static empty vector, so callers can always take a reference.
const std::vector<Badge>& BadgeList::items() const {
    static const std::vector<Badge> none;
    return list_ ? *list_ : none;
}

// Badge lists are not pooled in a table: the last holder just deletes the node.
template <>
void let_go_of(const SharedNode<std::vector<Badge>>* node) {
    delete node;
}

// Copies the current badges, appends, and assigns the result back as a new list, so a list other
// lines may share is never changed in place.
void BadgeList::push_back(Badge badge) {
    std::vector<Badge> grown = items();
    grown.push_back(std::move(badge));
    *this = std::move(grown);
}

// Source of line sequence numbers; the first value it holds is 1.
std::atomic<uint64_t> MESSAGE_SEQ{1};

// A value outside the listed providers gives an empty view.
std::string_view provider_text(EmoteProvider provider) {
    switch (provider) {
        case EmoteProvider::Twitch: return "Twitch";
        case EmoteProvider::BetterTTV: return "BetterTTV";
        case EmoteProvider::FrankerFaceZ: return "FrankerFaceZ";
        case EmoteProvider::SevenTV: return "7TV";
        case EmoteProvider::YouTube: return "YouTube";
        case EmoteProvider::Emoji: return "Emoji";
    }
    return {};
}

// Returns one shared record per image URL, but only while name, provider, size, scale and
// zero-width flag all match as well. An emote with no URL gets a fresh record that is never
// remembered.
EmotePtr shared_emote(Emote emote) {
    static constexpr size_t MAX_REMEMBERED = 4096;
    // Never destroyed, like the shared badge lists: workers may still build
    // lines while the process ends.
    static auto& lock = *new std::mutex();
    static auto& known = *new std::unordered_map<std::string, EmotePtr>();  // by image URL
    if (!emote.url) return make_emote(std::move(emote));
    std::lock_guard guard(lock);
    const auto it = known.find(*emote.url);
    if (it != known.end()) {
        const Emote& k = *it->second;
        if (k.name == emote.name && k.provider == emote.provider && k.size == emote.size && k.scale == emote.scale &&
            k.zero_width == emote.zero_width)
            return it->second;
    }
    // A known URL whose other fields differ gets a new record that takes over the entry; lines
    // still holding the old record keep it.
    EmotePtr record = make_emote(std::move(emote));
    if (it != known.end()) {
        it->second = record;
        return record;
    }
    // Full: the records no line holds any more make room first.
    if (known.size() >= MAX_REMEMBERED)
        std::erase_if(known, [](const auto& entry) { return entry.second.use_count() == 1; });
    // If pruning freed nothing, the record is handed out without being remembered, so the table
    // never grows past 4096 entries.
    if (known.size() < MAX_REMEMBERED) known.emplace(*record->url, record);
    return record;
}

// Offset and size are each kept in 32 bits.
TextRange text_range(size_t offset, size_t size) {
    return TextRange{static_cast<uint32_t>(offset), static_cast<uint32_t>(size)};
}

// A range that starts at or past the end gives an empty view; one that runs past the end is
// clipped by `substr`.
std::string_view text_at(std::string_view text, TextRange range) {
    if (range.begin >= text.size()) return {};
    return text.substr(range.begin, range.size);
}

namespace {

// The fifteen name colours `palette_color` picks between.
constexpr std::array<Rgba, 15> NAME_PALETTE{{
    {0xFF, 0x00, 0x00, 255}, {0x00, 0x00, 0xFF, 255}, {0x00, 0x80, 0x00, 255},
    {0xB2, 0x22, 0x22, 255}, {0xFF, 0x7F, 0x50, 255}, {0x9A, 0xCD, 0x32, 255},
    {0xFF, 0x45, 0x00, 255}, {0x2E, 0x8B, 0x57, 255}, {0xDA, 0xA5, 0x20, 255},
    {0xD2, 0x69, 0x1E, 255}, {0x5F, 0x9E, 0xA0, 255}, {0x1E, 0x90, 0xFF, 255},
    {0xFF, 0x69, 0xB4, 255}, {0x8A, 0x2B, 0xE2, 255}, {0x00, 0xFF, 0x7F, 255},
}};

constexpr std::string_view YOUTUBE_WEB_DOMAIN = "youtube.com";
constexpr std::string_view YOUTUBE_SHORT_HOST = "youtu.be";

// Compares bytes exactly: the caller passes text it has already lowered, which is what makes the
// match case-blind.
bool starts_with_ascii_ci(std::string_view lowered, std::string_view prefix) {
    return lowered.substr(0, prefix.size()) == prefix;
}


}  // namespace

// ---------------------------------------------------------------- hashes, colours

uint32_t fnv1a_32(std::string_view bytes) {
    // Each byte is read as unsigned so that high bytes do not sign-extend, then XORed in and
    // multiplied. The result depends only on the bytes, so it is the same on every run.
    uint32_t h = 0x811C9DC5u;
    for (char ch : bytes) {
        h ^= static_cast<unsigned char>(ch);
        h *= 16777619u;
    }
    return h;
}

// The 64-bit form of the same XOR-then-multiply step; `SourceHash` starts from it.
uint64_t fnv1a_64(std::string_view bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (char ch : bytes) {
        h ^= static_cast<unsigned char>(ch);
        h *= 0x100000001B3ull;
    }
    return h;
}

Rgba palette_color(std::string_view key) {
    // The same key always maps to the same colour: the hash modulo 15 picks the entry.
    return NAME_PALETTE[fnv1a_32(key) % NAME_PALETTE.size()];
}

// ---------------------------------------------------------------- time

Timestamp Timestamp::now() {
    Timestamp t;
    t.utc = std::chrono::system_clock::now();
    // The UTC offset is looked up for this instant, so every timestamp keeps the offset that was
    // in force at the moment it names.
    t.utc_offset_seconds = platform::local_utc_offset_seconds(t.utc);
    return t;
}

Timestamp Timestamp::from_unix_ms(int64_t ms) {
    Timestamp t;
    // Milliseconds are converted to the clock's own tick; `unix_ms` converts back and drops
    // anything finer than a millisecond.
    t.utc = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(ms)));
    t.utc_offset_seconds = platform::local_utc_offset_seconds(t.utc);
    return t;
}

int64_t Timestamp::unix_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
}

// ---------------------------------------------------------------- sources

std::string Source::display_name() const {
    if (platform == Platform::Twitch || name.find('/') == std::string::npos) return name;

    const std::string short_marker = std::string(YOUTUBE_SHORT_HOST) + "/";
    for (std::string_view marker : {std::string_view("watch?v="), std::string_view(short_marker),
                                    std::string_view("/live/")}) {
        const size_t at = name.find(marker);
        if (at == std::string::npos) continue;
        const std::string_view id = leading_id_run(std::string_view(name).substr(at + marker.size()));
        // A channel's live page ends in "/live/" with no id: it is no video link,
        // and the channel rule below gives its handle.
        if (id.empty() && marker == "/live/") continue;
        return std::string(YOUTUBE_SHORT_HOST) + "/" + std::string(id);
    }

    const std::string domain_marker = std::string(YOUTUBE_WEB_DOMAIN) + "/";
    // Channel rule: the part after "youtube.com/" loses trailing slashes and then "/live"
    // suffixes. For example, "youtube.com/@chan/live/" skips the empty "/live/" id above and comes
    // out as "@chan".
    const size_t at = name.find(domain_marker);
    if (at != std::string::npos) {
        std::string_view rest = std::string_view(name).substr(at + domain_marker.size());
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        while (rest.size() >= 5 && rest.substr(rest.size() - 5) == "/live") rest.remove_suffix(5);
        return std::string(rest);
    }
    return name;
}

size_t SourceHash::operator()(const Source& s) const noexcept {
    // Platform is mixed into the name's hash, so the same name on two platforms lands in different
    // buckets.
    uint64_t h = fnv1a_64(s.name);
    h ^= static_cast<uint64_t>(s.platform) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
}

// Order matters: the same sources in another order compare unequal.
bool sources_equal(const std::vector<Source>& a, const std::vector<Source>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].platform != b[i].platform || a[i].name != b[i].name) return false;
    }
    return true;
}

namespace {

// Records that many lines hold alike (a chat's source, an author) are kept
// once: asking for one equal to a record some line still holds gives that
// record, and the last line to let go of a record takes it out of the table,
// so the table holds no more than the lines do.
template <class T, class Hash>
class SharedRecords {
public:
    // An equal value already in the table returns the existing node with one more holder.
    // Otherwise a new node is made and entered under a key that points at its own value. Each hold
    // here is counted on the node before it goes into the handle.
    SharedHandle<T> share(T value) {
        std::lock_guard guard(lock_);
        const auto it = known_.find(&value);
        if (it != known_.end()) {
            // A record whose last holder is letting go right now is
            // replaced; its holder then finds the new record under its key
            // and leaves it.
            const SharedNode<T>* node = it->second;
            // A holder count can only be raised while it is above zero. Zero means its last holder
            // is already in `forget`, and raising it then would hand out a node that is about to
            // be deleted.
            uint32_t holders = node->holders.load(std::memory_order_relaxed);
            while (holders != 0 &&
                   !node->holders.compare_exchange_weak(holders, holders + 1, std::memory_order_relaxed)) {
            }
            if (holders != 0) return SharedHandle<T>(node);
            known_.erase(it);
        }
        auto* node = new SharedNode<T>(std::move(value));
        known_.emplace(&node->value, node);
        return SharedHandle<T>(node);
    }

    // Runs when the last holder lets go. The node is erased only if the entry still points at it,
    // since `share` may already have put a replacement under the same key.
    void forget(const SharedNode<T>* gone) {
        {
            std::lock_guard guard(lock_);
            const auto it = known_.find(&gone->value);
            if (it != known_.end() && it->second == gone) known_.erase(it);
            // A crowd that came and went leaves its buckets behind unless asked.
            if (known_.bucket_count() > 64 && known_.size() * 4 < known_.bucket_count()) known_.rehash(0);
        }
        // Deleting outside the lock keeps the value's destructor out of the critical section; the
        // node is no longer reachable through the table by then.
        delete gone;
    }

    size_t size() {
        std::lock_guard guard(lock_);
        return known_.size();
    }

private:
    // Keys are pointers, but hashing and equality go through the values they point at, so a lookup
    // with the address of a local finds the equal stored record.
    struct ByValue {
        using is_transparent = void;
        size_t operator()(const T* p) const noexcept { return Hash{}(*p); }
        bool operator()(const T* a, const T* b) const { return *a == *b; }
    };

    std::mutex lock_;
    std::unordered_map<const T*, const SharedNode<T>*, ByValue, ByValue> known_;
};

// The tables outlive every line: workers may still build lines while the
// process ends.
SharedRecords<Source, SourceHash>& source_records() {
    // Allocated and never freed, so `forget` calls made during process exit still find a live
    // table.
    static auto& table = *new SharedRecords<Source, SourceHash>();
    return table;
}
SharedRecords<Author, AuthorHash>& author_records() {
    static auto& table = *new SharedRecords<Author, AuthorHash>();
    return table;
}

// Mixes `more` into `h` with shifts, so the order of combining changes the result.
size_t combine_hash(size_t h, size_t more) { return h ^ (more + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

// Shared empty string for accessors that must return a reference when there is no author.
const std::string& empty_text() {
    static const std::string none;
    return none;
}

// Only lower-case hex counts, which is why an upper-case UUID stays as text.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr size_t UUID_TEXT_SIZE = 36;
// Hyphen positions of the 36-character form; `str` tests its own output length against the same
// positions.
bool uuid_hyphen_at(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The bytes of a UUID in its lower-case 8-4-4-4-12 form; any other text (upper
// case too) is no UUID here, so the text it came from always comes back.
bool parse_uuid(std::string_view text, uint8_t (&out)[16]) {
    // Each non-hyphen position reads two digits as one byte, so "0a" becomes 0x0a. A hyphen in a
    // digit's place, or a missing hyphen, fails. 32 digits fill exactly 16 bytes.
    if (text.size() != UUID_TEXT_SIZE) return false;
    size_t byte = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (uuid_hyphen_at(i)) {
            if (text[i] != '-') return false;
            continue;
        }
        const int high = hex_digit_value(text[i]);
        // Advances `i` past the low digit, so the loop's own increment moves on to the next pair.
        const int low = ++i < text.size() && !uuid_hyphen_at(i) ? hex_digit_value(text[i]) : -1;
        if (high < 0 || low < 0) return false;
        out[byte++] = static_cast<uint8_t>(high << 4 | low);
    }
    return byte == 16;
}

}  // namespace

// ---------------------------------------------------------------- shared parts of lines

namespace {

// A record through a slot of this thread's recent ones: the slot's record
// when it holds the same value (no lock taken, no hash of every field),
// else the table's, which the slot then holds instead, letting go of its
// old one. Slots are plain pointers that hold their record themselves, so
// that no destructor runs at thread exit (see the badge lists); a thread
// that ends leaves its few records held.
template <class T, class Hash>
SharedHandle<T> share_through(const SharedNode<T>*& slot, T value, SharedRecords<T, Hash>& records) {
    // On a hit the slot's node gets one more holder for the returned handle, with no lock and only
    // an equality check. On a miss the table's record replaces the slot's, and the slot keeps one
    // hold of its own on the new node besides the one returned.
    if (slot && slot->value == value) {
        slot->holders.fetch_add(1, std::memory_order_relaxed);
        return SharedHandle<T>(slot);
    }
    SharedHandle<T> record = records.share(std::move(value));
    if (slot) {
        const SharedHandle<T> replaced(slot);  // takes over the slot's hold, to let it go
    }
    // This extra count is the slot's own hold; it is given back only when a later miss replaces
    // the slot.
    record.node()->holders.fetch_add(1, std::memory_order_relaxed);
    slot = record.node();
    return record;
}

// The source this thread made a line for last: a worker's lines come from a
// few chats, mostly in runs.
thread_local const SharedNode<Source>* recent_source = nullptr;

}  // namespace

// Sources pass through this thread's single recent-source slot before the table.
SharedSource::SharedSource(Source source) : p_(share_through(recent_source, std::move(source), source_records())) {}

const Source& SharedSource::empty() {
    static const Source none;
    return none;
}

size_t AuthorHash::operator()(const Author& a) const noexcept {
    // All three fields are mixed in, matching the value equality the author table uses.
    size_t h = std::hash<std::string>{}(a.login);
    h = combine_hash(h, std::hash<std::string>{}(a.user_id));
    return combine_hash(h, std::hash<std::string>{}(a.display_name));
}

namespace {

// The authors this thread asked for last, one slot by login: a line's author
// has often written a moment before.
constexpr size_t RECENT_AUTHORS = 64;
// A login always hashes to the same one of the 64 slots, so the same author written again finds
// its record there unless another login shares the slot.
thread_local const SharedNode<Author>* recent_authors[RECENT_AUTHORS] = {};

}  // namespace

AuthorPtr shared_author(Author author) {
    // An author with no login, id or display name is no author: the line holds null, and the
    // accessors below give empty text.
    if (author.login.empty() && author.user_id.empty() && author.display_name.empty()) return nullptr;
    const SharedNode<Author>*& slot = recent_authors[std::hash<std::string>{}(author.login) % RECENT_AUTHORS];
    return share_through(slot, std::move(author), author_records());
}

size_t shared_author_count() { return author_records().size(); }

template <>
void let_go_of(const SharedNode<Source>* node) {
    // Source and author records leave their table when let go, so an equal value asked for later
    // makes a new record.
    source_records().forget(node);
}

template <>
void let_go_of(const SharedNode<Author>* node) {
    author_records().forget(node);
}

// Each accessor falls back to the shared empty string when a line has no author.
const std::string& ChatMessage::login() const { return author ? author->login : empty_text(); }
const std::string& ChatMessage::user_id() const { return author ? author->user_id : empty_text(); }
const std::string& ChatMessage::display_name() const { return author ? author->display_name : empty_text(); }

namespace {

// In the packed form, the pointer to text sits in the bytes before this index and the size in
// bytes 12 to 15.
constexpr size_t ID_MARK = 8;  // the byte holding a UUID's variant bits
// Sets the top two bits to 11, which no packed UUID's byte 8 has, since only the 10 variant is
// packed.
constexpr uint8_t TEXT_MARK = 0xC0;
bool rfc4122_variant(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Clears first, so an empty id leaves all 16 bytes zero. A lower-case UUID of the usual variant is
// stored as its raw bytes; anything else is copied to the heap and referred to from the 16 bytes.
void MessageId::assign(std::string_view id) {
    std::memset(bytes_, 0, sizeof bytes_);
    if (id.empty()) return;
    uint8_t uuid[16];
    // Only a UUID of the usual variant fits: the others' byte 8 could look
    // like a marker. They are kept as text, which gives the same text back.
    if (parse_uuid(id, uuid) && rfc4122_variant(uuid[ID_MARK])) {
        std::memcpy(bytes_, uuid, sizeof bytes_);
        return;
    }
    // The heap copy belongs to this id and is freed in `release`.
    char* data = new char[id.size()];
    std::memcpy(data, id.data(), id.size());
    const uint32_t size = static_cast<uint32_t>(id.size());
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + 12, &size, sizeof size);
    bytes_[ID_MARK] = TEXT_MARK;
}

// Frees the heap text only for text ids, then zeroes, so releasing twice is harmless.
void MessageId::release() {
    if (kind() == Kind::Text) delete[] text().data();
    std::memset(bytes_, 0, sizeof bytes_);
}

// A text id gets its own heap copy through `assign`; UUID and empty ids are plain bytes.
MessageId& MessageId::operator=(const MessageId& o) {
    if (this == &o) return *this;
    release();
    if (o.kind() == Kind::Text) assign(o.text());
    else std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    return *this;
}

// Takes the bytes, including any text pointer, and zeroes the source, so only this id frees that
// text.
MessageId& MessageId::operator=(MessageId&& o) noexcept {
    if (this == &o) return *this;
    release();
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    std::memset(o.bytes_, 0, sizeof o.bytes_);
    return *this;
}

// Reads back the pointer and size that `assign` stored; this is meaningful only for text ids.
std::string_view MessageId::text() const {
    const char* data = nullptr;
    uint32_t size = 0;
    std::memcpy(&data, bytes_, sizeof data);
    std::memcpy(&size, bytes_ + 12, sizeof size);
    return {data, size};
}

// Rebuilds the canonical lower-case 8-4-4-4-12 form. For example, after four bytes the output is 8
// characters long, so a hyphen goes in before the fifth byte.
std::string MessageId::str() const {
    const Kind k = kind();
    if (k == Kind::Text) return std::string(text());
    if (k == Kind::Empty) return {};
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(UUID_TEXT_SIZE);
    for (size_t byte = 0; byte < 16; ++byte) {
        if (uuid_hyphen_at(out.size())) out.push_back('-');
        out.push_back(DIGITS[bytes_[byte] >> 4]);
        out.push_back(DIGITS[bytes_[byte] & 0xF]);
    }
    return out;
}

// A packed UUID is hashed over its 16 raw bytes, so equal ids hash alike.
size_t MessageId::hash() const noexcept {
    const Kind k = kind();
    if (k == Kind::Text) return std::hash<std::string_view>{}(text());
    if (k == Kind::Empty) return 0;
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes_), sizeof bytes_));
}

// Ids of different kinds are never equal, even if a text id happens to spell a UUID that was not
// packed.
bool operator==(const MessageId& a, const MessageId& b) {
    const MessageId::Kind k = a.kind();
    if (k != b.kind()) return false;
    if (k == MessageId::Kind::Text) return a.text() == b.text();
    return k == MessageId::Kind::Empty || std::memcmp(a.bytes_, b.bytes_, sizeof a.bytes_) == 0;
}

// ---------------------------------------------------------------- a line's body

namespace {

// Block: header | payloads | one kind byte per payload | text | extras. The
// extras hold the reply, the label (each length-prefixed) and the URLs and
// logins of links and mentions.
enum class PackedKind : uint8_t { Words, Text, ColoredText, Emote, Link, Mention, NoSpace };

// Text size and both presence flags share one 32-bit word, so the text size field has 30 bits.
struct BodyHeader {
    uint32_t text_size : 30 = 0;
    uint32_t has_reply : 1 = 0;
    uint32_t has_label : 1 = 0;
    uint32_t payload_count = 0;
};

// A link's or mention's typed range, plus the offset and length of its extra string, counted from
// the start of the extras.
struct ExtraText {
    TextRange text;
    uint32_t at = 0;
    uint32_t size = 0;
};

struct ColoredPayload {
    TextRange text;
    Rgba color;
};

// One span, or a run of plain words, in 16 bytes; its kind is kept apart.
union Payload {
    TextRange range;
    ColoredPayload colored;
    ExtraText extra;
    // Raw storage for an emote pointer: it is built with placement new, so copying and releasing a
    // body must construct and destroy it by hand.
    alignas(EmotePtr) unsigned char emote[sizeof(EmotePtr)];
};
// The offsets computed below depend on these exact sizes.
static_assert(sizeof(BodyHeader) == 8 && sizeof(Payload) == 16);

const BodyHeader& header_of(const char* block) { return *reinterpret_cast<const BodyHeader*>(block); }
const Payload* payloads_of(const char* block) { return reinterpret_cast<const Payload*>(block + sizeof(BodyHeader)); }
const PackedKind* kinds_of(const char* block) {
    // Every section's start follows from the header alone: payloads after the 8-byte header, kinds
    // after the payloads, then the text, then the extras.
    return reinterpret_cast<const PackedKind*>(block + sizeof(BodyHeader) + header_of(block).payload_count * sizeof(Payload));
}
const char* text_of(const char* block) {
    return reinterpret_cast<const char*>(kinds_of(block) + header_of(block).payload_count);
}
const char* extras_of(const char* block) { return text_of(block) + header_of(block).text_size; }
size_t block_size_of(const char* block);
const EmotePtr& emote_of(const Payload& p) { return *std::launder(reinterpret_cast<const EmotePtr*>(p.emote)); }

bool has_space(std::string_view s) { return s.find(' ') != std::string_view::npos; }

// How many Text spans from `first` on split_words gives back exactly from
// the range they cover: words with nothing but spaces between them.
size_t words_run_length(std::string_view text, const std::vector<MessageSpan>& spans, size_t first) {
    // Counts consecutive non-empty, in-bounds single-word Text spans separated only by spaces. For
    // example, "hi there" with spans {0,2} and {3,5} gives 2, so both can be stored as one Words
    // range and re-split on read.
    size_t n = 0;
    uint32_t end = 0;
    for (size_t i = first; i < spans.size(); ++i) {
        const auto* t = spans[i].get_if<MessageSpan::Text>();
        if (!t || t->text.size == 0 || size_t(t->text.begin) + t->text.size > text.size() ||
            has_space(text.substr(t->text.begin, t->text.size)))
            break;
        if (n > 0) {
            // Overlapping or touching spans end the run, because `split_words` could not give them
            // back as separate words.
            if (t->text.begin <= end) break;
            const std::string_view gap = text.substr(end, t->text.begin - end);
            if (gap.find_first_not_of(' ') != std::string_view::npos) break;
        }
        end = t->text.begin + t->text.size;
        ++n;
    }
    return n;
}

// Goes through `memcpy`, since extras sit at arbitrary, unaligned offsets.
void put_u32(char*& at, size_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    std::memcpy(at, &u, sizeof u);
    at += sizeof u;
}
uint32_t get_u32(const char*& at) {
    uint32_t u = 0;
    std::memcpy(&u, at, sizeof u);
    at += sizeof u;
    return u;
}
void put_text(char*& at, std::string_view s) {
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at += s.size();
}
std::string_view get_prefixed(const char*& at) {
    const uint32_t n = get_u32(at);
    const std::string_view s(at, n);
    at += n;
    return s;
}

}  // namespace

LineBody::LineBody(std::string_view text, const std::vector<MessageSpan>& spans, const std::optional<Reply>& reply,
                   std::optional<std::string_view> label) {
    // With nothing to hold, the body keeps no block and every reader returns empty.
    if (text.empty() && spans.empty() && !reply && !label) return;
    // First pass: what each span becomes and how many bytes the extras take.
    // The runs of the first few payloads are remembered for the second.
    constexpr size_t REMEMBERED = 32;
    // Caches the run length of each of the first 32 payloads so the second pass does not recount
    // them.
    std::array<uint32_t, REMEMBERED> runs{};
    size_t payload_count = 0, extras = 0;
    for (size_t i = 0; i < spans.size();) {
        const size_t run = words_run_length(text, spans, i);
        if (payload_count < REMEMBERED) runs[payload_count] = static_cast<uint32_t>(run);
        if (run > 1) {
            ++payload_count;
            i += run;
            continue;
        }
        if (const auto* l = spans[i].get_if<MessageSpan::Link>(); l && l->url) extras += l->url->size();
        if (const auto* m = spans[i].get_if<MessageSpan::Mention>(); m && m->login) extras += m->login->size();
        ++payload_count;
        ++i;
    }
    // Eight bytes for the two length prefixes of the reply; the label takes one four-byte prefix.
    if (reply) extras += 8 + reply->first.size() + reply->second.size();
    if (label) extras += 4 + label->size();
    BodyHeader header;
    header.text_size = static_cast<uint32_t>(text.size()) & 0x3FFFFFFF;
    header.payload_count = static_cast<uint32_t>(payload_count);
    header.has_reply = reply ? 1 : 0;
    header.has_label = label ? 1 : 0;

    // One kind byte per payload sits beside each 16-byte payload; the text and every extra string
    // are counted once.
    const size_t size = sizeof(BodyHeader) + payload_count * (sizeof(Payload) + 1) + extras + text.size();
    block_ = static_cast<char*>(::operator new(size));
    std::memcpy(block_, &header, sizeof header);
    auto* payloads = reinterpret_cast<Payload*>(block_ + sizeof(BodyHeader));
    auto* kinds = reinterpret_cast<PackedKind*>(payloads + payload_count);
    char* extra = reinterpret_cast<char*>(kinds + payload_count);
    // The text goes right after the kinds; the extras begin where it ends.
    put_text(extra, text);
    char* const extras_start = extra;
    if (reply) {
        put_u32(extra, reply->first.size());
        put_text(extra, reply->first);
        put_u32(extra, reply->second.size());
        put_text(extra, reply->second);
    }
    if (label) {
        put_u32(extra, label->size());
        put_text(extra, *label);
    }
    const auto extra_text = [&](TextRange typed, const OutOfLine<std::string>& s) {
        // `at` is measured from the extras' start, which `spans()` finds again through
        // `extras_of`.
        ExtraText e{typed, static_cast<uint32_t>(extra - extras_start), 0};
        if (s) {
            e.size = static_cast<uint32_t>(s->size());
            put_text(extra, *s);
        }
        return e;
    };
    size_t p = 0;
    for (size_t i = 0; i < spans.size(); ++p) {
        Payload& out = payloads[p];
        // Zeroed so that unused union bytes, and NoSpace payloads, copy as plain bytes.
        std::memset(static_cast<void*>(&out), 0, sizeof out);
        // Past the 32 cached payloads the run is counted again, which gives the same result as the
        // first pass.
        const size_t run = p < REMEMBERED ? runs[p] : words_run_length(text, spans, i);
        if (run > 1) {
            const TextRange first = spans[i].get_if<MessageSpan::Text>()->text;
            const TextRange last = spans[i + run - 1].get_if<MessageSpan::Text>()->text;
            // One range from the first word's start to the last word's end, with the spaces
            // between them included.
            out.range = TextRange{first.begin, last.begin + last.size - first.begin};
            kinds[p] = PackedKind::Words;
            i += run;
            continue;
        }
        const MessageSpan& span = spans[i++];
        if (const auto* t = span.get_if<MessageSpan::Text>()) {
            out.range = t->text;
            kinds[p] = PackedKind::Text;
        } else if (const auto* c = span.get_if<MessageSpan::ColoredText>()) {
            out.colored = ColoredPayload{c->text, c->color};
            kinds[p] = PackedKind::ColoredText;
        } else if (const auto* e = span.get_if<MessageSpan::Emote>()) {
            // Copies the emote pointer into the raw bytes; `release` destroys it.
            new (out.emote) EmotePtr(e->emote);
            kinds[p] = PackedKind::Emote;
        } else if (const auto* l = span.get_if<MessageSpan::Link>()) {
            out.extra = extra_text(l->text, l->url);
            kinds[p] = PackedKind::Link;
        } else if (const auto* m = span.get_if<MessageSpan::Mention>()) {
            out.extra = extra_text(m->text, m->login);
            kinds[p] = PackedKind::Mention;
        } else {
            kinds[p] = PackedKind::NoSpace;
        }
    }
}

// The byte copy duplicates emote pointers without counting them, so each emote payload is then
// constructed again as a proper copy of the source's pointer.
LineBody::LineBody(const LineBody& o) {
    if (!o.block_) return;
    const size_t size = block_size_of(o.block_);
    block_ = static_cast<char*>(::operator new(size));
    std::memcpy(block_, o.block_, size);
    auto* payloads = reinterpret_cast<Payload*>(block_ + sizeof(BodyHeader));
    const PackedKind* kinds = kinds_of(block_);
    for (size_t p = 0; p < header_of(block_).payload_count; ++p)
        if (kinds[p] == PackedKind::Emote) new (payloads[p].emote) EmotePtr(emote_of(payloads_of(o.block_)[p]));
}

LineBody& LineBody::operator=(const LineBody& o) {
    // Copies into a temporary and then moves it in, so the old block is released only after the
    // copy has been made.
    if (this != &o) *this = LineBody(o);
    return *this;
}

LineBody& LineBody::operator=(LineBody&& o) noexcept {
    if (this != &o) {
        release();
        // Takes the block and leaves the source empty, so only one body destroys its emotes.
        block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
}

// Destroys only the emote payloads; every other payload is plain bytes.
void LineBody::release() {
    if (!block_) return;
    auto* payloads = reinterpret_cast<Payload*>(block_ + sizeof(BodyHeader));
    const PackedKind* kinds = kinds_of(block_);
    for (size_t p = 0; p < header_of(block_).payload_count; ++p)
        if (kinds[p] == PackedKind::Emote) std::launder(reinterpret_cast<EmotePtr*>(payloads[p].emote))->~EmotePtr();
    ::operator delete(block_);
    block_ = nullptr;
}

std::string_view LineBody::text() const {
    if (!block_) return {};
    const BodyHeader& h = header_of(block_);
    // A view into the block, valid until this body is changed or destroyed.
    return {text_of(block_), h.text_size};
}

size_t LineBody::span_count() const {
    if (!block_) return 0;
    size_t count = 0;
    const Payload* payloads = payloads_of(block_);
    const PackedKind* kinds = kinds_of(block_);
    for (size_t p = 0; p < header_of(block_).payload_count; ++p)
        count += kinds[p] == PackedKind::Words ? split_words(wombly::text_at(text(), payloads[p].range)).size() : 1;
    return count;
}

namespace {

// The extras' length is not kept: only copies and the memory count need it.
size_t block_size_of(const char* block) {
    // Walks past the reply's and label's prefixed strings, then adds each link's and mention's
    // extra length.
    const BodyHeader& h = header_of(block);
    const char* at = extras_of(block);
    if (h.has_reply) {
        get_prefixed(at);
        get_prefixed(at);
    }
    if (h.has_label) get_prefixed(at);
    size_t extras = static_cast<size_t>(at - extras_of(block));
    const Payload* payloads = payloads_of(block);
    const PackedKind* kinds = kinds_of(block);
    for (size_t p = 0; p < h.payload_count; ++p)
        if (kinds[p] == PackedKind::Link || kinds[p] == PackedKind::Mention) extras += payloads[p].extra.size;
    return sizeof(BodyHeader) + h.payload_count * (sizeof(Payload) + 1) + h.text_size + extras;
}

}  // namespace

size_t LineBody::block_bytes() const { return block_ ? block_size_of(block_) : 0; }

std::vector<MessageSpan> LineBody::spans() const {
    std::vector<MessageSpan> out;
    if (!block_) return out;
    const BodyHeader& h = header_of(block_);
    out.reserve(h.payload_count);
    const Payload* payloads = payloads_of(block_);
    const PackedKind* kinds = kinds_of(block_);
    const char* extras = extras_of(block_);
    const std::string_view body = text();
    const auto extra = [&](const ExtraText& e) {
        OutOfLine<std::string> s;
        s.emplace(extras + e.at, e.size);
        return s;
    };
    for (size_t p = 0; p < h.payload_count; ++p) {
        const Payload& in = payloads[p];
        switch (kinds[p]) {
            case PackedKind::Words: {
                // Splits the stored range back into words, each span's offset measured from the
                // start of the whole text.
                const std::string_view run = wombly::text_at(body, in.range);
                for (std::string_view word : split_words(run))
                    out.push_back(MessageSpan{MessageSpan::Text{
                        text_range(in.range.begin + static_cast<size_t>(word.data() - run.data()), word.size())}});
                break;
            }
            case PackedKind::Text: out.push_back(MessageSpan{MessageSpan::Text{in.range}}); break;
            case PackedKind::ColoredText:
                out.push_back(MessageSpan{MessageSpan::ColoredText{in.colored.text, in.colored.color}});
                break;
            case PackedKind::Emote: out.push_back(MessageSpan{MessageSpan::Emote{emote_of(in)}}); break;
            case PackedKind::Link: out.push_back(MessageSpan{MessageSpan::Link{in.extra.text, extra(in.extra)}}); break;
            case PackedKind::Mention:
                out.push_back(MessageSpan{MessageSpan::Mention{in.extra.text, extra(in.extra)}});
                break;
            case PackedKind::NoSpace: out.push_back(MessageSpan{MessageSpan::NoSpace{}}); break;
        }
    }
    return out;
}

// Both views point into the block, so they are valid only while this body stays unchanged.
std::optional<LineBody::Reply> LineBody::reply() const {
    if (!block_ || !header_of(block_).has_reply) return std::nullopt;
    const char* at = extras_of(block_);
    const std::string_view author = get_prefixed(at);
    const std::string_view body = get_prefixed(at);
    return Reply{author, body};
}

std::optional<std::string_view> LineBody::label() const {
    if (!block_ || !header_of(block_).has_label) return std::nullopt;
    const char* at = extras_of(block_);
    // The label comes after the reply's two strings, when there is a reply.
    if (header_of(block_).has_reply) {
        get_prefixed(at);
        get_prefixed(at);
    }
    return get_prefixed(at);
}

void ChatMessage::set_text(std::string_view new_text, const std::vector<MessageSpan>& new_spans) {
    // The new body is built while the old one, which the reply and label views point into, still
    // exists; the assignment frees the old block only afterwards.
    body = LineBody(new_text, new_spans, reply(), label());
}

void ChatMessage::set_reply(std::string_view author_name, std::string_view reply_body) {
    // Text, spans and label are read from the old body before it is replaced.
    body = LineBody(text(), spans(), LineBody::Reply{author_name, reply_body}, label());
}

void ChatMessage::set_label(std::optional<std::string_view> new_label) {
    body = LineBody(text(), spans(), reply(), new_label);
}

// ---------------------------------------------------------------- lines

std::vector<std::string_view> split_words(std::string_view text) {
    // Repeated spaces make no empty words, and empty text gives none. For example, "a  b" gives
    // "a" at 0 and "b" at 3.
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

ChatMessage ChatMessage::system(Source source, std::string text) {
    // System lines get a fresh sequence number, the current time and one Text span per word, with
    // offsets into `text`; `set_text` copies the text into the body.
    ChatMessage m;
    m.seq = next_message_seq();
    m.timestamp = Timestamp::now();
    m.source = std::move(source);
    m.name_color = DEFAULT_NAME_COLOR;
    m.style = MessageStyle::System;
    std::vector<MessageSpan> spans;
    const std::string_view body = text;
    for (std::string_view word : split_words(body))
        spans.push_back(MessageSpan{MessageSpan::Text{text_range(word.data() - body.data(), word.size())}});
    m.set_text(body, spans);
    return m;
}

ChatMessage ChatMessage::system_from_str(const Source& source, std::string_view text) {
    return system(source, std::string(text));
}

// ---------------------------------------------------------------- word rule

void push_word_segment(std::string_view segment, size_t offset, std::vector<MessageSpan>& out) {
    // Prefixes are tested on the lowered copy, while the typed range and any link URL keep the
    // original case.
    const std::string lowered = ascii_lower(segment);
    const size_t len = segment.size();
    const TextRange typed = text_range(offset, len);

    const auto link = [&](std::string url) {
        MessageSpan::Link span{typed, {}};
        span.url.emplace(std::move(url));
        out.push_back(MessageSpan{std::move(span)});
    };
    if ((starts_with_ascii_ci(lowered, "http://") && len >= 7) ||
        (starts_with_ascii_ci(lowered, "https://") && len >= 8)) {
        link(std::string(segment));
        return;
    }
    if (starts_with_ascii_ci(lowered, "www.") && len >= 6) {
        link("https://" + std::string(segment));
        return;
    }
    // The login is the run of '_', letters and digits after '@', lowered. For example, "@Foo_Bar,"
    // gives the login "foo_bar" while the span covers all nine characters. A lone "@" stays plain
    // text.
    if (len >= 2 && segment.front() == '@') {
        size_t pos = 1;
        while (pos < len) {
            Utf8Char c = decode_utf8_char(segment, pos);
            if (!(c.cp == U'_' || is_letter_or_digit(c.cp))) break;
            pos += c.length;
        }
        MessageSpan::Mention span{typed, {}};
        span.login.emplace(unicode_lower(segment.substr(1, pos - 1)));
        out.push_back(MessageSpan{std::move(span)});
        return;
    }
    out.push_back(MessageSpan{MessageSpan::Text{typed}});
}

// Returns the leading run of '-', '_', letters and digits, decoded as UTF-8. For example, "ab-1?x"
// gives "ab-1".
std::string_view leading_id_run(std::string_view rest) {
    size_t pos = 0;
    while (pos < rest.size()) {
        Utf8Char c = decode_utf8_char(rest, pos);
        if (!(c.cp == U'-' || c.cp == U'_' || is_letter_or_digit(c.cp))) break;
        pos += c.length;
    }
    return rest.substr(0, pos);
}

}  // namespace wombly
