// The Settings window in the real window host under Xvfb: each of the five
// pages at the default window size of 460 x 720 and zoom 1.5, written as
// settings_<page>.png in the build folder for a person to look at. While each
// page is on screen the test checks that nothing of it reaches past the edges
// of the window or of its column.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/hosted_window.hpp"
#include "app/settings_window.hpp"
#include "host/host.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

constexpr float ZOOM = 1.5f;

// How far the page's widgets reach past the room they have, in points (0 when
// everything fits), as seen in the frames that showed the page.
struct PageFit {
    int frames = 0;
    float past_page = 0.0f;
    float past_list = 0.0f;
    float past_display = 0.0f;
};

struct Script {
    std::mutex mutex;
    uint8_t page = 0;
    PageFit fits[5];
    std::atomic<bool> window_up{false};
};

ImGuiWindow* window_containing(std::string_view part) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    return nullptr;
}

float reach_past(ImGuiWindow* w) {
    if (!w) return 1e9f;
    return std::max(0.0f, w->DC.CursorMaxPos.x - w->WorkRect.Max.x);
}

// The App as the host runs it, with the Settings window held open on the
// page the test asks for.
class ScriptedApp final : public host::HostedApp {
public:
    ScriptedApp(App* app, std::unique_ptr<host::HostedApp> inner, Script& script)
        : app_(app), inner_(std::move(inner)), script_(script) {}
    void logic() override {
        {
            std::lock_guard lock(script_.mutex);
            app_->settings_view.page = script_.page;
        }
        app_->settings_open = true;
        inner_->logic();
    }
    void ui() override {
        inner_->ui();
        ImGuiWindow* window = ImGui::FindWindowByName(SETTINGS_WINDOW_TITLE);
        ImGuiWindow* page = window_containing(std::string(SETTINGS_PAGE_ID) + "_");
        ImGuiWindow* list = window_containing(SETTINGS_PAGE_LIST_ID);
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        {
            std::lock_guard lock(script_.mutex);
            PageFit& fit = script_.fits[app_->settings_view.page];
            ++fit.frames;
            fit.past_page = std::max(fit.past_page, reach_past(page));
            fit.past_list = std::max(fit.past_list, reach_past(list));
            if (window) {
                const float past = std::max({-window->Pos.x, -window->Pos.y, window->Pos.x + window->Size.x - display.x,
                                             window->Pos.y + window->Size.y - display.y});
                fit.past_display = std::max(fit.past_display, past);
            }
        }
        script_.window_up = true;
        // Frames keep coming without input while the test watches.
        app_->gui->repaint_after(30ms);
    }
    void on_exit() override { inner_->on_exit(); }
    void on_fonts_rebuilt() override { inner_->on_fonts_rebuilt(); }

private:
    App* app_;
    std::unique_ptr<host::HostedApp> inner_;
    Script& script_;
};

TEST(SettingsScreenshots, EveryPageFitsTheDefaultWindowAtZoomOneAndAHalf) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    use_display(x.display());
    const ScratchDir scratch("wombly-settings-shots-");
    const std::filesystem::path& dir = scratch.path;

    Script script;
    std::vector<std::string> shots;
    bool all_taken = true;
    std::thread driver([&] {
        if (!wait_until([&] { return script.window_up.load(); })) return;
        for (uint8_t page = 0; page < 5; ++page) {
            int seen = 0;
            {
                std::lock_guard lock(script.mutex);
                script.page = page;
                seen = script.fits[page].frames;
            }
            // A few frames of the page first: the first one after a switch lays it out.
            wait_until(
                [&] {
                    std::lock_guard lock(script.mutex);
                    return script.fits[page].frames >= seen + 5;
                });
            const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/settings_" +
                                     std::string(SETTINGS_PAGE_NAMES[page]) + ".png";
            std::filesystem::remove(shot);
            all_taken = take_screenshot(x.display(), shot) && all_taken;
            shots.push_back(shot);
        }
        wait_until([&] { return close_window(x.display(), APP_TITLE); });
    });

    Settings settings = Settings::default_settings();
    settings.ui_scale = ZOOM;
    settings.tabs = {TabConfig{"", {SplitConfig{{Source{Platform::Twitch, "orsk_wombly"}}}}}};
    settings.highlight_words = {"wombat", "a rather long highlight phrase that has to wrap"};
    const auto error = run_app_window(settings, dir, [&](App* app, std::unique_ptr<host::HostedApp> inner) {
        return std::make_unique<ScriptedApp>(app, std::move(inner), script);
    });
    driver.join();
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(all_taken);
    EXPECT_EQ(shots.size(), 5u);

    for (uint8_t page = 0; page < 5; ++page) {
        SCOPED_TRACE(SETTINGS_PAGE_NAMES[page]);
        const PageFit& fit = script.fits[page];
        EXPECT_GE(fit.frames, 5);
        EXPECT_LE(fit.past_page, 0.5f);
        EXPECT_LE(fit.past_list, 0.5f);
        EXPECT_LE(fit.past_display, 0.5f);
    }
}

}  // namespace
}  // namespace wombly::test
