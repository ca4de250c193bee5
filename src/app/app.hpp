// The application object: the one window's state on the main thread, the
// channels to the workers, and the per-frame logic and drawing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/dialogs.hpp"
#include "app/emote_picker.hpp"
#include "app/frame_report.hpp"
#include "app/login_state.hpp"
#include "app/settings_window.hpp"
#include "app/tab_row.hpp"
#include "app/update_state.hpp"
#include "app/user_card.hpp"
#include "base/worker.hpp"
#include "channel.hpp"
#include "events.hpp"
#include "host/gui.hpp"
#include "images/cache.hpp"
#include "layout/layout.hpp"
#include "repainter.hpp"
#include "settings.hpp"
#include "split/split.hpp"
#include "store.hpp"
#include "twitch/auth/login.hpp"
#include "twitch/chat/worker.hpp"
#include "update/update.hpp"
#include "youtube/worker.hpp"

namespace wombly {

// One lambda per alternative for std::visit.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

namespace host {
class HostedApp;
}

// What the thread starters hand on; only the starters' callers need them whole.
struct BrowserLoginArgs;
struct ChannelLoadArgs;
struct GlobalEmotesArgs;
struct ImagePruneArgs;
struct ImageWorker;
struct ModerationArgs;
struct TwitchThreadArgs;
struct YouTubeThreadArgs;

struct Tab {
    std::string title;
    std::vector<Split> splits;
    bool unread = false;
    bool mentioned = false;
};

// The owner's stop of one YouTube worker; letting go of the handle stops
// the worker.
class PollerHandle {
public:
    PollerHandle() = default;
    PollerHandle(PollerHandle&&) noexcept = default;
    PollerHandle& operator=(PollerHandle&& o) noexcept {
        if (this != &o) {
            stop_.request_stop();
            stop_ = std::move(o.stop_);
        }
        return *this;
    }
    PollerHandle(const PollerHandle&) = delete;
    PollerHandle& operator=(const PollerHandle&) = delete;
    ~PollerHandle() { stop_.request_stop(); }
    std::stop_token stop_token() const { return stop_.get_token(); }

private:
    std::stop_source stop_;
};

struct LeftoverSweepArgs {
    std::vector<std::filesystem::path> targets;  // the durably written files
};
// Removes what killed durable writes left beside the targets.
StartResult start_leftover_sweep(WorkerThreads& threads, LeftoverSweepArgs args);

// How the App starts its threads: each takes the record its thread needs.
// An empty function means the thread is not part of this build and nothing
// is started. Tests put recorders here.
struct ThreadStarters {
    // Where the real starters put their threads; the App joins them at its
    // end (see App::~App). Null when no real starter is in use.
    std::shared_ptr<WorkerThreads> threads;

    std::function<int(const ImageWorker&)> image_workers;  // returns how many run
    std::function<StartResult(ImagePruneArgs)> image_pruner;
    std::function<StartResult(TwitchThreadArgs)> twitch;
    std::function<StartResult(YouTubeThreadArgs)> youtube;
    std::function<StartResult(GlobalEmotesArgs)> global_emotes;
    std::function<StartResult(GlobalBadgesArgs)> global_badges;
    std::function<StartResult(LiveStreamsArgs)> live_streams;
    std::function<StartResult(UpdateInstallArgs)> update_installer;
    std::function<StartResult(UpdateCheckArgs)> update_check;  // a refusal is ignored
    std::function<StartResult()> old_exe_cleanup;              // a refusal is ignored
    std::function<StartResult(LeftoverSweepArgs)> leftover_sweep;  // a refusal is ignored
    // Not a thread: starts the version an update put in place, on the main
    // thread; why it could not be started.
    std::function<std::optional<std::string>(const std::filesystem::path& exe)> updated_version;
    std::function<StartResult(DeleteMessageArgs)> delete_message;
    std::function<StartResult(ModerationArgs)> moderation;
    // Handed to "twitch-irc" for the channels it enters.
    ChannelLoaderStarter channel_loader;
    std::function<StartResult(BrowserLoginArgs)> browser_login;
    std::function<StartResult(TokenLoginArgs)> token_login;

    // The real threads of this build, all in one new `threads`.
    static ThreadStarters real();
};

struct AppOptions {
    ThreadStarters starters = ThreadStarters::real();
    std::vector<std::string> args;      // command line, program name excluded
    std::filesystem::path config_dir;   // where "settings.json" is written
    std::filesystem::path image_dir;    // image cache folder
    // The settings file read at start was there but rejected: the first save
    // keeps it as "settings.json.bad" instead of overwriting it.
    bool keep_rejected_settings = false;
    // The settings came from "settings.json.bak": the toast says so once.
    bool settings_restored = false;
    // "settings.json" is there but could not be read (why): no save in this
    // run may touch it, and the toast says so.
    std::optional<std::string> settings_unreadable;
    // "old.exe" lay beside the executable at start (a restart into a new
    // version failed): it goes once the window has been up a while.
    bool old_exe_left = false;
    // The browser login's port: the registered redirect's; tests that run
    // side by side take one the system picks (0).
    uint16_t login_port = LOGIN_PORT;
    TextureUploader* uploader = nullptr;  // null: textures are not made (headless)
    // Frame-rate report on standard error; empty: from "WOMBLY_DEBUG" each frame.
    std::function<bool()> debug_report_enabled;
    std::function<void(const std::string&)> debug_out;  // empty: standard error
    std::function<void()> play_sound;                   // empty: the system's mention sound
};

inline constexpr const char* APP_TITLE = "Wombly Jabberloom";
inline constexpr const char* WHATS_NEW_TEXT = "Log in with Twitch now takes one click.";
inline constexpr const char* SETTINGS_RESTORED_TEXT = "Settings restored from the last good copy.";
std::string settings_unreadable_text(std::string_view reason);
inline constexpr double STATUS_SECONDS = 5.0;
inline constexpr double SAVE_DELAY_SECONDS = 1.5;
inline constexpr double STREAMS_POLL_SECONDS = 60.0;
inline constexpr double MEMORY_RETURN_SECONDS = 60.0;
// A burst of this many lines (a fill, the history of many channels at start)
// is followed by a return of free memory once chat has been quiet for
// MEMORY_RETURN_QUIET_SECONDS, not up to a minute later.
inline constexpr uint64_t MEMORY_RETURN_BURST_LINES = 10'000;
inline constexpr double MEMORY_RETURN_QUIET_SECONDS = 1.0;
inline constexpr float TAB_BAR_HEIGHT = 28.0f;
inline constexpr float UPDATE_BANNER_HEIGHT = 30.0f;

// What keeps the name colours (by login, the colours mentions are drawn in)
// from growing with every chatter of an evening: now and then the colours are
// trimmed to the authors of lines some split or the user card still holds,
// the account's own login, and the last RECENT authors that arrived.
struct UserColorTrim {
    static constexpr size_t RECENT = 1024;
    // A trim waits until this many colours more than the last one kept have
    // come, or an eighth more, so its pass over every row stays rare.
    static constexpr size_t MIN_SLACK = 4096;

    std::vector<std::string> recent;  // a ring of the last authors
    size_t next_recent = 0;
    size_t trim_at = MIN_SLACK;

    void note(const std::string& login);
};

struct App {
    GuiPtr gui;
    // Everything but the account, which the workers log in with and so the
    // Store keeps (`settings.account` stays empty; a save writes the Store's).
    Settings settings;
    StorePtr store;
    ImageCachePtr images;
    CommandSender twitch_tx;
    EventSender event_tx;
    EventReceiver event_rx;
    std::unordered_map<Source, PollerHandle, SourceHash> youtube_pollers;
    std::unordered_set<std::string> twitch_channels;
    std::vector<Tab> tabs;
    UserColors user_colors;
    UserColorTrim user_color_trim;
    SourceStatusMap source_status;
    SourceSet lost_connections;  // sources whose last word on their connection was that it is lost
    std::unordered_set<std::string> moderated_channels;
    LiveStreamMap live_streams;
    std::optional<std::pair<std::string, double>> status;  // text, expires_at
    std::string new_highlight_word;
    std::optional<double> save_at;
    std::optional<LayoutKey> layout_key;
    std::optional<UserCard> user_card;
    std::optional<EmotePicker> emote_picker;
    size_t active_tab = 0;
    size_t focused_split = 0;
    uint64_t next_split_id = 1;
    // Rows laid out for an older generation are laid out again.
    LayoutGeneration layout_generation;
    double last_streams_poll = -1000.0;
    double last_memory_return = 0.0;
    uint64_t lines_since_memory_return = 0;
    double last_line_arrival = 0.0;
    bool settings_open = false;
    // Paint the panel and split backgrounds that the window's clear already
    // gives; only to compare frames with and without them.
    bool fill_clear_backgrounds = false;
    bool cjk_fonts_loaded = false;
    TabDialogs dialogs;
    UpdateState update;
    LoginState login;
    SettingsWindowState settings_view;
    TabRowState tab_row;

    AppOptions options;

    FrameReport fps_report;

    // Start-up: everything the window needs, the workers started, the tabs
    // built from the settings.
    static std::unique_ptr<App> create(GuiPtr gui, Settings settings, AppOptions options);
    ~App();

    void logic();
    // The parts of `logic`, in their order in the frame.
    void frame_report(double now);
    bool take_worker_events();  // true when a line mentions the user
    void announce_mention();
    void poll_live_streams(double now);
    void keyboard_shortcuts();
    void zoom_shortcuts();
    void remove_old_exe_when_due(double now);
    void return_free_memory_when_due(double now);
    void ui();
    void on_exit();

    void apply_event(UiEvent event, bool& mention_arrived);
    // Chat lines that arrived one after another, in their order: each split
    // takes those of its sources in one step.
    void deliver_messages(std::span<const ChatMessagePtr> lines, bool& mention_arrived);
    // What every arriving line leaves behind, live or loaded from history:
    // its author's name colour and the glyphs it needs.
    void note_arrived_line(const ChatMessage& m);
    // Drops the colours of authors nothing holds any more, once there are enough of them.
    void trim_user_colors();
    void sync_sources();
    void update_highlight_terms();
    void mark_dirty() { save_at = 0.0; }
    void show_status(std::string text);
    void switch_to_tab(size_t index);
    // Writes the settings, or while saving is suspended tells the user again
    // that nothing is saved.
    void save_settings_now();
    // Sets `update.updating` (so no second installer starts), saves the settings and
    // starts the installer, whose download the banner then follows.
    void start_update_install(UpdateInfo info);
    // The installer is done: the settings saved, the new version started and
    // this run ended, or the failure shown when it cannot start.
    void restart_into_update(const std::filesystem::path& exe);
    void backfill(Split& split);
    double frame_time() const;

    // The split with this `Split::id`, wherever it is now; null when gone.
    struct SplitPlace {
        size_t tab = 0;
        size_t index = 0;
        Split* split = nullptr;
    };
    SplitPlace find_split(uint64_t split_id);
    void open_user_card(size_t tab, size_t split, ChatMessagePtr message);
    void open_emote_picker(size_t tab, size_t split);

    // The window's frame: tab bar, splits, toast, delayed save.
    void tab_bar_ui(ImVec2 min, ImVec2 max);
    // What a frame's clicks on the tabs ask for, applied after the row is drawn.
    struct TabClicks {
        std::optional<size_t> clicked;
        std::optional<size_t> to_close;
    };
    TabRowLayout place_tab_row(ImVec2 min, ImVec2 max, const TabRowMeasures& measures);
    TabClicks tab_buttons_ui(const TabRowLayout& layout, const std::vector<std::string>& labels);
    void tab_button_ui(size_t index, const TabRowBox& box, const std::string& label, TabClicks& clicks);
    void new_tab_button_ui(const TabRowBox& box);
    void settings_button_ui(const TabRowLayout& layout);
    void apply_tab_clicks(const TabClicks& clicks);
    void update_banner_ui(ImVec2 min, ImVec2 max);  // nothing without an offer
    void central_ui(ImVec2 min, ImVec2 max);
    void apply_split_actions(size_t tab, std::vector<std::pair<size_t, SplitAction>> actions);
    void user_card_window();
    void start_moderation(const ChatMessage& message, const ModerationChoice& choice);
    void emote_picker_window();
    void status_toast_ui(ImVec2 min, ImVec2 max);
    // The glyphs of what the frame draws from the font beside chat lines:
    // tab labels, the shown splits' headers, inputs and searches, and the
    // text being typed into any field.
    void want_drawn_text_glyphs(const std::vector<std::string>& tab_labels);

    // The sources and rename dialogs, and removing a split.
    void open_sources_dialog(DialogTarget target);
    void confirm_sources(const SourcesDialog& dialog);
    void close_split(size_t tab, size_t split);
    void sources_window_ui();
    void rename_window_ui();
    // The Settings window while `settings_open`, and what its changes ask for.
    void settings_window();
    void place_settings_window();
    void log_out();
    void save_debounce();
};

// The banner's row: the offer, "Update now" (or the download's progress), "Later".
void update_banner_contents_ui(UpdateInfo info, App& app);

// Asks the window for the glyphs `text` needs where the atlas may lack them.
void want_glyphs_beyond_ascii(Gui& gui, std::string_view text, GlyphUse use);

// The label of a tab: its title, or its splits' sources.
std::string tab_label(const Tab& tab);
Rgba tab_text_color(const Tab& tab, bool current);

// Splits the area [x0, x1) into `count` rectangles side by side, the gap of
// 1 point between them taken from the left one.
std::vector<std::pair<float, float>> split_columns(float x0, float x1, size_t count);

// Lower-cased, trimmed highlight words, then the own login when asked for.
std::vector<std::string> highlight_terms_for(const Settings& settings, const std::optional<std::string>& own_login);

// The zoom factor for a settings scale, and whether images are asked in 2x.
float zoom_for_scale(float ui_scale);
bool wants_hires_images(float ui_scale, std::optional<float> native_pixels_per_point);

// The dark look of the window.
void apply_dark_style();

// The App as the window host drives it; a font atlas rebuild lays every
// chat line out again.
std::unique_ptr<host::HostedApp> make_hosted_app(std::unique_ptr<App> app);

// Ends the program after a thread it needs could not be started.
[[noreturn]] void stop_program(const char* message);

}  // namespace wombly
