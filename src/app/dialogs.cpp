// The sources and rename windows, what their OK does to the tabs, and the
// removal of a split.
#include "app/dialogs.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "base/text.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "split/split.hpp"
#include "twitch/chat/channel_name.hpp"
#include "ui/text.hpp"

namespace wombly {

namespace {

constexpr const char* EXPLANATION = "Show one or both chats in this split. Both are merged into one chat.";
constexpr const char* NOTE =
    "A YouTube channel connects automatically whenever it goes live. Separate several channels with commas.";
constexpr float SOURCES_WIDTH = 360.0f;
constexpr float NOTE_FONT_SIZE = 11.0f;
constexpr ImU32 NOTE_COLOR = IM_COL32(0x8C, 0x8C, 0x8C, 255);

constexpr ImGuiWindowFlags DIALOG_FLAGS = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;

struct FieldText {
    std::string* text;
    bool caret_to_end;
};

// The field whose focus a dialog asked for: when it becomes the edited one,
// its caret goes after the text (a click keeps the caret where it fell).
ImGuiID caret_to_end_field = 0;

int field_callback(ImGuiInputTextCallbackData* data) {
    auto* field = static_cast<FieldText*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        // ImGui asks for a resize when the text outgrows the buffer. The string takes the new
        // length and Buf is pointed at its storage, so the string's size always equals the text's
        // length. std::string keeps one byte past its size for the terminator, which is why
        // capacity() + 1 can be passed as the buffer size.
        field->text->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = field->text->data();
    } else if (field->caret_to_end) {
        // Nothing selected, so typing adds to what is there.
        data->SelectionStart = data->SelectionEnd = data->CursorPos = data->BufTextLen;
        // Clearing the shared id makes the caret jump happen once. In later frames the caret stays
        // wherever the user puts it.
        caret_to_end_field = 0;
    }
    return 0;
}

// A single-line field; `focus` asks for the keyboard in this frame.
void text_field(const char* label, const char* hint, std::string& text, bool focus = false) {
    // GetID on the same label yields the id InputTextWithHint gives the field, so it can be
    // compared with caret_to_end_field.
    const ImGuiID id = ImGui::GetID(label);
    if (focus) {
        ImGui::SetKeyboardFocusHere();
        caret_to_end_field = id;
    }
    // The flag stays true over frames until the callback runs while the field is active. This lets
    // a focus that lands a frame after the request still move the caret.
    FieldText field{&text, caret_to_end_field == id};
    ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1,
                             ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways, field_callback,
                             &field);
}

// A closed window's field must not stay the one being edited, or reopening
// the window at once would bring back the old text.
void release_keyboard(ImGuiWindow* window) {
    // Window is null when Begin returned false. The active id is cleared only when it belongs to
    // this window, so editing elsewhere is not interrupted.
    if (window && GImGui->ActiveIdWindow == window) ImGui::ClearActiveID();
}

void strong_label(const char* text) {
    // If no bold font is registered, the label is drawn in the current font.
    ImFont* bold = font_registry().find({FontFamily::Bold, LABEL_FONT_SIZE});
    if (bold) ImGui::PushFont(bold);
    ImGui::TextUnformatted(text);
    if (bold) ImGui::PopFont();
}

void small_wrapped_label(const char* text, float size, ImU32 color) {
    ImFont* font = font_registry().find({FontFamily::Proportional, size});
    if (font) {
        ImGui::PushFont(font);
        // The found font is scaled to the requested size: for example, size 11 over a 22-point
        // font gives 0.5. The scale is per window, so it must be reset below or every later item
        // in the window would shrink.
        ImGui::SetWindowFontScale(size / font->FontSize);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    if (font) {
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopFont();
    }
}

// Repeat is off, so holding the key confirms or cancels only once.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Enter confirms the window that has the keyboard (a field of it, or the window itself).
bool enter_in_window() {
    // RootAndChildWindows counts focus on the dialog or any child of it. Enter pressed while
    // another window is focused does not confirm.
    return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
           (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter));
}

void centre_next_window() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The 0.5 pivot puts the window's centre on the display's centre. ImGuiCond_Always re-centres
    // it every frame as its size changes.
    ImGui::SetNextWindowPos(ImVec2{display.x * 0.5f, display.y * 0.5f}, ImGuiCond_Always, ImVec2{0.5f, 0.5f});
}

void strip_repeated(std::string_view& s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

// Parts of `text` between any of the `separators`, trimmed, empty ones left out.
std::vector<std::string_view> trimmed_parts(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // The <= lets a part after the last separator, or an empty text, be read once. Tracing "a, b"
    // with ", ": "a" is kept, the part between ',' and ' ' is empty and dropped, then "b" is kept.
    // Start becomes 5 and the loop ends. Empty text yields no parts.
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = trim_unicode_white_space(text.substr(start, end - start));
        if (!part.empty()) out.push_back(part);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string twitch_channel_from_text(std::string_view part) {
    part = trim_unicode_white_space(part);
    strip_repeated(part, "https://");
    strip_repeated(part, "www.");
    const std::string domain_path = std::string(TWITCH_WEB_DOMAIN) + "/";
    strip_repeated(part, domain_path);
    return twitch_channel_login(trim_unicode_white_space(part));
}

std::vector<Source> dialog_sources(std::string_view twitch_text, std::string_view youtube_text) {
    std::vector<Source> out;
    auto add = [&](Platform platform, std::string name) {
        // Only prefixes or '#' typed: no channel, so no "JOIN #" and no empty source saved.
        if (name.empty()) return;
        // Only a repeat of the last added source is dropped. "a, b, a" keeps both a's, and the
        // same name on Twitch and YouTube stays twice.
        if (!out.empty() && out.back().platform == platform && out.back().name == name) return;
        out.push_back(Source{platform, std::move(name)});
    };
    // Twitch parts split on commas and spaces. YouTube parts split only on commas, so spaces
    // inside a YouTube part survive, trimmed only at its ends.
    for (std::string_view part : trimmed_parts(twitch_text, ", ")) add(Platform::Twitch, twitch_channel_from_text(part));
    for (std::string_view part : trimmed_parts(youtube_text, ",")) add(Platform::YouTube, std::string(part));
    return out;
}

void sources_dialog_ui(std::string& twitch_text, std::string& youtube_text, bool& focus_pending, bool& ok) {
    ImGui::TextWrapped("%s", EXPLANATION);
    ImGui::Dummy(ImVec2{0.0f, 6.0f});
    strong_label("Twitch channel");
    // A width of -FLT_MIN stretches the field to the window's right edge.
    ImGui::SetNextItemWidth(-FLT_MIN);
    text_field("##twitch sources", "e.g. orskwombly", twitch_text, focus_pending);
    // Cleared right after the first field uses it, so the focus request goes out in a single
    // frame.
    focus_pending = false;
    ImGui::Dummy(ImVec2{0.0f, 4.0f});
    strong_label("YouTube channel or live video");
    ImGui::SetNextItemWidth(-FLT_MIN);
    text_field("##youtube sources", "e.g. @OrskWombly or a video link", youtube_text);
    small_wrapped_label(NOTE, NOTE_FONT_SIZE, NOTE_COLOR);
    ImGui::Dummy(ImVec2{0.0f, 8.0f});
    sources_dialog_ok_row_ui(ok);
}

void sources_dialog_ok_row_ui(bool& ok) {
    if (ImGui::Button("  OK  ")) ok = true;
    // Button and Enter may both set ok in one frame; that only confirms once.
    if (enter_in_window()) ok = true;
}

void rename_tab_dialog_ui(std::string& text, bool& ok) {
    // The field wants the keyboard whenever nothing else is being edited.
    text_field("##tab title", "Empty = channel names", text, !ImGui::IsAnyItemActive());
    // Because focus is requested every frame nothing is active, the caret goes to the end each
    // time the field takes the keyboard back.
    if (ImGui::Button("OK")) ok = true;
    if (enter_in_window()) ok = true;
}

// Each platform's names are joined with ", ", which dialog_sources splits again. For Twitch a,
// YouTube @x, Twitch b, the fields read "a, b" and "@x", so the order between platforms is not
// kept. Assigning replaces any sources dialog already open, and the fresh dialog asks for focus.
void TabDialogs::open_sources(DialogTarget target, const std::vector<Source>* shown) {
    SourcesDialog dialog;
    if (shown) {
        for (const Source& s : *shown) {
            std::string& text = s.platform == Platform::Twitch ? dialog.twitch_text : dialog.youtube_text;
            if (!text.empty()) text += ", ";
            text += s.name;
        }
    }
    dialog.target = std::move(target);
    sources = std::move(dialog);
}

void TabDialogs::open_rename(size_t tab, std::string title) { rename_tab = RenameDialog{tab, std::move(title)}; }

void App::open_sources_dialog(DialogTarget target) {
    const std::vector<Source>* shown = nullptr;
    // With stale indices the fields start empty but the target stays ReplaceSplit. confirm_sources
    // checks the indices again.
    if (auto* replace = std::get_if<DialogTarget::ReplaceSplit>(&target.value)) {
        if (replace->tab < tabs.size() && replace->split < tabs[replace->tab].splits.size())
            shown = &tabs[replace->tab].splits[replace->split].sources;
    }
    dialogs.open_sources(std::move(target), shown);
}

void App::confirm_sources(const SourcesDialog& dialog) {
    std::vector<Source> list = dialog_sources(dialog.twitch_text, dialog.youtube_text);
    // Nothing typed means nothing changes; the caller has already closed the dialog.
    if (list.empty()) return;
    std::visit(Overloaded{
                   [&](const DialogTarget::NewTab&) {
                       Split split(++next_split_id, std::move(list));
                       backfill(split);
                       Tab tab;
                       tab.splits.push_back(std::move(split));
                       tabs.push_back(std::move(tab));
                       active_tab = tabs.size() - 1;
                       focused_split = 0;
                   },
                   [&](const DialogTarget::AddSplit& t) {
                       Split split(++next_split_id, std::move(list));
                       backfill(split);
                       // The tab index was taken when the dialog opened. If that tab is gone, the
                       // new split is simply dropped.
                       if (t.tab >= tabs.size()) return;
                       tabs[t.tab].splits.push_back(std::move(split));
                       focused_split = tabs[t.tab].splits.size() - 1;
                   },
                   [&](const DialogTarget::ReplaceSplit& t) {
                       if (t.tab >= tabs.size() || t.split >= tabs[t.tab].splits.size()) return;
                       Split& split = tabs[t.tab].splits[t.split];
                       // Unchanged sources keep their rows and scroll position. Changed ones start
                       // over from an empty history.
                       if (!sources_equal(split.sources, list)) {
                           split.sources = std::move(list);
                           split.rows.clear();
                           split.scroll_offset = 0.0f;
                       }
                       // Refills the split whose rows were just cleared, or whose rows were
                       // already empty.
                       if (split.rows.empty()) backfill(split);
                   },
               },
               dialog.target.value);
    // Runs for every target, including those that returned early above.
    sync_sources();
}

void App::close_split(size_t tab_index, size_t split_index) {
    if (tab_index >= tabs.size()) return;
    std::vector<Split>& splits = tabs[tab_index].splits;
    if (split_index < splits.size()) splits.erase(splits.begin() + static_cast<std::ptrdiff_t>(split_index));
    // The last tab is kept even when its last split closes.
    if (splits.empty() && tabs.size() > 1) {
        tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(tab_index));
        // Clamps the index when the active tab was the last one: with 3 tabs, active 2, erasing
        // tab 2 leaves size 2 and active 1. The size check above keeps size() - 1 from wrapping.
        active_tab = std::min(active_tab, tabs.size() - 1);
    }
    focused_split = 0;
    user_card.reset();  // whichever split it belonged to
    sync_sources();
}

void App::sources_window_ui() {
    if (!dialogs.sources) return;
    // The field takes the focus only in the frame after it asks: that frame
    // comes at once, so the caret shows and typing lands without more input.
    if (dialogs.sources->focus_pending && gui) gui->repaint_now();
    const bool replace = std::holds_alternative<DialogTarget::ReplaceSplit>(dialogs.sources->target.value);
    // "###" makes the window's id depend only on the text after it, so both titles name the same
    // window.
    const std::string title = std::string(replace ? SOURCES_TITLE_CHANGE : SOURCES_TITLE_ADD) + "###sources dialog";
    centre_next_window();
    // A height of 0 lets the window fit its content on that axis while the width stays fixed.
    ImGui::SetNextWindowSize(ImVec2{SOURCES_WIDTH, 0.0f}, ImGuiCond_Always);
    bool open = true;
    bool ok = false;
    ImGuiWindow* window = nullptr;
    // Passing &open gives the window a close button, which sets open to false.
    if (ImGui::Begin(title.c_str(), &open, DIALOG_FLAGS)) {
        window = ImGui::GetCurrentWindow();
        SourcesDialog& dialog = *dialogs.sources;
        sources_dialog_ui(dialog.twitch_text, dialog.youtube_text, dialog.focus_pending, ok);
    }
    ImGui::End();
    if (ok) {
        // The dialog is moved out and closed before confirm_sources runs, so it closes even when
        // nothing valid was typed.
        const SourcesDialog dialog = std::move(*dialogs.sources);
        dialogs.sources.reset();
        release_keyboard(window);
        confirm_sources(dialog);
    } else if (!open || key_pressed(ImGuiKey_Escape)) {
        dialogs.sources.reset();
        release_keyboard(window);
    }
}

void App::rename_window_ui() {
    if (!dialogs.rename_tab) return;
    centre_next_window();
    bool ok = false;
    ImGuiWindow* window = nullptr;
    // No close pointer is passed, so this window has no close button. Only OK, Enter or Escape end
    // it.
    if (ImGui::Begin(RENAME_TITLE, nullptr, DIALOG_FLAGS | ImGuiWindowFlags_AlwaysAutoResize)) {
        window = ImGui::GetCurrentWindow();
        rename_tab_dialog_ui(dialogs.rename_tab->text, ok);
    }
    ImGui::End();
    if (ok) {
        // An empty text is stored too. A tab that has since closed gets no title, but the dialog
        // still closes.
        if (dialogs.rename_tab->tab < tabs.size()) tabs[dialogs.rename_tab->tab].title = dialogs.rename_tab->text;
        dialogs.rename_tab.reset();
        release_keyboard(window);
        mark_dirty();
    } else if (key_pressed(ImGuiKey_Escape)) {
        dialogs.rename_tab.reset();
        release_keyboard(window);
    }
}

}  // namespace wombly
