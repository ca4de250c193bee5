// A headless App: a Dear ImGui context without a window, a recording window
// host, recording thread starters and a driven frame clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "images/loader.hpp"
#include "support/test_files.hpp"
#include "twitch/api/channel_data.hpp"
#include "twitch/api/helix.hpp"
#include "twitch/chat/worker.hpp"
#include "youtube/worker.hpp"

namespace wombly::test {

// The window host's key codes, which the tests map Dear ImGui's keys to.
inline constexpr int ESCAPE_KEY = 256;
// Indices into ImGuiIO::KeysDown; press() sets them.
inline constexpr int ENTER_KEY = 257;
inline constexpr int TAB_KEY = 258;
inline constexpr int BACKSPACE_KEY = 259;

// Every window-host call is recorded in a public field, and the values it reports can be set by
// the test.
class RecordingGui final : public Gui {
public:
    void repaint_now() override { ++repaints_now; }
    void repaint_after(std::chrono::milliseconds d) override { repaint_delays.push_back(d); }
    float zoom() const override { return zoom_value; }
    void set_zoom(float z) override { zoom_value = z; }
    std::optional<float> native_pixels_per_point() const override { return ppp; }
    void set_always_on_top(bool on) override { on_top_requests.push_back(on); }
    void request_attention() override { ++attention_requests; }
    bool window_focused() const override { return focused; }
    WindowGeometry window_geometry() const override { return geometry; }
    void install_fonts(FontDefinitions d) override { installed_fonts.push_back(std::move(d)); }
    void set_chat_font_size(float p) override { chat_font_size = p; }
    // Glyph requests are collected through GlyphSet::note, with their use.
    void want_glyphs(std::string_view text, GlyphUse use) override { glyphs.note(text, use); }
    std::vector<std::string> repaint_causes() const override { return causes; }

    int repaints_now = 0;
    std::vector<std::chrono::milliseconds> repaint_delays;
    float zoom_value = 1.0f;
    std::optional<float> ppp = 1.0f;
    std::vector<bool> on_top_requests;
    int attention_requests = 0;
    bool focused = true;
    WindowGeometry geometry;
    std::vector<FontDefinitions> installed_fonts;
    float chat_font_size = 0.0f;
    GlyphSet glyphs;
    std::vector<std::string> causes;
};

// What the App would have started.
struct StartLog {
    std::vector<YouTubeThreadArgs> youtube;
    std::optional<CommandReceiver> twitch_commands;
    int image_workers = 0;
    int pruners = 0;
    int sounds = 0;
    std::vector<LiveStreamsArgs> live_streams;
    int global_badges = 0;
    std::vector<std::vector<std::filesystem::path>> leftover_sweeps;
    std::vector<std::string> debug_lines;

    // Thread starters that record their arguments instead of starting threads; each one reports
    // success.
    ThreadStarters starters() {
        ThreadStarters s;
        // Counts nothing: it sets image_workers to four and returns that number.
        s.image_workers = [this](const ImageWorker&) { return image_workers = 4; };
        // The comma operator counts the start, then returns ok.
        s.image_pruner = [this](ImagePruneArgs) { return ++pruners, StartResult::ok(); };
        s.twitch = [this](TwitchThreadArgs start) {
            // Keeps the command receiver so that commands() can read what the App sent the Twitch
            // thread.
            twitch_commands.emplace(std::move(start.commands));
            return StartResult::ok();
        };
        s.youtube = [this](YouTubeThreadArgs args) {
            // The whole argument set is kept, stop token included, for tests to inspect.
            youtube.push_back(std::move(args));
            return StartResult::ok();
        };
        s.live_streams = [this](LiveStreamsArgs start) {
            live_streams.push_back(std::move(start));
            return StartResult::ok();
        };
        s.global_badges = [this](GlobalBadgesArgs) { return ++global_badges, StartResult::ok(); };
        s.leftover_sweep = [this](LeftoverSweepArgs args) {
            leftover_sweeps.push_back(std::move(args.targets));
            return StartResult::ok();
        };
        return s;
    }

    // Every command sent so far, as "join a", "part b", "send c text", "reconnect".
    std::vector<std::string> commands() {
        // Drains the receiver, so each call returns only commands sent since the last call, or
        // nothing if Twitch was never started.
        std::vector<std::string> out;
        if (!twitch_commands) return out;
        TwitchCommand c;
        while (twitch_commands->try_recv(c) == RecvStatus::Item) {
            if (auto* j = std::get_if<TwitchCommand::Join>(&c.value)) out.push_back("join " + j->channel);
            if (auto* p = std::get_if<TwitchCommand::Part>(&c.value)) out.push_back("part " + p->channel);
            if (auto* s = std::get_if<TwitchCommand::Send>(&c.value)) out.push_back("send " + s->channel + " " + s->text);
            if (std::holds_alternative<TwitchCommand::Reconnect>(c.value)) out.push_back("reconnect");
        }
        return out;
    }
};

inline Source twitch(std::string name) { return {Platform::Twitch, std::move(name)}; }
inline Source youtube(std::string name) { return {Platform::YouTube, std::move(name)}; }

inline Settings settings_with(std::vector<TabConfig> tabs) {
    Settings s = Settings::default_settings();
    s.tabs = std::move(tabs);
    return s;
}

// next_message_seq is called twice, so the number in msg_id and seq differ.
inline ChatMessagePtr chat_line(const Source& source, std::string login, std::string text,
                                Highlight::Kind highlight = Highlight::Kind::None) {
    ChatMessage m;
    m.source = source;
    m.set_author(login, "id-" + login, login);
    m.msg_id = "msg-" + std::to_string(next_message_seq());
    // One text span covers the whole text.
    m.set_text(text, {MessageSpan{MessageSpan::Text{text_range(0, text.size())}}});
    m.highlight.kind = highlight;
    m.timestamp = Timestamp::now();
    m.seq = next_message_seq();
    m.name_color = Rgba{10, 200, 30, 255};
    return std::make_shared<const ChatMessage>(std::move(m));
}

class AppTest : public ::testing::Test {
protected:
    // Builds the font atlas and fetches its texture data so that ImGui::NewFrame can run without a
    // window. No ini file is written, and the display is fixed at 900 by 600.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(900.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Tab] = TAB_KEY;
        GlyphSet glyphs;
        build_font_atlas(*io.Fonts, system_font_definitions(false, font_directories(std::nullopt)), glyphs, {});
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        gui = std::make_shared<RecordingGui>();
    }
    void TearDown() override {
        // The App is destroyed while the ImGui context still exists.
        app.reset();
        ImGui::DestroyContext();
    }

    // Wires the recording starters and puts config and images under the scratch directory. The
    // debug toggle is read through a lambda, so changing debug_report later still takes effect.
    App& start(Settings settings, std::vector<std::string> args = {}) {
        AppOptions options;
        options.starters = log.starters();
        options.args = std::move(args);
        options.config_dir = dir / "config";
        options.image_dir = dir / "images";
        options.debug_report_enabled = [this] { return debug_report; };
        options.debug_out = [this](const std::string& s) { log.debug_lines.push_back(s); };
        options.play_sound = [this] { ++log.sounds; };
        app = App::create(gui, std::move(settings), std::move(options));
        return *app;
    }

    // One frame `dt` seconds after the last one; `input` sets up the frame's input.
    void frame(double dt = 1.0 / 60.0, const std::function<void(ImGuiIO&)>& input = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = static_cast<float>(dt);
        if (input) input(io);
        ImGui::NewFrame();
        app->logic();
        app->ui();
        ImGui::Render();
        // Keys and modifiers are released after the frame, so a press() lasts exactly one frame.
        for (bool& k : io.KeysDown) k = false;
        io.KeyCtrl = io.KeyShift = false;
    }
    void post(UiEvent::Message m) { app->event_tx.send(UiEvent{std::move(m)}); }
    template <class E>
    void post_event(E e) {
        app->event_tx.send(UiEvent{std::move(e)});
    }

    // Ctrl is held by default, matching shortcut presses.
    void press(int key, bool ctrl = true, bool shift = false) {
        frame(1.0 / 60.0, [&](ImGuiIO& io) {
            io.KeysDown[key] = true;
            io.KeyCtrl = ctrl;
            io.KeyShift = shift;
        });
    }

    // A click at a point: a frame with the button down, then one with it up.
    void click(ImVec2 at, int button = 0) {
        frame(1.0 / 60.0, [&](ImGuiIO& io) {
            io.MousePos = at;
            io.MouseDown[button] = true;
        });
        frame(1.0 / 60.0, [&](ImGuiIO& io) {
            io.MousePos = at;
            io.MouseDown[button] = false;
        });
    }

    std::filesystem::path settings_file() const { return dir / "config" / "settings.json"; }

    // Declared before dir, which members initialise in order, so dir can copy its path.
    test::ScratchDir scratch{"wombly-app-test-"};
    const std::filesystem::path dir = scratch.path;
    std::shared_ptr<RecordingGui> gui;
    StartLog log;
    std::unique_ptr<App> app;
    bool debug_report = false;
};

}  // namespace wombly::test
