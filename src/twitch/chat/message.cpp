/*
 * Turns parsed Twitch IRC lines into chat messages and hands them to the UI. build_twitch_message
 * reads the author tags, resolves badges into a list shared between equal sets, cleans the text to
 * valid UTF-8 without invisible characters, may cut a reply's leading mention, splits the body
 * into emote and text spans by the emotes tag's character positions, and chooses a highlight and
 * its label. build_user_notice runs the same path on a notice's trailing text and adds the system
 * label. deliver_chat_message posts the finished message, after a font request where needed, and
 * asks for a paced repaint.
 */
#include "twitch/chat/message.hpp"

#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/encoding.hpp"
#include "base/text.hpp"
#include "repainter.hpp"
#include "twitch/chat/channel_name.hpp"

namespace wombly {

namespace {

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Outside text may hold broken UTF-8; everything downstream (positions,
// lower-casing, drawing) wants whole characters, so each ill-formed piece
// becomes U+FFFD.
std::string valid_utf8(std::string_view text) {
    // ASCII text is always valid UTF-8, so it is copied without decoding.
    if (is_ascii(text)) return std::string(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // U8_NEXT works with int32_t lengths, so text longer than INT32_MAX is only read up to that
    // length and the rest is not copied.
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
    std::string out;
    out.reserve(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one character, or past the ill-formed bytes with c negative;
        // well-formed bytes are copied as they are. Example: "a\xC3(" gives "a", U+FFFD, "(",
        // since "(" is no continuation byte and is read on its own.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            out.append("\xEF\xBF\xBD");
        else
            out.append(text.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

// Decimal with an optional leading "+" (and "-" when signed); no spaces, no overflow.
template <class Int>
std::optional<Int> parse_decimal(std::string_view s) {
    // from_chars takes no "+", so one is removed here; "+-5" and "++5" are refused, as the removal
    // would otherwise let a sign through.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    Int value{};
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Trailing bytes ("12a") and out-of-range values fail rather than give a partial number.
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

void remove_invisible_characters(std::string& text) {
    static constexpr std::string_view INVISIBLE[] = {
        "\xCD\x8F",          // U+034F combining grapheme joiner
        "\xE2\x80\x8B",      // U+200B zero width space
        "\xE2\x81\xA0",      // U+2060 word joiner
        "\xEF\xBB\xBF",      // U+FEFF zero width no-break space
        "\xF3\xA0\x80\x80",  // U+E0000
    };
    // Every pattern starts with a byte at or above 0x80, so ASCII text has nothing to remove.
    if (is_ascii(text)) return;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool removed = false;
        // Only such a byte can start a pattern; a match skips its bytes whole, otherwise the
        // single byte is kept and the scan moves one byte on.
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            const std::string_view rest = std::string_view(text).substr(i);
            for (std::string_view pattern : INVISIBLE) {
                if (rest.substr(0, pattern.size()) == pattern) {
                    i += pattern.size();
                    removed = true;
                    break;
                }
            }
        }
        if (!removed) out.push_back(text[i++]);
    }
    text = std::move(out);
}

// Lowering may turn one code point into several UTF-16 units, so up to 8 are allowed; on failure
// the character comes back unchanged.
std::u16string lower_one(UChar32 c) {
    UChar in[2];
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(out, 8, in, in_len, "", &status);
    if (U_FAILURE(status) || n > 8) return std::u16string(in, in + in_len);
    return std::u16string(out, out + n);
}

// Bytes at the start of `text` whose characters lower-case to exactly `prefix`
// (itself lower-case); 0 when they do not.
size_t lower_case_prefix_length(std::string_view text, std::string_view prefix) {
    icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(icu::StringPiece(prefix.data(), static_cast<int32_t>(prefix.size())));
    std::u16string target(wanted.getBuffer(), wanted.getBuffer() + wanted.length());
    std::u16string seen;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    // Each character's lowered form is appended and the overlap with the target compared, stopping
    // at the first difference. Example: text "@Bob hi", prefix "@bob ": five characters give "@bob
    // ", so 5 bytes.
    while (i < length && seen.size() < target.size()) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed character cannot match, so the whole prefix fails.
        if (c < 0) return 0;
        seen += lower_one(c);
        if (target.compare(0, std::min(seen.size(), target.size()), seen, 0, std::min(seen.size(), target.size())) != 0)
            return 0;
    }
    // If the last character lowered to more than the target needed, seen is longer than target and
    // this gives 0.
    return seen == target ? static_cast<size_t>(i) : 0;
}

// Emote ids end up in an image URL path: only the characters real ids use
// stay as they are, so a crafted id cannot change where the URL points.
void append_path_safe(std::string& out, std::string_view id) {
    // Any other byte, such as "/", "." or "?", goes through append_percent_escape.
    for (unsigned char c : id) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out.push_back(static_cast<char>(c));
        } else {
            append_percent_escape(out, c);
        }
    }
}

struct EmoteRange {
    std::string_view id;
    size_t start;
    size_t end;  // inclusive
};

std::vector<EmoteRange> parse_emote_ranges(std::string_view tag, size_t char_count) {
    std::vector<EmoteRange> ranges;
    size_t pos = 0;
    // Parts are "id:start-end,start-end" joined by "/"; the "<=" bound lets the part after the
    // last "/" be read, and pos then passes the end.
    while (pos <= tag.size()) {
        size_t slash = tag.find('/', pos);
        if (slash == std::string_view::npos) slash = tag.size();
        const std::string_view part = tag.substr(pos, slash - pos);
        pos = slash + 1;
        const size_t colon = part.find(':');
        if (part.empty() || colon == std::string_view::npos) continue;
        const std::string_view id = part.substr(0, colon);
        const std::string_view list = part.substr(colon + 1);
        size_t rpos = 0;
        while (rpos <= list.size()) {
            size_t comma = list.find(',', rpos);
            if (comma == std::string_view::npos) comma = list.size();
            const std::string_view range = list.substr(rpos, comma - rpos);
            rpos = comma + 1;
            const size_t dash = range.find('-');
            if (dash == std::string_view::npos) continue;
            const auto start = parse_decimal<uint64_t>(range.substr(0, dash));
            const auto end = parse_decimal<uint64_t>(range.substr(dash + 1));
            // Ranges are inclusive character indices; a reversed one or one reaching past the text
            // is dropped. Example: with 10 characters, "25:0-4,8-12" keeps only 0-4.
            if (!start || !end || *end < *start || *end >= char_count) continue;
            ranges.push_back(EmoteRange{id, static_cast<size_t>(*start), static_cast<size_t>(*end)});
        }
    }
    // stable_sort keeps the tag's order among equal starts; overlaps are left for append_spans to
    // skip.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const EmoteRange& a, const EmoteRange& b) { return a.start < b.start; });
    return ranges;
}

// Byte offset of every character start of valid UTF-8, plus the end.
std::vector<uint32_t> character_offsets(std::string_view text) {
    // offsets[k] is the byte where character k starts and the last entry is the text size.
    // Example: "aé" gives {0, 1, 3}.
    std::vector<uint32_t> offsets;
    offsets.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i)
        if (!is_utf8_continuation_byte(text[i])) offsets.push_back(static_cast<uint32_t>(i));
    offsets.push_back(static_cast<uint32_t>(text.size()));
    return offsets;
}

// Bounds accepted tmi-sent-ts values to the milliseconds system_clock's duration can hold; other
// values leave the receive time.
const int64_t MAX_TIMESTAMP_MS =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()).count();

}  // namespace

std::string twitch_emote_url(std::string_view emote_id) {
    std::string url = twitch_cdn_base();
    url.append("/emoticons/v2/");
    append_path_safe(url, emote_id);
    // The 2.0 image goes with the scale 2.0 that append_spans passes for the same setting.
    url.append(hires_images() ? "/default/dark/2.0" : "/default/dark/1.0");
    return url;
}

namespace {

// Images are equal when both are absent, share a pointer, or hold equal values.
bool same_badge(const Badge& a, const Badge& b) {
    const bool same_image = a.image == b.image || (a.image && b.image && *a.image == *b.image);
    return same_image && a.text == b.text && a.title == b.title && a.color == b.color;
}

}  // namespace

BadgeList shared_badge_list(std::vector<Badge> badges) {
    if (badges.empty()) return {};
    // Recent lists by content; bounded, so lists of authors long gone are let
    // go. One table for every building thread, not one per thread: the
    // Windows toolchain's thread-local objects are torn down after their
    // storage is freed, so a thread-local table crashes its thread at exit.
    // Never destroyed, as workers may still build when the process ends.
    struct Known {
        std::vector<BadgeList> lists;
    };
    static std::mutex known_mutex;
    static auto& known = *new std::unordered_map<uint64_t, Known>();
    static size_t known_lists = 0;
    // Size, titles, texts and images are mixed FNV style; colour is not hashed, so lists differing
    // only in colour share a bucket and same_badge tells them apart.
    uint64_t h = badges.size();
    for (const Badge& b : badges) {
        h = h * 1099511628211ULL ^ fnv1a_64(b.title);
        h = h * 1099511628211ULL ^ fnv1a_64(b.text);
        if (b.image) h = h * 1099511628211ULL ^ fnv1a_64(*b.image);
    }
    const std::lock_guard lock(known_mutex);
    // operator[] makes an empty bucket for a new hash.
    Known& slot = known[h];
    for (const BadgeList& list : slot.lists) {
        const std::vector<Badge>& items = list.items();
        if (items.size() == badges.size() && std::equal(items.begin(), items.end(), badges.begin(), same_badge))
            return list;
    }
    // At 4096 lists the table is emptied and restarted with this list; clear() destroys the bucket
    // `slot` refers to, so it is looked up again through known[h].
    if (known_lists >= 4096) {
        known.clear();
        known_lists = 0;
        BadgeList list(std::move(badges));
        known[h].lists.push_back(list);
        ++known_lists;
        return list;
    }
    BadgeList list(std::move(badges));
    slot.lists.push_back(list);
    ++known_lists;
    return list;
}

namespace {

// The line's channel, author, id and time from its tags.
void read_author_tags(ChatMessage& m, const IrcLine& line, std::string_view channel) {
    const IrcTags& tags = line.tags;
    m.source = twitch_source(valid_utf8(channel));
    m.seq = next_message_seq();
    m.timestamp = Timestamp::now();
    m.msg_id = valid_utf8(tags.value_or("id"));

    // A non-empty login tag wins over the prefix nick.
    const std::string_view login_tag = tags.value_or("login");
    std::string login = valid_utf8(login_tag.empty() ? line.prefix : login_tag);

    std::string display = valid_utf8(tags.value_or("display-name"));
    if (display.empty()) display = login;
    // "Bob" with login "bob" stays "Bob"; "Zed" with login "zed123" becomes "Zed (zed123)".
    if (!login.empty() && !equals_ignoring_ascii_case(display, login)) {
        display.append(" (");
        display.append(login);
        display.push_back(')');
    }

    const auto color_tag = tags.get("color");
    const auto color = color_tag ? parse_hex_color(*color_tag) : std::nullopt;
    // A missing or malformed color tag falls back to a colour chosen from the login.
    m.name_color = color ? *color : palette_color(login);
    m.set_author(std::move(login), valid_utf8(tags.value_or("user-id")), std::move(display));

    if (const auto ts = tags.get("tmi-sent-ts")) {
        const auto ms = parse_decimal<int64_t>(*ts);
        // When the tag is absent, malformed or out of range, the receive time set above stays.
        if (ms && *ms <= MAX_TIMESTAMP_MS && *ms >= -MAX_TIMESTAMP_MS) m.timestamp = Timestamp::from_unix_ms(*ms);
    }
}

// The text as the chat shows it: without the /me wrapping (which makes the
// line an action), invisible characters and trailing white space.
std::string prepared_text(ChatMessage& m, std::string_view raw_text) {
    std::string_view body = raw_text;
    static constexpr std::string_view ACTION = "\x01" "ACTION ";
    // "\x01ACTION waves\x01" becomes an action whose body is "waves"; every trailing \x01 is
    // removed.
    if (body.size() >= ACTION.size() && body.substr(0, ACTION.size()) == ACTION) {
        m.style = MessageStyle::Action;
        body.remove_prefix(ACTION.size());
        while (!body.empty() && body.back() == '\x01') body.remove_suffix(1);
    }
    std::string text = valid_utf8(body);
    remove_invisible_characters(text);
    text.resize(trim_unicode_white_space_end(text).size());
    return text;
}

// The line a reply answers; the "@login " the reply's text starts with goes,
// as the header already names the author, unless emote positions count it.
using ReplyText = std::optional<std::pair<std::string, std::string>>;
ReplyText read_reply(const IrcTags& tags, std::string& text, bool has_emotes) {
    const auto reply_name = tags.get("reply-parent-display-name");
    const auto reply_body = tags.get("reply-parent-msg-body");
    if (!reply_name || !reply_body) return std::nullopt;
    ReplyText reply{std::in_place, valid_utf8(*reply_name), valid_utf8(*reply_body)};
    const auto reply_login = tags.get("reply-parent-user-login");
    // Emote positions count characters of the whole text, so cutting the prefix would shift them;
    // with emotes the text is kept.
    if (!reply_login || has_emotes) return reply;
    std::string prefix = "@";
    prefix.append(*reply_login);
    prefix.push_back(' ');
    if (!text.empty() && text.front() == '@') {
        // The lowered copy is a quick check; the cut length comes from lower_case_prefix_length,
        // which counts bytes of the original text, as lowering can change byte lengths. Example:
        // "@Bob hi" replying to "bob" leaves "hi".
        const std::string lowered = unicode_lower(text);
        if (lowered.compare(0, prefix.size(), prefix) == 0) {
            const size_t cut = lower_case_prefix_length(text, prefix);
            if (cut > 0) text.erase(0, cut);
        }
    }
    return reply;
}

// Twitch emotes at the character positions of the emotes tag, and the words
// in between as the store segments them.
void append_spans(Store& store, std::string_view channel, const std::string& text,
                  const std::optional<std::string_view>& emotes_tag, std::vector<MessageSpan>& spans) {
    if (!emotes_tag || emotes_tag->empty()) {
        store.segment_message(channel, text, 0, spans);
        return;
    }
    const std::vector<uint32_t> offsets = character_offsets(text);
    // The last offset is the end marker, not a character.
    const size_t char_count = offsets.size() - 1;
    const std::vector<EmoteRange> ranges = parse_emote_ranges(*emotes_tag, char_count);
    const std::string_view view = text;
    const float scale = hires_images() ? 2.0f : 1.0f;
    size_t cursor = 0;
    for (const EmoteRange& r : ranges) {
        // A range starting inside an earlier emote is skipped.
        if (r.start < cursor) continue;
        // The words before an emote are segmented with their byte offset, so spans keep positions
        // in the whole text. Example: "hi Kappa" with "25:3-7" gives words "hi " at 0, then the
        // emote from bytes 3 to 8, leaving nothing after.
        if (r.start > cursor)
            store.segment_message(channel, view.substr(offsets[cursor], offsets[r.start] - offsets[cursor]),
                                  offsets[cursor], spans);
        const std::string_view code = view.substr(offsets[r.start], offsets[r.end + 1] - offsets[r.start]);
        spans.push_back(MessageSpan{MessageSpan::Emote{store.seen_twitch_emote(code, twitch_emote_url(r.id), scale)}});
        cursor = r.end + 1;
    }
    if (cursor < char_count) store.segment_message(channel, view.substr(offsets[cursor]), offsets[cursor], spans);
}

// Bits beat a mention, which beats a highlighted or first message; the
// user's own lines never mention them. The label that goes with it comes back.
std::optional<std::string> set_highlight(ChatMessage& m, const Store& store, const IrcTags& tags,
                                         std::string_view text) {
    // The user's own line is never a mention.
    const bool own_line = store.is_account_login(m.login());
    bool mention = false;
    std::optional<std::string> label;
    if (!own_line && store.is_highlighted(text)) {
        m.highlight = Highlight{Highlight::Kind::Mention, {}};
        mention = true;
    }
    // A line without tags only gets the mention check.
    if (tags.empty()) return label;
    if (!mention) {
        if (tags.value_or("msg-id") == "highlighted-message") {
            m.highlight = Highlight{Highlight::Kind::HighlightedMessage, {}};
            label = "Redeemed Highlight My Message";
        } else if (tags.value_or("first-msg") == "1") {
            m.highlight = Highlight{Highlight::Kind::FirstMessage, {}};
            label = "First message in this channel";
        }
    }
    // Bits replace either highlight and label set above.
    if (const auto bits = tags.get("bits")) {
        m.highlight = Highlight{Highlight::Kind::UserNotice, {}};
        label = "Cheered " + valid_utf8(*bits) + " bits";
    }
    return label;
}

}  // namespace

ChatMessage build_twitch_message(Store& store, const IrcLine& line, std::string_view channel,
                                 std::string_view raw_text) {
    const IrcTags& tags = line.tags;
    ChatMessage m;
    read_author_tags(m, line, channel);
    // Equal badge sets share one list through shared_badge_list.
    m.badges = shared_badge_list(parse_badges(store, channel, tags.get("badges")));

    std::string text = prepared_text(m, raw_text);
    const auto emotes_tag = tags.get("emotes");
    // The reply prefix is cut before the spans are built, so span offsets match the final text.
    const ReplyText reply = read_reply(tags, text, emotes_tag && !emotes_tag->empty());
    // Scratch for the body: room for a common line's spans at once.
    std::vector<MessageSpan> spans;
    spans.reserve(16);
    append_spans(store, channel, text, emotes_tag, spans);
    // An action's words take the author's colour.
    if (m.style == MessageStyle::Action) {
        // Only plain Text spans are recoloured; emotes and other spans stay as they are.
        for (MessageSpan& span : spans) {
            if (auto* t = std::get_if<MessageSpan::Text>(&span.value))
                span.value = MessageSpan::ColoredText{t->text, m.name_color};
        }
    }
    // The highlight check sees the text after the reply prefix was cut.
    const std::optional<std::string> label = set_highlight(m, store, tags, text);
    std::optional<LineBody::Reply> reply_view;
    if (reply) reply_view.emplace(reply->first, reply->second);
    m.body = LineBody(text, spans, reply_view, label ? std::optional<std::string_view>(*label) : std::nullopt);
    return m;
}

ChatMessage build_user_notice(Store& store, const IrcLine& line, std::string_view channel,
                              AnnouncementLabel announcement) {
    // A notice without trailing text builds from empty text.
    ChatMessage message = build_twitch_message(store, line, channel, line.trailing.value_or(std::string_view{}));
    std::optional<std::string_view> label = line.tags.get("system-msg");
    // system-msg wins; "Announcement" is only used when the caller asks for the fallback and
    // msg-id says announcement.
    if (!label && announcement == AnnouncementLabel::Fallback && line.tags.value_or("msg-id") == "announcement")
        label = "Announcement";
    message.set_label(label);
    message.highlight = Highlight{Highlight::Kind::UserNotice, {}};
    // With no user text, the login and user id stay but no name or badges are shown.
    if (!line.trailing) {
        message.set_author(message.login(), message.user_id(), "");
        message.badges.clear();
    }
    return message;
}

namespace {

// The fonts are asked for first, so the line is never drawn without its glyphs.
void post_chat_message(const EventSender& events, ChatMessage message) {
    if (needs_cjk_fonts(message.text())) events.send(UiEvent{UiEvent::NeedCjkFonts{}});
    events.send(UiEvent{UiEvent::Message{std::make_shared<const ChatMessage>(std::move(message))}});
}

}  // namespace

void deliver_chat_message(const EventSender& events, Repainter& repainter, ChatMessage message) {
    post_chat_message(events, std::move(message));
    // The two overloads differ only in how the repainter is passed.
    request_paced_repaint(repainter);
}

void deliver_chat_message(const EventSender& events, const RepainterPtr& repainter, ChatMessage message) {
    post_chat_message(events, std::move(message));
    request_paced_repaint(repainter);
}

}  // namespace wombly
