// Records of one chat line and of a chat source, shared by every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace wombly {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Platform : uint8_t { Twitch = 0, YouTube = 1 };

struct Source {
    Platform platform = Platform::Twitch;
    std::string name;

    // Label for tab titles and split headers.
    std::string display_name() const;
    friend bool operator==(const Source&, const Source&) = default;
};

struct SourceHash {
    size_t operator()(const Source& s) const noexcept;
};

bool sources_equal(const std::vector<Source>& a, const std::vector<Source>& b);

// Immutable, reference-counted text: image URLs are shared by every copy of an
// emote or badge and by the image cache, which is keyed by them.
using SharedText = std::shared_ptr<const std::string>;
inline SharedText make_shared_text(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

// Where an emote comes from. Emoji are drawn at the font's size, never at
// their image's.
enum class EmoteProvider : uint8_t { Twitch, BetterTTV, FrankerFaceZ, SevenTV, YouTube, Emoji };

// The name the user is shown: "Twitch", "BetterTTV", "FrankerFaceZ", "7TV",
// "YouTube" or "Emoji".
std::string_view provider_text(EmoteProvider provider);

struct Emote {
    std::string name;
    SharedText url;
    EmoteProvider provider = EmoteProvider::Twitch;
    std::optional<std::pair<float, float>> size;
    float scale = 1.0f;
    bool zero_width = false;
};

struct Badge {
    std::string text;
    std::string title;
    SharedText image;  // null for text badges
    Rgba color{0, 0, 0, 0};
};

struct Highlight {
    enum class Kind : uint32_t {
        None = 0,
        Mention = 1,
        FirstMessage = 2,
        HighlightedMessage = 3,
        UserNotice = 4,
        Paid = 5,
    };
    Kind kind = Kind::None;
    Rgba paid_color{0, 0, 0, 0};  // meaningful only for Paid

    static Highlight none() { return {}; }
    static Highlight paid(Rgba c) { return {Kind::Paid, c}; }
    friend bool operator==(const Highlight&, const Highlight&) = default;
};

enum class MessageStyle : uint8_t { Normal = 0, Action = 1, System = 2 };

// One record per distinct emote, shared by the store's maps and by every
// line that shows it.
using EmotePtr = std::shared_ptr<const Emote>;
inline EmotePtr make_emote(Emote emote) { return std::make_shared<const Emote>(std::move(emote)); }
// The record of an emote that lines build as they arrive (emoji, YouTube's
// own emoji): an equal one made before when there is one, so lines repeating
// an emote share it. Chat may hold any number of distinct ones, so a few
// thousand are remembered: when full, those no line holds any more are let
// go, and past that later ones get records of their own.
EmotePtr shared_emote(Emote emote);

// Bytes [begin, begin + size) of a line's text.
struct TextRange {
    uint32_t begin = 0;
    uint32_t size = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};
// The range of `size` bytes at byte `offset`.
TextRange text_range(size_t offset, size_t size);
// The bytes `range` names in `text`; what lies beyond the text's end is left out.
std::string_view text_at(std::string_view text, TextRange range);

// An optional value kept out of line: few lines carry one, so an empty one
// costs a pointer. Reads and writes like std::optional; copies are deep.
template <class T>
class OutOfLine {
public:
    OutOfLine() = default;
    OutOfLine(std::nullopt_t) {}
    OutOfLine(const OutOfLine& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(std::nullopt_t) {
        p_.reset();
        return *this;
    }
    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, OutOfLine> && std::is_constructible_v<T, U &&>)
    OutOfLine& operator=(U&& value) {
        p_ = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }
    template <class... Args>
    T& emplace(Args&&... args) {
        p_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *p_;
    }
    void reset() { p_.reset(); }

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *p_; }
    T& operator*() { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }
    template <class U>
    T value_or(U&& fallback) const {
        return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
    }

    friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const OutOfLine& a, const std::optional<T>& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const OutOfLine& a, std::nullopt_t) { return !a; }

private:
    std::unique_ptr<T> p_;
};

// The words of a span are a range of the line's text (`ChatMessage::text_at`
// reads them), so a span holds no copy of them; only what is not in the text
// (a link's URL, a mention's lower-cased login) is kept apart.
struct MessageSpan {
    struct Text {
        TextRange text;
    };
    struct ColoredText {
        TextRange text;
        Rgba color;
    };
    struct Emote {
        EmotePtr emote;
    };
    struct Link {
        TextRange text;
        OutOfLine<std::string> url;  // always set
    };
    struct Mention {
        TextRange text;
        OutOfLine<std::string> login;  // always set
    };
    struct NoSpace {};

    // Alternatives in tag order 0..5.
    std::variant<Text, ColoredText, Emote, Link, Mention, NoSpace> value;

    template <class T>
    const T* get_if() const { return std::get_if<T>(&value); }
};

// Wall-clock time of a line together with the UTC offset that was in force.
struct Timestamp {
    std::chrono::system_clock::time_point utc{};
    int32_t utc_offset_seconds = 0;

    static Timestamp now();
    // Milliseconds since the Unix epoch, shown with the local offset of that instant.
    static Timestamp from_unix_ms(int64_t ms);
    int64_t unix_ms() const;
};

// Copyable wrapper so a line can be built by value; only the main thread sets it.
class DeletedFlag {
public:
    DeletedFlag() = default;
    DeletedFlag(const DeletedFlag& o) : v_(o.load()) {}
    DeletedFlag& operator=(const DeletedFlag& o) {
        store(o.load());
        return *this;
    }
    bool load() const { return v_.load(std::memory_order_relaxed); }
    void store(bool b) const { v_.store(b, std::memory_order_relaxed); }

private:
    mutable std::atomic<bool> v_{false};
};

inline constexpr Rgba DEFAULT_NAME_COLOR{160, 160, 160, 255};

// A read-only record many lines share, with its count of holders in the
// record itself, so a line holds one pointer rather than two.
template <class T>
struct SharedNode {
    explicit SharedNode(T v) : value(std::move(v)) {}
    mutable std::atomic<uint32_t> holders{1};
    const T value;
};
// What becomes of a record when its last holder lets go; each kind of
// record says.
template <class T>
void let_go_of(const SharedNode<T>* node);

template <class T>
class SharedHandle {
public:
    SharedHandle() = default;
    SharedHandle(std::nullptr_t) {}
    // Takes over one holder of `node`.
    explicit SharedHandle(const SharedNode<T>* node) : node_(node) {}
    SharedHandle(const SharedHandle& o) : node_(o.node_) {
        if (node_) node_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedHandle(SharedHandle&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
    SharedHandle& operator=(SharedHandle o) noexcept {
        std::swap(node_, o.node_);
        return *this;
    }
    ~SharedHandle() { reset(); }
    void reset() {
        if (node_ && node_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) let_go_of(node_);
        node_ = nullptr;
    }

    const T* get() const { return node_ ? &node_->value : nullptr; }
    const SharedNode<T>* node() const { return node_; }
    const T& operator*() const { return node_->value; }
    const T* operator->() const { return &node_->value; }
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(const SharedHandle& a, const SharedHandle& b) { return a.node_ == b.node_; }
    friend bool operator==(const SharedHandle& a, std::nullptr_t) { return a.node_ == nullptr; }

private:
    const SharedNode<T>* node_ = nullptr;
};

template <>
void let_go_of(const SharedNode<std::vector<Badge>>* node);

// The badges of a line. The lines of one author carry the same badges, so
// builders share one read-only list between them; changing a list copies it.
class BadgeList {
public:
    BadgeList() = default;
    BadgeList(std::vector<Badge> badges) { *this = std::move(badges); }
    BadgeList& operator=(std::vector<Badge> badges) {
        if (badges.empty()) list_.reset();
        else list_ = SharedHandle<std::vector<Badge>>(new SharedNode<std::vector<Badge>>(std::move(badges)));
        return *this;
    }

    const std::vector<Badge>& items() const;
    operator const std::vector<Badge>&() const { return items(); }
    std::vector<Badge>::const_iterator begin() const { return items().begin(); }
    std::vector<Badge>::const_iterator end() const { return items().end(); }
    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const Badge& operator[](size_t i) const { return (*list_)[i]; }
    const Badge& front() const { return list_->front(); }
    const Badge& back() const { return list_->back(); }

    void push_back(Badge badge);
    void clear() { list_.reset(); }
    // True when both lines hold the very same list.
    bool shares_list_with(const BadgeList& other) const { return list_ && list_ == other.list_; }

private:
    SharedHandle<std::vector<Badge>> list_;
};

template <>
void let_go_of(const SharedNode<Source>* node);

// A line's source, shared by the lines of one chat.
class SharedSource {
public:
    SharedSource() = default;
    SharedSource(Source source);
    const Source& operator*() const { return p_ ? *p_ : empty(); }
    const Source* operator->() const { return &**this; }
    operator const Source&() const { return **this; }
    friend bool operator==(const SharedSource& a, const SharedSource& b) { return a.p_ == b.p_ || *a == *b; }
    friend bool operator==(const SharedSource& a, const Source& b) { return *a == b; }

private:
    static const Source& empty();
    SharedHandle<Source> p_;
};

// Who wrote a line; the lines of one author share one record.
struct Author {
    std::string login;
    std::string user_id;
    std::string display_name;
    friend bool operator==(const Author&, const Author&) = default;
};
struct AuthorHash {
    size_t operator()(const Author& a) const noexcept;
};
template <>
void let_go_of(const SharedNode<Author>* node);
using AuthorPtr = SharedHandle<Author>;
// The record of this author, shared with the lines that hold an equal one;
// null when every field is empty (lines the program writes).
AuthorPtr shared_author(Author author);
// How many author records some holder keeps now.
size_t shared_author_count();

// The server's id of a line. Twitch ids are UUIDs, kept as their 16 bytes;
// any other id is kept as its text. `str` gives back the exact text.
class MessageId {
public:
    MessageId() = default;
    MessageId(std::string_view id) { assign(id); }
    MessageId(const std::string& id) { assign(id); }
    MessageId(const char* id) { assign(id); }
    MessageId(const MessageId& o) { *this = o; }
    MessageId(MessageId&& o) noexcept { *this = std::move(o); }
    MessageId& operator=(const MessageId& o);
    MessageId& operator=(MessageId&& o) noexcept;
    ~MessageId() { release(); }

    bool empty() const { return kind() == Kind::Empty; }
    std::string str() const;
    operator std::string() const { return str(); }
    size_t hash() const noexcept;

    friend bool operator==(const MessageId& a, const MessageId& b);
    friend bool operator==(const MessageId& a, std::string_view b) { return a == MessageId(b); }
    friend bool operator==(const MessageId& a, const std::string& b) { return a == MessageId(b); }
    friend bool operator==(const MessageId& a, const char* b) { return a == MessageId(b); }

private:
    enum class Kind : uint8_t { Empty, Uuid, Text };
    Kind kind() const {
        if ((bytes_[8] & 0xC0) == 0x80) return Kind::Uuid;
        return bytes_[8] == 0xC0 ? Kind::Text : Kind::Empty;
    }
    void assign(std::string_view id);
    void release();
    std::string_view text() const;

    // A UUID's bytes; the RFC 4122 variant bits of byte 8 tell it from the
    // other kinds, which keep a marker there. A text id keeps a pointer to its
    // bytes in bytes 0 to 7 and its length in bytes 12 to 15.
    alignas(8) uint8_t bytes_[16] = {};
};


// A line's words in one block: its text, its spans, the line it replies to
// and its label. A kept line is read far more often than it is made, and one
// block instead of a string, a vector and two optional records saves their
// headers in the line and the allocator's rounding of each. Runs of plain
// words are kept as one range and cut at the spaces when the spans are read.
class LineBody {
public:
    // (author name, body) of the line replied to.
    using Reply = std::pair<std::string_view, std::string_view>;

    LineBody() = default;
    LineBody(std::string_view text, const std::vector<MessageSpan>& spans, const std::optional<Reply>& reply,
             std::optional<std::string_view> label);
    LineBody(const LineBody& o);
    LineBody(LineBody&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
    LineBody& operator=(const LineBody& o);
    LineBody& operator=(LineBody&& o) noexcept;
    ~LineBody() { release(); }

    std::string_view text() const;
    std::vector<MessageSpan> spans() const;
    size_t span_count() const;
    std::optional<Reply> reply() const;
    std::optional<std::string_view> label() const;
    // Heap bytes of the block.
    size_t block_bytes() const;

private:
    void release();
    char* block_ = nullptr;
};

struct ChatMessage {
    MessageId msg_id;
    SharedSource source;
    AuthorPtr author;  // null for lines the program writes
    BadgeList badges;
    LineBody body;     // text, spans, reply and label
    Highlight highlight;
    Timestamp timestamp;
    uint64_t seq = 0;
    Rgba name_color = DEFAULT_NAME_COLOR;
    MessageStyle style = MessageStyle::Normal;
    DeletedFlag deleted;  // the one field that changes after posting

    std::string_view text() const { return body.text(); }
    // The spans in order; a list of their own, built on each call.
    std::vector<MessageSpan> spans() const { return body.spans(); }
    std::optional<LineBody::Reply> reply() const { return body.reply(); }
    std::optional<std::string_view> label() const { return body.label(); }
    // The words of a span of this line.
    std::string_view text_at(TextRange range) const { return wombly::text_at(text(), range); }

    // Each keeps the other parts of the body.
    void set_text(std::string_view text, const std::vector<MessageSpan>& spans);
    void set_reply(std::string_view author_name, std::string_view reply_body);
    void set_label(std::optional<std::string_view> label);

    const std::string& login() const;
    const std::string& user_id() const;
    const std::string& display_name() const;
    void set_author(std::string login, std::string user_id, std::string display_name) {
        author = shared_author(Author{std::move(login), std::move(user_id), std::move(display_name)});
    }

    static ChatMessage system(Source source, std::string text);
    static ChatMessage system_from_str(const Source& source, std::string_view text);
};

// Posted lines are shared read-only; `deleted` is the only mutable (atomic) field.
using ChatMessagePtr = std::shared_ptr<const ChatMessage>;

// Process-wide line counter, starting at 1.
extern std::atomic<uint64_t> MESSAGE_SEQ;
inline uint64_t next_message_seq() { return MESSAGE_SEQ.fetch_add(1, std::memory_order_seq_cst); }

uint32_t fnv1a_32(std::string_view bytes);
uint64_t fnv1a_64(std::string_view bytes);

// Name colour of a user without one of their own.
Rgba palette_color(std::string_view key);

// Appends exactly one span for a segment of a line's text that starts at
// byte `offset` of it: a link, a mention or plain text.
void push_word_segment(std::string_view segment, size_t offset, std::vector<MessageSpan>& out);

// Leading run of letters, digits (any script), '-' and '_': a video id.
std::string_view leading_id_run(std::string_view text);

// Cuts at U+0020 only, skipping empty parts.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace wombly
