// The split's message buffer: appending, deletion marks, merging and search.
#include "split/split.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"
#include "split/row_disposal.hpp"
#include "store.hpp"

namespace wombly {

namespace {

// The caller's limit is raised to at least MIN_MESSAGE_LIMIT, so a limit of 0 still keeps
// MIN_MESSAGE_LIMIT rows.
size_t row_limit(uint64_t message_limit) {
    return static_cast<size_t>(std::max<uint64_t>(message_limit, MIN_MESSAGE_LIMIT));
}

// Key for spotting duplicates during a merge: a source name plus a message id. Both are borrowed,
// so the messages they point into must outlive any set holding the key.
struct SourceMsgId {
    std::string_view source_name;
    const MessageId* msg_id;
    friend bool operator==(const SourceMsgId& a, const SourceMsgId& b) {
        return a.source_name == b.source_name && *a.msg_id == *b.msg_id;
    }
};
struct SourceMsgIdHash {
    size_t operator()(const SourceMsgId& k) const noexcept {
        size_t h = std::hash<std::string_view>{}(k.source_name);
        // Mixes the name hash into the id hash with a golden-ratio constant and shifts, so one id
        // under two sources rarely lands in the same bucket.
        return h ^ (k.msg_id->hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// The oldest `count` rows leave the buffer; they are freed elsewhere.
void let_go_of_oldest(std::deque<MessageRow>& rows, size_t count) {
    // The count is capped at rows.size(), so asking for more rows than exist releases all of them
    // without running past the end.
    const auto end = rows.begin() + std::ptrdiff_t(std::min(count, rows.size()));
    // Rows are handed over through move iterators before the erase, so erase only destroys the
    // moved-from shells.
    free_rows_elsewhere({std::make_move_iterator(rows.begin()), std::make_move_iterator(end)});
    rows.erase(rows.begin(), end);
}

bool same_source(const ChatMessage& m, const Source& s) {
    return m.source->platform == s.platform && m.source->name == s.name;
}

}  // namespace

// "Name (login)" gives "Name"; a name without " (" comes back whole.
std::string_view name_before_login(std::string_view display_name) {
    size_t cut = display_name.find(" (");
    return cut == std::string_view::npos ? display_name : display_name.substr(0, cut);
}

bool Split::shows(const Source& source) const {
    return std::any_of(sources.begin(), sources.end(), [&](const Source& s) {
        return s.platform == source.platform && s.name == source.name;
    });
}

void Split::push_message(ChatMessagePtr message, uint64_t message_limit) {
    // A null message changes nothing: no chatter, row or sequence number.
    if (!message) return;
    if (!message->display_name().empty()) {
        std::string name(name_before_login(message->display_name()));
        // Each name appears once in the list, newest first, capped at MAX_RECENT_CHATTERS.
        if (auto it = std::find(recent_chatters.begin(), recent_chatters.end(), name); it != recent_chatters.end())
            recent_chatters.erase(it);
        recent_chatters.push_front(std::move(name));
        while (recent_chatters.size() > MAX_RECENT_CHATTERS) recent_chatters.pop_back();
    }
    // Every row takes the next sequence number, and new_rows counts rows not yet handled by the
    // list.
    rows.emplace_back(std::move(message), next_seq);
    ++next_seq;
    ++new_rows;
    const size_t limit = row_limit(message_limit);
    while (rows.size() > limit) {
        rows.pop_front();
        // Trimming can remove rows still counted as new, so the count is clamped to the rows that
        // remain.
        new_rows = std::min(new_rows, rows.size());
    }
}

void Split::push_messages(std::span<const ChatMessagePtr> batch, uint64_t message_limit) {
    // Batches of one or two go line by line; larger batches rebuild the chatters once and trim
    // once.
    if (batch.size() <= 2) {
        for (const ChatMessagePtr& m : batch) push_message(m, message_limit);
        return;
    }
    // Chatters: each name of the batch moves to the front in order of its
    // last line, ahead of the names the batch does not mention.
    std::vector<std::string> fronted;
    std::unordered_set<std::string_view> seen;
    fronted.reserve(std::min<size_t>(batch.size(), MAX_RECENT_CHATTERS));
    seen.reserve(std::min<size_t>(batch.size(), MAX_RECENT_CHATTERS));
    // The walk runs from the newest line backwards, so a name's first sighting is its last line,
    // and the walk stops once the cap is reached.
    for (auto it = batch.rbegin(); it != batch.rend() && fronted.size() < MAX_RECENT_CHATTERS; ++it) {
        if (!*it || (*it)->display_name().empty()) continue;
        // The view points into the batch's message, which stays alive for this call; fronted
        // stores its own copy.
        const std::string_view name = name_before_login((*it)->display_name());
        if (seen.insert(name).second) fronted.emplace_back(name);
    }
    if (!fronted.empty()) {
        std::deque<std::string> chatters(std::make_move_iterator(fronted.begin()), std::make_move_iterator(fronted.end()));
        for (std::string& old : recent_chatters) {
            if (chatters.size() >= MAX_RECENT_CHATTERS) break;
            // Old names may be moved out because recent_chatters is replaced right after; seen
            // holds only views into batch names.
            if (!seen.count(old)) chatters.push_back(std::move(old));
        }
        recent_chatters = std::move(chatters);
    }

    // Rows: lines the limit would drop at once still take their row number.
    const size_t limit = row_limit(message_limit);
    size_t arriving = 0;
    for (const ChatMessagePtr& m : batch) arriving += m ? 1 : 0;
    // For example, a limit of 1000 and 1200 non-null arrivals give skip = 200: the first 200
    // consume sequence numbers and count as new but never become rows.
    size_t skip = arriving > limit ? arriving - limit : 0;
    for (const ChatMessagePtr& m : batch) {
        if (!m) continue;
        if (skip > 0) {
            --skip;
            ++next_seq;
            ++new_rows;
            continue;
        }
        rows.emplace_back(m, next_seq);
        ++next_seq;
        ++new_rows;
    }
    // Existing rows plus the kept arrivals can still exceed the limit, so the oldest are released
    // and new_rows is clamped.
    if (rows.size() > limit) let_go_of_oldest(rows, rows.size() - limit);
    new_rows = std::min(new_rows, rows.size());
}

// For a deletion, returns true only if a matching row lies within the last DELETE_LOOKBACK_ROWS
// rows. For a user clear, returns true whenever the split shows the source, even if nothing is
// marked.
bool Split::mark_deleted(const UiEvent& event) {
    if (auto* del = std::get_if<UiEvent::MessageDeleted>(&event.value)) {
        if (!shows(del->source)) return false;
        // Lines without a server id (system lines, local echoes) are never the
        // target: an event carrying no id must not veil the newest of them.
        if (del->message_id.empty()) return false;
        size_t looked = 0;
        for (auto it = rows.rbegin(); it != rows.rend() && looked < DELETE_LOOKBACK_ROWS; ++it, ++looked) {
            const ChatMessage& m = *it->message;
            if (m.msg_id == del->message_id && same_source(m, del->source)) {
                // The row is only flagged, not removed, so row positions and sequence numbers stay
                // as they are.
                m.deleted.store(true);
                return true;
            }
        }
        return false;
    }
    if (auto* cleared = std::get_if<UiEvent::UserCleared>(&event.value)) {
        if (!shows(cleared->source)) return false;
        if (!cleared->user_id.empty()) {
            // The user_rows index yields the user's rows; only those from the cleared source are
            // flagged.
            user_rows.for_each_row_of(rows, cleared->user_id, [&](const MessageRow& row) {
                const ChatMessage& m = *row.message;
                if (same_source(m, cleared->source)) m.deleted.store(true);
            });
        }
        return true;
    }
    return false;
}

void Split::merge_messages(const std::vector<ChatMessagePtr>& incoming, uint64_t message_limit) {
    std::vector<ChatMessagePtr> all;
    all.reserve(rows.size() + incoming.size());
    std::unordered_set<uint64_t> seqs;
    std::unordered_set<SourceMsgId, SourceMsgIdHash> ids;
    seqs.reserve(rows.size() * 2);
    ids.reserve(rows.size() * 2);
    for (const MessageRow& row : rows) {
        all.push_back(row.message);
        seqs.insert(row.message->seq);
        // Existing lines are deduplicated by sequence number, and also by source name and id when
        // they have an id.
        if (!row.message->msg_id.empty()) ids.insert({row.message->source->name, &row.message->msg_id});
    }
    for (const ChatMessagePtr& m : incoming) {
        if (!m) continue;
        // The sets grow with what is taken: a batch gathered from several
        // splits of one channel holds each of their lines more than once.
        if (!seqs.insert(m->seq).second) continue;
        if (!m->msg_id.empty() && !ids.insert({m->source->name, &m->msg_id}).second) continue;
        all.push_back(m);
    }
    // The stable sort keeps buffer order among equal timestamps, so existing rows stay ahead of
    // incoming ones with the same time.
    std::stable_sort(all.begin(), all.end(), [](const ChatMessagePtr& a, const ChatMessagePtr& b) {
        return a->timestamp.utc < b->timestamp.utc;
    });
    const size_t limit = row_limit(message_limit);
    // For example, 1500 merged messages and a limit of 1000 drop the 500 oldest.
    const size_t skip = all.size() > limit ? all.size() - limit : 0;

    // The old rows are released after `all` has taken their message pointers. The settled and
    // per-user indices are cleared because they refer to old positions.
    let_go_of_oldest(rows, rows.size());
    settled_rows.clear();
    user_rows.clear();
    // Row numbers restart at 0, nothing counts as new, and the view returns to the bottom.
    next_seq = 0;
    for (size_t i = skip; i < all.size(); ++i) {
        rows.emplace_back(std::move(all[i]), next_seq);
        ++next_seq;
    }
    new_rows = 0;
    scroll_offset = 0.0f;
}

void backfill_split(Split& target, std::span<const Split* const> all_splits, uint64_t message_limit) {
    std::vector<ChatMessagePtr> collected;
    for (const Split* split : all_splits) {
        if (!split) continue;
        for (const MessageRow& row : split->rows)
            if (row.message && target.shows(row.message->source)) collected.push_back(row.message);
    }
    // An empty gathering leaves the target untouched, including its scroll position.
    if (!collected.empty()) target.merge_messages(collected, message_limit);
}

// `position` is an in/out cursor that moves past each row checked, so repeated calls resume after
// the last match. The query must already be lowercased; text and name are lowercased on every
// check.
std::optional<size_t> find_next_match(const Split& split, const std::string& lowered_query, size_t& position) {
    while (position < split.rows.size()) {
        const size_t p = position++;
        const ChatMessage& m = *split.rows[p].message;
        if (unicode_lower(m.text()).find(lowered_query) != std::string::npos ||
            unicode_lower(m.display_name()).find(lowered_query) != std::string::npos)
            return p;
    }
    return std::nullopt;
}

}  // namespace wombly
