// The bottom of a Twitch split: the input row with Tab completion, the
// sent-message history, the emote button, the character counter and the send
// rule.
//
// While the text field is edited the toolkit keeps the text in a buffer of
// its own and copies it back to `Split::input` after each change, so every
// change the split makes itself (a completion, a history entry, an inserted
// emote code) goes through the field's callback rather than into `input`.
#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "imgui_internal.h"
#include "split/split.hpp"
#include "split/widget_ids.hpp"
#include "store.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

using split_detail::widget_id;
using split_detail::widget_name;

constexpr Rgba INPUT_BACKGROUND{26, 26, 26, 255};
constexpr Rgba FIELD_BACKGROUND{34, 34, 34, 255};
constexpr Rgba GREY{140, 140, 140, 255};
constexpr Rgba COUNTER_WARNING{224, 96, 64, 255};
constexpr Rgba EMOTE_BUTTON_IDLE{150, 150, 150, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
constexpr float ROW_INSET_X = 6.0f;
constexpr float ROW_INSET_Y = 4.0f;
constexpr float FIELD_SPARE_WIDTH = 62.0f;
constexpr float EMOTE_BUTTON_SIDE = 24.0f;

// Everything the field's callback needs during one call of the field.
struct FieldCall {
    Split* split = nullptr;
    const SplitContext* split_context = nullptr;
    const std::string* channel = nullptr;
};

int input_field_callback(ImGuiInputTextCallbackData* data) {
    FieldCall& call = *static_cast<FieldCall*>(data->UserData);
    Split& split = *call.split;
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        split.input.resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = split.input.data();
        return 0;
    }
    // Work on a copy: `split.input` is the buffer the field copies into
    // after this call and must not move under it.
    std::string text(data->Buf, static_cast<size_t>(data->BufTextLen));
    size_t caret = static_cast<size_t>(data->CursorPos);
    const ImGuiIO& io = ImGui::GetIO();
    bool changed = false;
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCompletion && !io.KeyCtrl) {
        const std::string& channel = *call.channel;
        const SplitContext& split_context = *call.split_context;
        changed = split.complete(text, !io.KeyShift, [&] {
            return split_context.emote_names ? split_context.emote_names(channel) : std::vector<std::string>{};
        });
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory && !io.KeyCtrl) {
        changed = split.browse_history(text, data->EventKey == ImGuiKey_UpArrow);
    }
    if (changed) caret = text.size();
    changed |= split.apply_pending_input(text, caret);
    changed |= cut_to_char_limit(text, caret, MAX_INPUT_CHARS);
    if (split.caret_to_end) {
        // Focus asked for by the program (a reply, an inserted emote): the
        // user goes on typing after the text instead of over a selection.
        split.caret_to_end = false;
        caret = text.size();
        data->SelectionStart = data->SelectionEnd = data->CursorPos = static_cast<int>(caret);
    }
    if (changed) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, text.data(), text.data() + text.size());
        data->SelectionStart = data->SelectionEnd = data->CursorPos = static_cast<int>(caret);
    }
    return 0;
}

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// The emote button's face.
void draw_emote_face(ImDrawList* draw, ImVec2 c, ImU32 color) {
    draw->AddCircle(c, 8.0f, color, 32, 1.4f);
    draw->AddCircleFilled(ImVec2{c.x - 3.0f, c.y - 2.5f}, 1.3f, color, 12);
    draw->AddCircleFilled(ImVec2{c.x + 3.0f, c.y - 2.5f}, 1.3f, color, 12);
    ImVec2 mouth[9];
    for (int i = 0; i < 9; ++i) {
        const float degrees = 153.0f - 15.75f * float(i);
        const float a = degrees * 3.14159265f / 180.0f;
        mouth[i] = ImVec2{c.x + 4.5f * std::cos(a), c.y - 0.5f + 4.5f * std::sin(a)};
    }
    draw->AddPolyline(mouth, 9, color, ImDrawFlags_None, 1.4f);
}


// The emote button with its top-left corner at `button_min`, its face centred
// on the row's middle `cy`; true when clicked.
bool emote_button_ui(ImDrawList* draw, ImVec2 button_min, float cy, uint64_t split_id) {
    ImGui::SetCursorScreenPos(button_min);
    const bool emotes_clicked = ImGui::InvisibleButton(("##" + widget_name("emotes", split_id)).c_str(),
                                                       ImVec2{EMOTE_BUTTON_SIDE, EMOTE_BUTTON_SIDE});
    const bool emotes_hovered = ImGui::IsItemHovered();
    draw_emote_face(draw, ImVec2{button_min.x + EMOTE_BUTTON_SIDE * 0.5f, cy},
                    to_imgui(emotes_hovered ? WHITE : EMOTE_BUTTON_IDLE));
    if (emotes_hovered) ImGui::SetTooltip("Emotes (Ctrl+E)");
    return emotes_clicked;
}

// The count of typed characters at `left` (vertically centred), none while
// the field is empty; it warns as the limit nears.
void counter_ui(ImDrawList* draw, ImVec2 left, size_t count) {
    if (count == 0) return;
    const TextFont font{FontFamily::Proportional, 11.0f};
    const std::string text = std::to_string(count);
    const TextSize size = measure_text(font, text);
    draw_text(draw, font, ImVec2{left.x, left.y - size.height * 0.5f},
              to_imgui(count < COUNTER_WARN_CHARS ? GREY : COUNTER_WARNING), text);
}

}  // namespace

bool cut_to_char_limit(std::string& text, size_t& caret, size_t limit) {
    const size_t count = utf8_char_count(text);
    if (count <= limit) return false;
    caret = std::min(caret, text.size());
    size_t excess = count - limit;
    // Back from the caret over whole characters.
    size_t from = caret;
    while (excess > 0 && from > 0) {
        --from;
        while (from > 0 && is_utf8_continuation_byte(text[from])) --from;
        --excess;
    }
    text.erase(from, caret - from);
    caret = from;
    // A caret too near the start to hold the excess: the rest goes from the end.
    while (excess > 0 && !text.empty()) {
        size_t last = text.size() - 1;
        while (last > 0 && is_utf8_continuation_byte(text[last])) --last;
        text.erase(last);
        --excess;
    }
    caret = std::min(caret, text.size());
    return true;
}

const std::string* Split::channel() const {
    for (const Source& s : sources)
        if (s.platform == Platform::Twitch) return &s.name;
    return nullptr;
}

void Split::insert_into_input(std::string text, InputInsert where) {
    pending_input.push_back({std::move(text), where});
    if (input_editing) return;  // the field's callback takes it in its next frame
    size_t caret = input.size();
    apply_pending_input(input, caret);
    cut_to_char_limit(input, caret, MAX_INPUT_CHARS);
}

bool Split::apply_pending_input(std::string& text, size_t& caret) {
    if (pending_input.empty()) return false;
    caret = std::min(caret, text.size());
    for (InputInsertion& insertion : pending_input) {
        switch (insertion.where) {
            case InputInsert::AtCaret:
                text.insert(caret, insertion.text);
                caret += insertion.text.size();
                break;
            case InputInsert::AtEnd:
                text += insertion.text;
                caret = text.size();
                break;
            case InputInsert::WordAtEnd:
                if (!text.empty() && text.back() != ' ') text += ' ';
                text += insertion.text;
                text += ' ';
                caret = text.size();
                break;
        }
    }
    pending_input.clear();
    return true;
}

bool Split::complete(std::string& text, bool forward,
                     const std::function<std::vector<std::string>()>& emote_names) {
    if (completion && text == completion->completed_text && !completion->candidates.empty()) {
        const size_t n = completion->candidates.size();
        completion_index = forward ? (completion_index + 1) % n : (completion_index + n - 1) % n;
        completion->completed_text = completion->head + completion->candidates[completion_index] + " ";
        text = completion->completed_text;
        return true;
    }

    const size_t space = text.rfind(' ');
    std::string head = space == std::string::npos ? std::string() : text.substr(0, space + 1);
    std::string_view word = space == std::string::npos ? std::string_view(text) : std::string_view(text).substr(space + 1);
    if (word.empty()) return false;
    const bool at = word.front() == '@';
    if (at) word.remove_prefix(1);
    const std::string prefix = unicode_lower(word);

    std::vector<std::string> candidates;
    for (const std::string& name : recent_chatters)
        if (unicode_lower(name).starts_with(prefix)) candidates.push_back(at ? "@" + name : name);
    if (!at && emote_names) {
        for (std::string& code : emote_names())
            if (unicode_lower(code).starts_with(prefix)) candidates.push_back(std::move(code));
    }
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.empty()) return false;

    completion_index = forward ? 0 : candidates.size() - 1;
    std::string completed = head + candidates[completion_index] + " ";
    completion = TabCompletion{std::move(head), std::move(candidates), completed};
    text = std::move(completed);
    return true;
}

bool Split::browse_history(std::string& text, bool older) {
    if (older) {
        if (sent_history.empty()) return false;
        history_pos = history_pos ? (*history_pos > 0 ? *history_pos - 1 : 0) : sent_history.size() - 1;
        history_pos = std::min(*history_pos, sent_history.size() - 1);
        text = sent_history[*history_pos];
        return true;
    }
    if (!history_pos) return false;
    if (*history_pos + 1 < sent_history.size()) {
        ++*history_pos;
        text = sent_history[*history_pos];
    } else {
        history_pos.reset();
        text.clear();
    }
    return true;
}

std::optional<SplitAction> Split::take_send(const std::string& channel_name) {
    const std::string text(trim_unicode_white_space(input));
    if (text.empty()) return std::nullopt;
    std::optional<std::string> reply_id;
    if (reply_to) reply_id = std::move(reply_to->msg_id);
    reply_to.reset();
    sent_history.push_back(text);
    if (sent_history.size() > MAX_SENT_HISTORY) sent_history.erase(sent_history.begin());
    history_pos.reset();
    input.clear();
    completion.reset();
    scroll_offset = 0.0f;
    return SplitAction{SplitAction::Send{channel_name, text, std::move(reply_id)}};
}

void Split::input_row_ui(ImVec2 min, ImVec2 max, const SplitContext& split_context, std::vector<SplitAction>& actions) {
    const std::string* first_twitch = channel();
    if (!first_twitch) return;
    const std::string channel_name = *first_twitch;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, to_imgui(INPUT_BACKGROUND));

    const ImVec2 content_min{min.x + ROW_INSET_X, min.y + ROW_INSET_Y};
    const ImVec2 content_max{max.x - ROW_INSET_X, max.y - ROW_INSET_Y};
    const float content_cy = (content_min.y + content_max.y) * 0.5f;
    const float field_width = std::max(content_max.x - content_min.x - FIELD_SPARE_WIDTH, 1.0f);
    const bool send =
        input_field_ui(ImVec2{content_min.x, content_cy}, field_width, channel_name, split_context, actions);

    const ImVec2 button_min{content_min.x + field_width + 6.0f, content_cy - EMOTE_BUTTON_SIDE * 0.5f};
    if (emote_button_ui(draw, button_min, content_cy, id)) actions.push_back({SplitAction::ToggleEmotePicker{}});
    counter_ui(draw, ImVec2{button_min.x + EMOTE_BUTTON_SIDE + 6.0f, content_cy}, utf8_char_count(input));

    if (send) {
        if (std::optional<SplitAction> action = take_send(channel_name)) actions.push_back(std::move(*action));
    }
}

// The text field at `left` (its left end, vertically centred); true when
// Enter sent the text.
bool Split::input_field_ui(ImVec2 left, float width, const std::string& channel_name, const SplitContext& split_context,
                           std::vector<SplitAction>& actions) {
    const std::string field_label = "##" + widget_name("input", id);
    const ImGuiID field_id = ImGui::GetID(field_label.c_str());
    if (ImGui::GetActiveID() == field_id && key_pressed(ImGuiKey_Escape)) {
        reply_to.reset();
        // The field's own Escape would put back the text it started with;
        // leaving it here keeps what was typed. Escape stays in the frame's
        // input for the windows that close on it.
        ImGui::ClearActiveID();
    }
    if (ImGui::GetActiveID() != field_id && !pending_input.empty()) {
        size_t caret = input.size();
        apply_pending_input(input, caret);
        cut_to_char_limit(input, caret, MAX_INPUT_CHARS);
    }

    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2{6.0f, 4.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, to_imgui(FIELD_BACKGROUND));
    const float field_height = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2{left.x, left.y - field_height * 0.5f});
    ImGui::SetNextItemWidth(width);
    // A focus asked for here is given in the next frame: ask for it at once.
    if (focus_input) {
        ImGui::SetKeyboardFocusHere();
        focus_input = false;
        caret_to_end = true;
        if (split_context.repaint) split_context.repaint->repaint_now();
    }
    // A hint longer than the field ends with an ellipsis where the field does.
    const std::string hint =
        cut_to_width(split_context.logged_in ? "Send message to #" + channel_name
                                             : "Log in to Twitch to chat (Settings)",
                     width - 2.0f * ImGui::GetStyle().FramePadding.x, widget_text_width);
    FieldCall call{this, &split_context, &channel_name};
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCompletion |
                                      ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackEdit |
                                      ImGuiInputTextFlags_CallbackAlways;
    const bool changed = ImGui::InputTextWithHint(field_label.c_str(), hint.c_str(), input.data(), input.capacity() + 1,
                                                  flags, input_field_callback, &call);
    const bool editing = ImGui::IsItemActive();
    const bool send = ImGui::IsItemDeactivated() && (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter));
    if (send) {
        ImGui::SetKeyboardFocusHere(-1);  // the user goes on typing after a send
        if (split_context.repaint) split_context.repaint->repaint_now();
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (changed && completion && completion->completed_text != input) completion.reset();
    if (!editing && !pending_input.empty()) {
        size_t caret = input.size();
        apply_pending_input(input, caret);
        cut_to_char_limit(input, caret, MAX_INPUT_CHARS);
    }
    input_editing = editing;
    if (editing) actions.push_back({SplitAction::FocusSplit{}});
    return send;
}

}  // namespace wombly
