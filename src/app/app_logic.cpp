// Per-frame work that draws nothing: the debug report, the worker events,
// the mention sound, the live-streams poll, shortcuts and the image sweep.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "app/app.hpp"
#include "host/gl_upload.hpp"
#include "imgui.h"
#include "platform/platform.hpp"
#include "update/update.hpp"

namespace wombly {

namespace {

// True when every byte of `text` is ASCII, looked at eight at a time.
bool all_ascii(std::string_view text) {
    constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
    size_t i = 0;
    uint64_t seen = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        seen |= word;
    }
    for (; i < text.size(); ++i) seen |= uint64_t(static_cast<unsigned char>(text[i]));
    return (seen & HIGH_BITS) == 0;
}

}  // namespace

// ASCII is always in the font atlas; most chat is ASCII, and a burst brings
// thousands of lines a frame.
void want_glyphs_beyond_ascii(Gui& gui, std::string_view text, GlyphUse use) {
    if (!all_ascii(text)) gui.want_glyphs(text, use);
}

namespace {

void note_glyphs(Gui& gui, const ChatMessage& m) {
    for (std::string_view text : {m.text(), std::string_view(m.display_name())})
        want_glyphs_beyond_ascii(gui, text, GlyphUse::ChatLine);
    if (const auto reply = m.reply()) {
        want_glyphs_beyond_ascii(gui, reply->first, GlyphUse::ChatLine);
        want_glyphs_beyond_ascii(gui, reply->second, GlyphUse::ChatLine);
    }
    if (const auto label = m.label()) want_glyphs_beyond_ascii(gui, *label, GlyphUse::ChatLine);
}

// Letters and digits have their ASCII codes as key codes in the window host.
constexpr int KEY_T = 'T';
constexpr int KEY_W = 'W';
constexpr int KEY_F = 'F';
constexpr int KEY_E = 'E';
constexpr int KEY_P = 'P';
// The zoom keys, by the window host's key codes: "=" (plus with Shift on
// most layouts), "-", "0" and the number pad's plus and minus.
constexpr int KEY_EQUAL = '=';
constexpr int KEY_MINUS = '-';
constexpr int KEY_0 = '0';
constexpr int KEY_PAD_SUBTRACT = 333;
constexpr int KEY_PAD_ADD = 334;
constexpr float ZOOM_STEP = 0.1f;

// True once per press of `key` with Ctrl (and Shift as asked); the key is
// then taken out of the frame's input so no widget sees it too.
bool take_shortcut(int key, bool shift) {
    ImGuiIO& io = ImGui::GetIO();
    if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown)) return false;
    if (!io.KeyCtrl || io.KeyShift != shift) return false;
    if (!io.KeysDown[key] || io.KeysDownDuration[key] != 0.0f) return false;
    io.KeysDown[key] = false;
    io.KeysDownDuration[key] = -1.0f;
    return true;
}

}  // namespace

void UserColorTrim::note(const std::string& login) {
    if (recent.size() < RECENT) {
        recent.push_back(login);
        return;
    }
    recent[next_recent] = login;
    next_recent = (next_recent + 1) % RECENT;
}

void App::note_arrived_line(const ChatMessage& m) {
    ++lines_since_memory_return;
    note_glyphs(*gui, m);
    if (m.login().empty()) return;
    user_colors[m.login()] = m.name_color;
    user_color_trim.note(m.login());
}

void App::trim_user_colors() {
    if (user_colors.size() < user_color_trim.trim_at) return;
    // Declared before `held`, which keeps views of it.
    const std::optional<std::string> own_login = store->account_login();
    std::unordered_set<std::string_view> held;
    held.reserve(user_colors.size());
    for (const Tab& tab : tabs)
        for (const Split& split : tab.splits)
            for (const MessageRow& row : split.rows)
                if (row.message && !row.message->login().empty()) held.insert(row.message->login());
    if (user_card)
        for (const MessageRow& row : user_card->rows)
            if (row.message) held.insert(row.message->login());
    for (const std::string& login : user_color_trim.recent) held.insert(login);
    if (own_login) held.insert(*own_login);
    std::erase_if(user_colors, [&](const auto& entry) { return !held.contains(entry.first); });
    user_color_trim.trim_at = user_colors.size() + std::max(UserColorTrim::MIN_SLACK, user_colors.size() / 8);
}

void App::deliver_messages(std::span<const ChatMessagePtr> lines, bool& mention_arrived) {
    const uint64_t limit = settings.message_limit;
    // The batch's sources, each once, and which of them each line has: a
    // burst comes from a few channels, so each split is asked about a source
    // once rather than once per line.
    std::vector<const Source*> sources;
    std::vector<uint32_t> source_of(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const ChatMessage& m = *lines[i];
        note_arrived_line(m);
        if (m.highlight.kind == Highlight::Kind::Mention) mention_arrived = true;
        uint32_t s = 0;
        while (s < sources.size() && !(*sources[s] == m.source)) ++s;
        if (s == sources.size()) sources.push_back(&*m.source);
        source_of[i] = s;
    }
    std::vector<char> shown(sources.size());
    std::vector<ChatMessagePtr> taken;
    for (size_t t = 0; t < tabs.size(); ++t) {
        bool took = false, mentioned = false;
        for (Split& split : tabs[t].splits) {
            bool any = false;
            for (size_t s = 0; s < sources.size(); ++s) any |= (shown[s] = split.shows(*sources[s])) != 0;
            if (!any) continue;
            taken.clear();
            for (size_t i = 0; i < lines.size(); ++i)
                if (shown[source_of[i]]) taken.push_back(lines[i]);
            split.push_messages(taken, limit);
            took = true;
            for (const ChatMessagePtr& line : taken)
                mentioned |= line->highlight.kind == Highlight::Kind::Mention;
        }
        if (took && t != active_tab) {
            tabs[t].unread = true;
            if (mentioned) tabs[t].mentioned = true;
        }
    }
}

// One entry per kind of event, each a few lines: the table reads best whole.
void App::apply_event(UiEvent event, bool& mention_arrived) {
    const uint64_t limit = settings.message_limit;
    std::visit(
        Overloaded{
            [&](UiEvent::Message& e) {
                if (e.message) deliver_messages(std::span<const ChatMessagePtr>(&e.message, 1), mention_arrived);
            },
            [&](UiEvent::History& e) {
                for (Tab& tab : tabs)
                    for (Split& split : tab.splits)
                        if (split.shows(e.source)) split.merge_messages(e.messages, limit);
                for (const ChatMessagePtr& m : e.messages)
                    if (m) note_arrived_line(*m);
            },
            [&](UiEvent::MessageDeleted&) {
                for (Tab& tab : tabs)
                    for (Split& split : tab.splits) split.mark_deleted(event);
            },
            [&](UiEvent::UserCleared& e) {
                auto notice = std::make_shared<const ChatMessage>(ChatMessage::system(e.source, e.notice));
                gui->want_glyphs(e.notice, GlyphUse::ChatLine);
                for (Tab& tab : tabs)
                    for (Split& split : tab.splits)
                        if (split.mark_deleted(event)) split.push_message(notice, limit);
            },
            [&](UiEvent::ChatCleared& e) {
                auto notice = std::make_shared<const ChatMessage>(
                    ChatMessage::system(e.source, "Chat has been cleared by a moderator."));
                for (Tab& tab : tabs)
                    for (Split& split : tab.splits)
                        if (split.shows(e.source)) split.push_message(notice, limit);
            },
            [&](UiEvent::SourceStatus& e) {
                if (e.connection == SourceConnection::Lost) lost_connections.insert(e.source);
                if (e.connection == SourceConnection::Fine) lost_connections.erase(e.source);
                source_status[e.source] = {std::move(e.text), e.live};
            },
            [&](UiEvent::UserState& e) {
                if (e.is_mod) moderated_channels.insert(e.channel);
                else moderated_channels.erase(e.channel);
                if (!e.color) return;
                if (std::optional<std::string> own = store->account_login()) user_colors[*own] = *e.color;
            },
            [&](UiEvent::RoomJoined&) {},
            [&](UiEvent::NeedCjkFonts&) {
                if (cjk_fonts_loaded) return;
                cjk_fonts_loaded = true;
                setup_fonts(*gui, true);
                layout_generation.fonts_rebuilt();
            },
            [&](UiEvent::LoginResult& e) {
                login.answered();
                if (auto* error = std::get_if<std::string>(&e.result)) {
                    show_status("Login failed: " + *error);
                    return;
                }
                const Account& account = std::get<Account>(e.result);
                store->set_account(account);
                settings.locked_account.reset();
                update_highlight_terms();
                twitch_tx.send(TwitchCommand{TwitchCommand::Reconnect{}});
                if (options.starters.global_badges && !options.starters.global_badges(GlobalBadgesArgs{store, gui}))
                    stop_program("failed to spawn thread");
                login.token_input.clear();
                mark_dirty();
                show_status("Logged in as " + account.login);
            },
            [&](UiEvent::Status& e) { show_status(std::move(e.text)); },
            [&](UiEvent::LoginExpired&) {
                // The chat worker has cleared the Store's account already.
                mark_dirty();
                show_status("Twitch login expired. Please log in again in Settings.");
            },
            [&](UiEvent::UpdateAvailable& e) {
                // The version an update just started installs nothing: a
                // record ahead of the build's own version could otherwise
                // restart it again and again.
                if (update.after_update) return;
                // An automatic install shows the banner too, for its progress.
                update.offer = e.info;
                if (e.startup && settings.auto_update && !update.updating) start_update_install(std::move(e.info));
            },
            [&](UiEvent::UpdateProgress& e) { update.received = e.received; },
            [&](UiEvent::UpdateInstalled& e) { restart_into_update(e.exe); },
            [&](UiEvent::LiveStreams& e) { live_streams = std::move(e.streams); },
        },
        event.value);
}

void App::logic() {
    if (options.uploader && images) upload_images_for_frame(*images, *options.uploader, gui.get());
    const double now = frame_time();
    frame_report(now);
    const uint64_t lines_before = lines_since_memory_return;
    if (take_worker_events()) announce_mention();
    if (lines_since_memory_return != lines_before) last_line_arrival = now;
    poll_live_streams(now);
    remove_old_exe_when_due(now);
    if (ImGui::GetCurrentContext()) keyboard_shortcuts();
    // Images not used for a while.
    if (images) images->sweep();
    return_free_memory_when_due(now);
}

// The lines trimmed off the splits and the images swept leave holes all over
// the heaps, which the allocator keeps resident until asked: over an evening
// that is memory growing without anything held in it. A burst's parsing
// leaves the most holes, so its end is not left to the minute's turn.
void App::return_free_memory_when_due(double now) {
    const bool burst_over = lines_since_memory_return >= MEMORY_RETURN_BURST_LINES &&
                            now - last_line_arrival >= MEMORY_RETURN_QUIET_SECONDS;
    if (!burst_over && now - last_memory_return < MEMORY_RETURN_SECONDS) return;
    last_memory_return = now;
    lines_since_memory_return = 0;
    platform::return_free_memory();
}

// Every five seconds on standard error (or the report's own output): frames
// per second and the causes of most repaints.
void App::frame_report(double now) {
    const bool report = options.debug_report_enabled ? options.debug_report_enabled()
                                                     : platform::env_var("WOMBLY_DEBUG").has_value();
    if (!report) return;
    const std::optional<std::string> text = fps_report.frame(now, gui->repaint_causes());
    if (!text) return;
    if (options.debug_out) options.debug_out(*text);
    else std::fputs(text->c_str(), stderr);
}

// The worker events, in arrival order.
bool App::take_worker_events() {
    bool mention_arrived = false;
    // A run of chat lines is delivered in one step, before whatever event
    // follows it, so a burst costs each split one pass.
    UiEvent event;
    std::vector<ChatMessagePtr> run;
    while (event_rx.try_recv(event) == RecvStatus::Item) {
        if (auto* line = std::get_if<UiEvent::Message>(&event.value)) {
            if (line->message) run.push_back(std::move(line->message));
            continue;
        }
        if (!run.empty()) deliver_messages(run, mention_arrived);
        run.clear();
        apply_event(std::move(event), mention_arrived);
    }
    if (!run.empty()) deliver_messages(run, mention_arrived);
    trim_user_colors();
    return mention_arrived;
}

// The mention sound, and the taskbar's attention while the window is in the background.
void App::announce_mention() {
    const bool focused = gui->window_focused();
    if (settings.highlight_sound) {
        if (options.play_sound) options.play_sound();
        else platform::play_notification_sound();
    }
    if (!focused && settings.flash_taskbar) gui->request_attention();
}

void App::poll_live_streams(double now) {
    if (!(now - last_streams_poll >= STREAMS_POLL_SECONDS && store->account_login())) return;
    last_streams_poll = now;
    std::vector<std::string> logins(twitch_channels.begin(), twitch_channels.end());
    if (!logins.empty() && options.starters.live_streams) {
        if (!options.starters.live_streams(LiveStreamsArgs{event_tx, std::move(logins), store, gui}))
            stop_program("failed to spawn thread");
        gui->repaint_after(std::chrono::seconds(61));
    }
}

// "old.exe" is the version before this one, left by the update that started
// this run or by a restart into this version that failed. It stays until
// this run's window has been up a while, so a new version that fails at
// start leaves the previous one beside it. The frame cycle sleeps while
// nothing happens, hence the repaint asked for the moment it is due.
void App::remove_old_exe_when_due(double now) {
    if (!update.old_exe_removal_pending(options.old_exe_left)) return;
    const double due = std::chrono::duration<double>(OLD_EXE_KEEP_TIME).count();
    if (now < due) {
        if (!update.old_exe_wake_asked) {
            gui->repaint_after(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(due - now)));
            update.old_exe_wake_asked = true;
        }
        return;
    }
    update.old_exe_removal_started = true;
    if (options.starters.old_exe_cleanup) (void)options.starters.old_exe_cleanup();
}

void App::keyboard_shortcuts() {
    if (take_shortcut(KEY_T, false)) open_sources_dialog(DialogTarget{DialogTarget::NewTab{}});
    if (take_shortcut(KEY_W, false)) close_split(active_tab, focused_split);
    if (take_shortcut(KEY_F, false) && active_tab < tabs.size() && focused_split < tabs[active_tab].splits.size()) {
        Split& split = tabs[active_tab].splits[focused_split];
        split.search = std::string();
        split.focus_search = true;
    }
    if (take_shortcut(KEY_E, false)) {
        if (emote_picker) emote_picker.reset();
        else open_emote_picker(active_tab, focused_split);
    }
    if (take_shortcut(KEY_P, false)) settings_open = !settings_open;
    const int tab_key = ImGui::GetIO().KeyMap[ImGuiKey_Tab];
    const size_t count = tabs.size();
    if (take_shortcut(tab_key, false)) switch_to_tab((active_tab + 1) % count);
    if (take_shortcut(tab_key, true)) switch_to_tab((active_tab + count - 1) % count);
    for (int digit = 1; digit <= 9; ++digit) {
        if (take_shortcut('0' + digit, false) && size_t(digit - 1) < count) switch_to_tab(size_t(digit - 1));
    }
    zoom_shortcuts();
}

// Ctrl and plus or minus zoom the whole window a tenth at a time, Ctrl+0
// goes back to 1, within the range the settings' scale is held to. Plus is
// Shift and "=" on most layouts, so Shift does not matter here.
void App::zoom_shortcuts() {
    auto pressed = [](int key) { return take_shortcut(key, false) || take_shortcut(key, true); };
    const float zoom = gui->zoom();
    float step = 0.0f;
    if (pressed(KEY_EQUAL) || pressed(KEY_PAD_ADD)) step += ZOOM_STEP;
    if (pressed(KEY_MINUS) || pressed(KEY_PAD_SUBTRACT)) step -= ZOOM_STEP;
    const bool reset = pressed(KEY_0);
    if (step == 0.0f && !reset) return;
    // Steps land on whole tenths, whatever the zoom was before.
    const float wanted = reset ? 1.0f : zoom_for_scale(std::round((zoom + step) * 10.0f) / 10.0f);
    if (wanted == zoom) return;
    gui->set_zoom(wanted);
    settings.ui_scale = wanted;
    mark_dirty();
}

}  // namespace wombly
