#include "app/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "fonts.hpp"
#include "images/loader.hpp"
#include "imgui.h"
#include "net/http.hpp"
#include "platform/durable_file.hpp"
#include "store.hpp"
#include "twitch/api/channel_data.hpp"
#include "twitch/api/helix.hpp"
#include "twitch/chat/worker.hpp"
#include "update/update.hpp"
#include "youtube/worker.hpp"

namespace wombly {

namespace {

// The files this program writes through temporary files of their own: the
// settings and their copy, and the download of an update beside the
// executable.
std::vector<std::filesystem::path> durably_written_files(const AppOptions& options) {
    std::vector<std::filesystem::path> files{options.config_dir / SETTINGS_FILE_NAME,
                                             options.config_dir / SETTINGS_BACKUP_FILE_NAME};
    auto exe = current_exe_path();
    if (auto* path = std::get_if<std::filesystem::path>(&exe)) files.push_back(path->parent_path() / NEW_EXE_NAME);
    return files;
}

}  // namespace

StartResult start_leftover_sweep(WorkerThreads& threads, LeftoverSweepArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) { platform::remove_durable_leftovers(a.targets); });
}

ThreadStarters ThreadStarters::real() {
    ThreadStarters s;
    s.threads = std::make_shared<WorkerThreads>();
    // Every starter holds the group, so one taken from here alone (a test's)
    // still has somewhere to put its thread.
    auto in = [threads = s.threads](auto start) {
        return [threads, start](auto args) { return start(*threads, std::move(args)); };
    };
    s.image_workers = [threads = s.threads](const ImageWorker& worker) {
        return start_image_workers(*threads, worker, 4);
    };
    s.image_pruner = in(start_image_cache_prune);
    s.twitch = in(start_twitch_chat);
    s.youtube = in(start_youtube_chat);
    s.update_check = in(start_update_check);
    s.update_installer = in(start_update_install);
    s.old_exe_cleanup = [threads = s.threads] { return start_old_exe_cleanup(*threads); };
    s.leftover_sweep = in(start_leftover_sweep);
    s.updated_version = start_updated_version;
    s.global_emotes = in(start_global_emotes);
    s.channel_loader = in(start_channel_data);
    s.global_badges = in(start_global_badges);
    s.live_streams = in(start_live_streams);
    s.delete_message = in(start_delete_message);
    s.moderation = in(start_moderation);
    s.browser_login = in(start_browser_login);
    s.token_login = in(start_token_login);
    return s;
}

void stop_program(const char* message) {
    std::fprintf(stderr, "main: %s\n", message);
    std::fflush(stderr);
    // Workers are still running: leave without running static destructors.
    std::_Exit(1);
}

float zoom_for_scale(float ui_scale) {
    if (!(ui_scale == ui_scale)) return 1.0f;  // NaN
    return std::clamp(ui_scale, 0.5f, 3.0f);
}

bool wants_hires_images(float ui_scale, std::optional<float> native_pixels_per_point) {
    const float density = native_pixels_per_point ? ui_scale * *native_pixels_per_point : ui_scale;
    return density > 1.3f;
}

std::vector<std::string> highlight_terms_for(const Settings& settings, const std::optional<std::string>& own_login) {
    std::vector<std::string> terms;
    for (const std::string& word : settings.highlight_words) {
        std::string lowered = unicode_lower(trim_ascii(word));
        if (!lowered.empty()) terms.push_back(std::move(lowered));
    }
    if (settings.highlight_own_name && own_login) terms.push_back(unicode_lower(*own_login));
    return terms;
}

void apply_dark_style() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    auto rgb = [](int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); };
    style.Colors[ImGuiCol_TextSelectedBg] = rgb(0, 111, 154);
    style.Colors[ImGuiCol_FrameBg] = rgb(34, 34, 34);
    style.WindowRounding = 4.0f;
    style.Colors[ImGuiCol_WindowBg] = rgb(28, 28, 28);
    style.Colors[ImGuiCol_PopupBg] = rgb(28, 28, 28);
    style.Colors[ImGuiCol_ChildBg] = rgb(18, 18, 18);
    style.ItemSpacing = ImVec2(6.0f, 5.0f);
}

std::unique_ptr<App> App::create(GuiPtr gui, Settings settings, AppOptions options) {
    auto app = std::make_unique<App>();
    App& a = *app;
    a.gui = std::move(gui);
    a.options = std::move(options);
    const ThreadStarters& start = a.options.starters;

    setup_fonts(*a.gui, false);
    a.gui->set_chat_font_size(settings.font_size);
    apply_dark_style();
    a.gui->set_zoom(zoom_for_scale(settings.ui_scale));
    HIRES_IMAGES.store(wants_hires_images(settings.ui_scale, a.gui->native_pixels_per_point()));

    auto [event_tx, event_rx] = make_channel<UiEvent>();
    a.event_tx = std::move(event_tx);
    a.event_rx = std::move(event_rx);

    a.store = make_store(std::exchange(settings.account, std::nullopt), settings.load_recent_messages);
    if (start.global_emotes && !start.global_emotes(GlobalEmotesArgs{a.store, a.gui}))
        stop_program("failed to spawn thread");

    std::error_code ec;
    std::filesystem::create_directories(a.options.image_dir, ec);

    auto [image_tx, image_rx] = make_channel<SharedText>();
    a.images = ImageCache::create(std::move(image_tx));
    if (start.image_workers) {
        ImageWorker worker;
        worker.cache_dir = a.options.image_dir;
        worker.requests = std::make_shared<SharedImageRequests>(std::move(image_rx));
        worker.repainter = a.gui;
        worker.cache = a.images;
        start.image_workers(worker);
    }
    if (start.image_pruner && !start.image_pruner(ImagePruneArgs{a.options.image_dir}))
        stop_program("failed to spawn thread");

    auto [twitch_tx, twitch_rx] = make_channel<TwitchCommand>();
    a.twitch_tx = std::move(twitch_tx);
    if (start.twitch) {
        TwitchThreadArgs args;
        args.commands = std::move(twitch_rx);
        args.events = a.event_tx;
        args.store = a.store;
        args.repainter = a.gui;
        args.start_channel_loader = start.channel_loader;
        if (!start.twitch(std::move(args))) stop_program("spawn twitch thread");
    }
    if (start.update_check) (void)start.update_check(UpdateCheckArgs{a.event_tx, a.gui});

    a.settings = std::move(settings);
    for (const TabConfig& config : a.settings.tabs) {
        Tab tab;
        tab.title = config.title;
        a.tabs.push_back(std::move(tab));
        for (const SplitConfig& split_config : config.splits) {
            Split split(++a.next_split_id, split_config.sources);
            a.backfill(split);
            a.tabs.back().splits.push_back(std::move(split));
        }
    }
    if (a.tabs.empty()) a.tabs.emplace_back();
    a.active_tab = static_cast<size_t>(std::min<uint64_t>(a.settings.selected_tab, a.tabs.size() - 1));

    a.update_highlight_terms();
    a.sync_sources();

    if (start.leftover_sweep) (void)start.leftover_sweep(LeftoverSweepArgs{durably_written_files(a.options)});

    if (std::find(a.options.args.begin(), a.options.args.end(), AFTER_UPDATE_ARG) != a.options.args.end()) {
        a.update.after_update = true;
        a.show_status("Updated to " + std::string(APP_VERSION) + ". " + WHATS_NEW_TEXT);
    }
    if (a.options.settings_unreadable) a.show_status(settings_unreadable_text(*a.options.settings_unreadable));
    else if (a.options.settings_restored) a.show_status(SETTINGS_RESTORED_TEXT);
    if (a.settings.always_on_top) a.gui->set_always_on_top(true);
    return app;
}

// The end of the run, in this order:
// 1. The Twitch command channel closes and every YouTube poller lets go of
//    its worker, so no worker is handed more work.
// 2. Every thread the starters put in their group is asked to stop at once:
//    waits end within 25 ms, socket waits within a tenth of a second and HTTP
//    requests under way within about a second, so a peer that stalls holds
//    no one up.
// 3. The threads are joined in the order they were started: the global emote
//    loader, the image workers, the pruner, "twitch-irc", "update-check",
//    the leftover sweep, then the YouTube workers and one-shot threads
//    (channel data, badges, live streams, moderation, deletion, logins, the
//    installer, the "old.exe" removal) as they came. Once the joining has
//    begun nothing more is started, so "twitch-irc" asking for a channel
//    loader on its way out is refused.
// 4. Only then do the App's fields go, the Store, the image cache and the
//    event channel among them, which no worker uses any more.
App::~App() {
    twitch_tx = CommandSender();
    youtube_pollers.clear();
    if (options.starters.threads) options.starters.threads->stop_and_join();
}

double App::frame_time() const { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }

void App::show_status(std::string text) { status = std::make_pair(std::move(text), frame_time() + STATUS_SECONDS); }

void App::switch_to_tab(size_t index) {
    active_tab = index;
    focused_split = 0;
    if (index < tabs.size()) {
        tabs[index].unread = false;
        tabs[index].mentioned = false;
    }
    mark_dirty();
}

void App::backfill(Split& split) {
    std::vector<const Split*> all;
    for (const Tab& tab : tabs)
        for (const Split& s : tab.splits) all.push_back(&s);
    backfill_split(split, all, settings.message_limit);
}

void App::update_highlight_terms() {
    store->set_highlight_terms(highlight_terms_for(settings, store->account_login()));
}

void App::sync_sources() {
    std::unordered_set<Source, SourceHash> wanted;
    for (const Tab& tab : tabs)
        for (const Split& split : tab.splits)
            for (const Source& source : split.sources) wanted.insert(source);

    std::unordered_set<std::string> wanted_twitch;
    for (const Source& source : wanted)
        if (source.platform == Platform::Twitch) wanted_twitch.insert(source.name);

    for (const std::string& name : wanted_twitch)
        if (!twitch_channels.count(name)) twitch_tx.send(TwitchCommand{TwitchCommand::Join{name}});
    // What is kept for a channel no split shows goes with it, so the maps stay
    // as small as the layout and a channel shown again starts afresh.
    for (const std::string& name : twitch_channels) {
        if (wanted_twitch.count(name)) continue;
        twitch_tx.send(TwitchCommand{TwitchCommand::Part{name}});
        store->forget_channel(name);
        moderated_channels.erase(name);
    }
    twitch_channels = std::move(wanted_twitch);
    std::erase_if(source_status, [&](const auto& entry) { return !wanted.count(entry.first); });
    std::erase_if(lost_connections, [&](const Source& source) { return !wanted.count(source); });

    for (auto it = youtube_pollers.begin(); it != youtube_pollers.end();) {
        if (!wanted.count(it->first)) it = youtube_pollers.erase(it);
        else ++it;
    }
    for (const Source& source : wanted) {
        if (source.platform != Platform::YouTube || youtube_pollers.count(source)) continue;
        PollerHandle poller;
        if (options.starters.youtube) {
            YouTubeThreadArgs args;
            args.events = event_tx;
            args.source = source;
            args.store = store;
            args.repainter = gui;
            args.stop = poller.stop_token();
            if (!options.starters.youtube(std::move(args))) stop_program("spawn youtube thread");
        }
        youtube_pollers.emplace(source, std::move(poller));
    }
    mark_dirty();
}

}  // namespace wombly
