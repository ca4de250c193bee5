#include "model.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace wombly {

const std::vector<Badge>& BadgeList::items() const {
    static const std::vector<Badge> none;
    return list_ ? *list_ : none;
}

void BadgeList::push_back(Badge badge) {
    std::vector<Badge> grown = items();
    grown.push_back(std::move(badge));
    *this = std::move(grown);
}

std::atomic<uint64_t> MESSAGE_SEQ{1};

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
    EmotePtr record = make_emote(std::move(emote));
    if (it != known.end()) {
        it->second = record;
        return record;
    }
    // Full: the records no line holds any more make room first.
    if (known.size() >= MAX_REMEMBERED)
        std::erase_if(known, [](const auto& entry) { return entry.second.use_count() == 1; });
    if (known.size() < MAX_REMEMBERED) known.emplace(*record->url, record);
    return record;
}

TextRange text_range(size_t offset, size_t size) {
    return TextRange{static_cast<uint32_t>(offset), static_cast<uint32_t>(size)};
}

std::string_view text_at(std::string_view text, TextRange range) {
    if (range.begin >= text.size()) return {};
    return text.substr(range.begin, range.size);
}

namespace {

constexpr std::array<Rgba, 15> NAME_PALETTE{{
    {0xFF, 0x00, 0x00, 255}, {0x00, 0x00, 0xFF, 255}, {0x00, 0x80, 0x00, 255},
    {0xB2, 0x22, 0x22, 255}, {0xFF, 0x7F, 0x50, 255}, {0x9A, 0xCD, 0x32, 255},
    {0xFF, 0x45, 0x00, 255}, {0x2E, 0x8B, 0x57, 255}, {0xDA, 0xA5, 0x20, 255},
    {0xD2, 0x69, 0x1E, 255}, {0x5F, 0x9E, 0xA0, 255}, {0x1E, 0x90, 0xFF, 255},
    {0xFF, 0x69, 0xB4, 255}, {0x8A, 0x2B, 0xE2, 255}, {0x00, 0xFF, 0x7F, 255},
}};

constexpr std::string_view YOUTUBE_WEB_DOMAIN = "youtube.com";
constexpr std::string_view YOUTUBE_SHORT_HOST = "youtu.be";

bool starts_with_ascii_ci(std::string_view lowered, std::string_view prefix) {
    return lowered.substr(0, prefix.size()) == prefix;
}


}  // namespace

// ---------------------------------------------------------------- hashes, colours

uint32_t fnv1a_32(std::string_view bytes) {
    uint32_t h = 0x811C9DC5u;
    for (char ch : bytes) {
        h ^= static_cast<unsigned char>(ch);
        h *= 16777619u;
    }
    return h;
}

uint64_t fnv1a_64(std::string_view bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (char ch : bytes) {
        h ^= static_cast<unsigned char>(ch);
        h *= 0x100000001B3ull;
    }
    return h;
}

Rgba palette_color(std::string_view key) {
    return NAME_PALETTE[fnv1a_32(key) % NAME_PALETTE.size()];
}

// ---------------------------------------------------------------- time

Timestamp Timestamp::now() {
    Timestamp t;
    t.utc = std::chrono::system_clock::now();
    t.utc_offset_seconds = platform::local_utc_offset_seconds(t.utc);
    return t;
}

Timestamp Timestamp::from_unix_ms(int64_t ms) {
    Timestamp t;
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
    uint64_t h = fnv1a_64(s.name);
    h ^= static_cast<uint64_t>(s.platform) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
}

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
    std::shared_ptr<const T> share(T value) {
        std::lock_guard guard(lock_);
        const auto it = known_.find(&value);
        if (it != known_.end())
            if (std::shared_ptr<const T> alive = it->second.lock()) return alive;
        // A record whose last holder is letting go right now is replaced; its
        // deleter then finds the new record under its key and leaves it.
        if (it != known_.end()) known_.erase(it);
        std::shared_ptr<const T> record(new T(std::move(value)), [this](const T* gone) { forget(gone); });
        known_.emplace(record.get(), record);
        return record;
    }

private:
    struct ByValue {
        using is_transparent = void;
        size_t operator()(const T* p) const noexcept { return Hash{}(*p); }
        bool operator()(const T* a, const T* b) const { return *a == *b; }
    };
    void forget(const T* gone) {
        {
            std::lock_guard guard(lock_);
            const auto it = known_.find(gone);
            if (it != known_.end() && it->first == gone) known_.erase(it);
            // A crowd that came and went leaves its buckets behind unless asked.
            if (known_.bucket_count() > 64 && known_.size() * 4 < known_.bucket_count()) known_.rehash(0);
        }
        delete gone;
    }

    std::mutex lock_;
    std::unordered_map<const T*, std::weak_ptr<const T>, ByValue, ByValue> known_;
};

// The tables outlive every line: workers may still build lines while the
// process ends.
SharedRecords<Source, SourceHash>& source_records() {
    static auto& table = *new SharedRecords<Source, SourceHash>();
    return table;
}
SharedRecords<Author, AuthorHash>& author_records() {
    static auto& table = *new SharedRecords<Author, AuthorHash>();
    return table;
}

size_t combine_hash(size_t h, size_t more) { return h ^ (more + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

const std::string& empty_text() {
    static const std::string none;
    return none;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr size_t UUID_TEXT_SIZE = 36;
bool uuid_hyphen_at(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The bytes of a UUID in its lower-case 8-4-4-4-12 form; any other text (upper
// case too) is no UUID here, so the text it came from always comes back.
bool parse_uuid(std::string_view text, uint8_t (&out)[16]) {
    if (text.size() != UUID_TEXT_SIZE) return false;
    size_t byte = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (uuid_hyphen_at(i)) {
            if (text[i] != '-') return false;
            continue;
        }
        const int high = hex_digit_value(text[i]);
        const int low = ++i < text.size() && !uuid_hyphen_at(i) ? hex_digit_value(text[i]) : -1;
        if (high < 0 || low < 0) return false;
        out[byte++] = static_cast<uint8_t>(high << 4 | low);
    }
    return byte == 16;
}

}  // namespace

// ---------------------------------------------------------------- shared parts of lines

SharedSource::SharedSource(Source source) : p_(source_records().share(std::move(source))) {}

const Source& SharedSource::empty() {
    static const Source none;
    return none;
}

size_t AuthorHash::operator()(const Author& a) const noexcept {
    size_t h = std::hash<std::string>{}(a.login);
    h = combine_hash(h, std::hash<std::string>{}(a.user_id));
    return combine_hash(h, std::hash<std::string>{}(a.display_name));
}

AuthorPtr shared_author(Author author) {
    if (author.login.empty() && author.user_id.empty() && author.display_name.empty()) return nullptr;
    return author_records().share(std::move(author));
}

const std::string& ChatMessage::login() const { return author ? author->login : empty_text(); }
const std::string& ChatMessage::user_id() const { return author ? author->user_id : empty_text(); }
const std::string& ChatMessage::display_name() const { return author ? author->display_name : empty_text(); }

void MessageId::assign(std::string_view id) {
    kind_ = Kind::Empty;
    if (id.empty()) return;
    if (parse_uuid(id, uuid_)) {
        kind_ = Kind::Uuid;
        return;
    }
    text_.data = new char[id.size()];
    std::memcpy(text_.data, id.data(), id.size());
    text_.size = id.size();
    kind_ = Kind::Text;
}

void MessageId::release() {
    if (kind_ == Kind::Text) delete[] text_.data;
    kind_ = Kind::Empty;
}

MessageId& MessageId::operator=(const MessageId& o) {
    if (this == &o) return *this;
    release();
    if (o.kind_ == Kind::Text) assign(o.text());
    else {
        std::memcpy(uuid_, o.uuid_, sizeof uuid_);
        kind_ = o.kind_;
    }
    return *this;
}

MessageId& MessageId::operator=(MessageId&& o) noexcept {
    if (this == &o) return *this;
    release();
    std::memcpy(uuid_, o.uuid_, sizeof uuid_);
    kind_ = o.kind_;
    o.kind_ = Kind::Empty;
    return *this;
}

std::string_view MessageId::text() const { return {text_.data, text_.size}; }

std::string MessageId::str() const {
    if (kind_ == Kind::Text) return std::string(text());
    if (kind_ == Kind::Empty) return {};
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(UUID_TEXT_SIZE);
    for (size_t byte = 0; byte < 16; ++byte) {
        if (uuid_hyphen_at(out.size())) out.push_back('-');
        out.push_back(DIGITS[uuid_[byte] >> 4]);
        out.push_back(DIGITS[uuid_[byte] & 0xF]);
    }
    return out;
}

size_t MessageId::hash() const noexcept {
    if (kind_ == Kind::Text) return std::hash<std::string_view>{}(text());
    if (kind_ == Kind::Empty) return 0;
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(uuid_), sizeof uuid_));
}

bool operator==(const MessageId& a, const MessageId& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == MessageId::Kind::Text) return a.text() == b.text();
    return a.kind_ == MessageId::Kind::Empty || std::memcmp(a.uuid_, b.uuid_, sizeof a.uuid_) == 0;
}

// ---------------------------------------------------------------- lines

std::vector<std::string_view> split_words(std::string_view text) {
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
    ChatMessage m;
    m.seq = next_message_seq();
    m.timestamp = Timestamp::now();
    m.source = std::move(source);
    m.name_color = DEFAULT_NAME_COLOR;
    m.style = MessageStyle::System;
    m.text = std::move(text);
    const std::string_view body = m.text;
    for (std::string_view word : split_words(body))
        m.spans.push_back(MessageSpan{MessageSpan::Text{text_range(word.data() - body.data(), word.size())}});
    m.spans.shrink_to_fit();
    return m;
}

ChatMessage ChatMessage::system_from_str(const Source& source, std::string_view text) {
    return system(source, std::string(text));
}

// ---------------------------------------------------------------- word rule

void push_word_segment(std::string_view segment, size_t offset, std::vector<MessageSpan>& out) {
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
