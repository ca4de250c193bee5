// One chat pane of a tab: its sources, its chat lines and its UI state.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "events.hpp"
#include "imgui.h"
#include "layout/layout.hpp"
#include "layout/line_options.hpp"
#include "model.hpp"
#include "split/settled_rows.hpp"
#include "split/user_rows.hpp"

namespace wombly {

class ImageCache;

struct ReplyTarget {
    std::string msg_id;
    std::string name;  // display name up to the first " ("
    friend bool operator==(const ReplyTarget&, const ReplyTarget&) = default;
};

struct TabCompletion {
    std::string head;
    std::vector<std::string> candidates;
    std::string completed_text;
};

// What a split's UI asks of the App, in the order it arose in the frame.
struct SplitAction {
    struct CloseSplit {};
    struct AddSplit {};
    struct ChangeChannels {};
    struct FocusSplit {};
    struct OpenUserCard {
        ChatMessagePtr message;
    };
    struct OpenUserByLogin {
        std::string login;
    };
    struct MoveLeft {};
    struct MoveRight {};
    struct Send {
        std::string channel;
        std::string text;
        std::optional<std::string> reply_to;
    };
    struct DeleteMessage {
        ChatMessagePtr message;
    };
    struct ToggleEmotePicker {};

    std::variant<CloseSplit, AddSplit, ChangeChannels, FocusSplit, OpenUserCard, OpenUserByLogin, MoveLeft,
                 MoveRight, Send, DeleteMessage, ToggleEmotePicker>
        value;
};

using SourceStatusMap = std::unordered_map<Source, std::pair<std::string, bool>, SourceHash>;
using SourceSet = std::unordered_set<Source, SourceHash>;
using LiveStreamMap = std::unordered_map<std::string, StreamInfo>;

// What the App hands to `Split::ui` for each split, built fresh every frame.
struct SplitContext {
    std::function<std::vector<std::string>(const std::string& channel)> emote_names;
    std::function<bool(const std::string& channel)> moderates_channel;
    LayoutGeneration layout_generation;
    ImageCache* images = nullptr;
    // The key of this split's lines, one of `line_options`' two.
    const LayoutKey* layout = nullptr;
    const LineOptions* line_options = nullptr;
    const UserColors* user_colors = nullptr;
    const SourceStatusMap* source_status = nullptr;
    // Sources whose connection is lost: the header marks them.
    const SourceSet* lost_connections = nullptr;
    const LiveStreamMap* streams = nullptr;
    bool logged_in = false;
    bool show_focus = false;
    // Where animated images ask for their next frame; may be null.
    Repainter* repaint = nullptr;
    // The split's background is what lies beneath it already (the window is
    // cleared to it), so the split does not fill its rectangle again.
    bool background_beneath = false;
};

// Heights in points of the bands of a split, from the top.
inline constexpr float HEADER_HEIGHT = 28.0f;
inline constexpr float SEARCH_BAR_HEIGHT = 30.0f;
inline constexpr float REPLY_BAR_HEIGHT = 22.0f;
inline constexpr float INPUT_ROW_HEIGHT = 34.0f;
inline constexpr float MORE_BAR_HEIGHT = 24.0f;
// Points the list moves per notch of the mouse wheel.
inline constexpr float WHEEL_POINTS_PER_NOTCH = 50.0f;

inline constexpr size_t MIN_MESSAGE_LIMIT = 50;
inline constexpr size_t MAX_RECENT_CHATTERS = 1000;
inline constexpr size_t MAX_SENT_HISTORY = 100;
inline constexpr size_t DELETE_LOOKBACK_ROWS = 2000;

// The input row accepts this many characters (code points); the counter warns from the second.
inline constexpr size_t MAX_INPUT_CHARS = 500;
inline constexpr size_t COUNTER_WARN_CHARS = 451;

// Where text from outside the field goes into the input row.
enum class InputInsert : uint8_t {
    AtCaret,    // at the caret while the field is edited, else at the end
    AtEnd,      // appended to the typed text as it is
    WordAtEnd,  // appended after one space (unless the text is empty or ends with one), then one space
};
struct InputInsertion {
    std::string text;
    InputInsert where = InputInsert::AtCaret;
};

inline constexpr const char* TEXT_NO_MESSAGES = "No messages yet";
inline constexpr const char* TEXT_CHAT_PAUSED = "Chat paused (mouse over)";
inline constexpr const char* TEXT_MORE_BELOW = "More messages below. Click to scroll down.";

struct Split {
    std::optional<size_t> history_pos;
    std::optional<uint64_t> context_seq;
    std::vector<Source> sources;
    std::deque<MessageRow> rows;
    std::string input;
    std::vector<std::string> sent_history;
    std::deque<std::string> recent_chatters;
    std::optional<ReplyTarget> reply_to;
    std::optional<std::string> search;
    std::optional<TabCompletion> completion;
    size_t completion_index = 0;
    uint64_t id = 0;
    uint64_t next_seq = 0;
    size_t new_rows = 0;
    ChatMessagePtr context_msg;
    float scroll_offset = 0.0f;
    // The oldest rows, which the chat list counts without visiting them.
    SettledRows settled_rows;
    // The rows of each user, for clearing a user's lines.
    UserRows user_rows;
    bool focus_search = false;
    bool focus_input = false;
    // `scroll_offset` holds the view for a pause from hovering, not for the
    // user's scrolling: it goes back to the bottom when the pointer leaves.
    bool held_by_hover = false;

    Split() = default;
    Split(uint64_t split_id, std::vector<Source> split_sources) : sources(std::move(split_sources)), id(split_id) {}

    bool shows(const Source& source) const;
    // The channel messages go to: the name of the first Twitch source, or null.
    const std::string* channel() const;

    // Text put into the input row from outside it (a picked emote, a mention).
    // While the field is edited the toolkit owns its text, so the text waits
    // for the field's next frame; otherwise `input` changes at once.
    void insert_into_input(std::string text, InputInsert where = InputInsert::AtCaret);

    // The input row's keys, on the field's current text; true when the text changed.
    bool complete(std::string& text, bool forward, const std::function<std::vector<std::string>()>& emote_names);
    bool browse_history(std::string& text, bool older);
    // Applies the waiting insertions to `text` with its caret (a byte offset).
    bool apply_pending_input(std::string& text, size_t& caret);
    // The send rule: the action for `channel`, or nothing when the input is only white space.
    std::optional<SplitAction> take_send(const std::string& channel);

    void push_message(ChatMessagePtr message, uint64_t message_limit);
    // The same as pushing each line in turn, in one step: a burst of lines
    // costs one pass over the chatters and only the rows the limit keeps.
    void push_messages(std::span<const ChatMessagePtr> batch, uint64_t message_limit);
    // MessageDeleted / UserCleared; true when the split shows the event's source.
    bool mark_deleted(const UiEvent& event);
    void merge_messages(const std::vector<ChatMessagePtr>& incoming, uint64_t message_limit);

    // Draws the split into the current window's draw list over [min, max).
    std::vector<SplitAction> ui(ImVec2 min, ImVec2 max, const SplitContext& split_context);

    // The bands of `ui`, each over its own rectangle, one file each in
    // src/split/. The header returns the text its tooltip shows (empty: none).
    std::string header_ui(ImVec2 min, ImVec2 max, const SplitContext& split_context, std::vector<SplitAction>& actions);
    void header_buttons_ui(ImVec2 min, ImVec2 max, std::vector<SplitAction>& actions);
    void search_bar_ui(ImVec2 min, ImVec2 max);
    void chat_list_ui(ImVec2 min, ImVec2 max, const SplitContext& split_context, std::vector<SplitAction>& actions);
    void reply_bar_ui(ImVec2 min, ImVec2 max);
    void input_row_ui(ImVec2 min, ImVec2 max, const SplitContext& split_context, std::vector<SplitAction>& actions);
    void focus_frame_ui(ImVec2 min, ImVec2 max, const SplitContext& split_context);

    // The parts of the chat list and the input row.
    struct ListHeights {
        float content = 0.0f;   // of the listed rows
        float new_rows = 0.0f;  // of the rows that came since the last frame
    };
    struct HoveredLine {
        std::optional<size_t> row;
        std::optional<size_t> item;
    };
    ListHeights lay_out_rows(std::span<const size_t> listed, const std::optional<std::string>& query, bool holding,
                             float view_height, float row_width, const SplitContext& split_context);
    HoveredLine paint_rows(std::span<const size_t> listed, ImVec2 list_min, ImVec2 list_max, float content_height,
                           float row_width, const SplitContext& split_context);
    void line_clicks_ui(const HoveredLine& hovered, bool list_dragged, bool primary_click, bool secondary_click,
                        const SplitContext& split_context, std::vector<SplitAction>& actions);
    void chat_menu_ui(const std::string& menu_name, bool open, const SplitContext& split_context,
                      std::vector<SplitAction>& actions);
    bool input_field_ui(ImVec2 left, float width, const std::string& channel_name, const SplitContext& split_context,
                        std::vector<SplitAction>& actions);

    // The input row's own state.
    std::vector<InputInsertion> pending_input;
    bool input_editing = false;  // the field was edited at the end of the last frame
    bool caret_to_end = false;   // the next edit frame puts the caret after the text
};

// One step of the search filter: the index of the next row at or after
// `position` whose text or display name, lower-cased, holds `query`.
std::optional<size_t> find_next_match(const Split& split, const std::string& lowered_query, size_t& position);

// Fills `target` from the lines the other splits already hold, `all_splits`
// being every split of every tab in order (the target itself may be among them).
void backfill_split(Split& target, std::span<const Split* const> all_splits, uint64_t message_limit);

// Entries of a chat line's context menu, in their order.
enum class ContextEntry : uint8_t { Copy, CopyMessage, CopyUsername, CopyFullLine, Reply, DeleteMessage, OpenUsercard };
const char* context_entry_label(ContextEntry entry);
// Which entries the menu offers for `message`.
std::vector<ContextEntry> context_menu_entries(const ChatMessage& message, bool logged_in, bool moderates_channel);

// The text of the bar at the bottom of a held or paused list.
const char* more_bar_text(bool paused, float scroll_offset, float new_height);

// Removes characters beyond `limit` just before `caret` (a byte offset, moved
// with them): what was typed or pasted last goes. True when any went.
bool cut_to_char_limit(std::string& text, size_t& caret, size_t limit);

// The Twitch web site's domain without its host prefix.
inline constexpr std::string_view TWITCH_WEB_DOMAIN = "twitch.tv";

// The page the split menu opens for a source, its label there, and the
// Twitch popout player of a channel.
std::string source_page_url(const Source& source);
std::string source_menu_label(const Source& source);
std::string twitch_popout_url(const std::string& channel);

// The part of a display name before " (" (names may carry the login in parentheses).
std::string_view name_before_login(std::string_view display_name);

}  // namespace wombly
