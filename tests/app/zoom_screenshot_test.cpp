// The window in the real window host under Xvfb at 460 x 720, at zoom 1 and
// 1.5: the tab row with two tabs and a login under an update offer whose cut
// text is hovered, a line's context menu, the Settings window, and the tab
// row with twelve tabs. Each is written as zoom_<zoom>_<what>.png in the
// build folder for a person to look at; while each is on screen the test
// checks that the tab row's entries do not overlap and that the tooltip,
// menu or window it shows is open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/app_fixture.hpp"
#include "app/hosted_window.hpp"
#include "app/settings_window.hpp"
#include "host/host.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "split/widget_ids.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace zoom_screenshot {

using namespace std::chrono_literals;

enum class Scene { TabsAndOffer, LineMenu, Settings, ManyTabs };
constexpr const char* SCENE_NAMES[] = {"tabs_and_offer", "line_menu", "settings", "twelve_tabs"};
constexpr float SHOT_ZOOMS[] = {1.0f, 1.5f};

struct Seen {
    int frames = 0;      // frames of the scene at its zoom
    int overlaps = 0;    // frames in which two entries of the tab row overlapped
    bool shown = false;  // the scene's tooltip, menu or window was open
};

struct Script {
    std::mutex mutex;
    float zoom = 1.0f;
    Scene scene = Scene::TabsAndOffer;
    Seen seen[2][4];
    int zoom_index = 0;
    std::atomic<bool> window_up{false};
    std::atomic<bool> menu_wanted{false};  // the pointer is in place and its click was seen
    std::optional<std::pair<float, float>> window_pos;
};

Tab channel_tab(App& app, const std::string& channel) {
    Tab tab;
    tab.splits.emplace_back(++app.next_split_id, std::vector<Source>{twitch(channel)});
    return tab;
}

bool row_overlaps(const TabRowLayout& row) {
    std::vector<TabRowBox> boxes{row.new_tab, row.settings};
    if (row.login) boxes.push_back(*row.login);
    for (size_t i = 0; i < row.tabs.size(); ++i)
        if (!row.visible_tab(i).empty()) boxes.push_back(row.visible_tab(i));
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
            if (std::min(boxes[i].max.x, boxes[j].max.x) - std::max(boxes[i].min.x, boxes[j].min.x) > 0.01f)
                return true;
    return false;
}

// The App as the host runs it, set up for the scene the test asks for.
class ScriptedApp final : public host::HostedApp {
public:
    ScriptedApp(App* app, std::unique_ptr<host::HostedApp> inner, Script& script)
        : app_(app), inner_(std::move(inner)), script_(script) {}
    void logic() override {
        Scene scene;
        float zoom;
        {
            std::lock_guard lock(script_.mutex);
            scene = script_.scene;
            zoom = script_.zoom;
            script_.window_pos = app_->gui->window_geometry().outer_pos_px;
        }
        if (app_->gui->zoom() != zoom) app_->gui->set_zoom(zoom);
        set_up(scene);
        inner_->logic();
    }
    void ui() override {
        inner_->ui();
        Scene scene;
        {
            std::lock_guard lock(script_.mutex);
            scene = script_.scene;
        }
        if (scene == Scene::LineMenu) open_line_menu();
        const bool shown = scene_shown(scene);
        {
            std::lock_guard lock(script_.mutex);
            Seen& seen = script_.seen[script_.zoom_index][static_cast<int>(scene)];
            ++seen.frames;
            if (row_overlaps(app_->tab_row.last)) ++seen.overlaps;
            seen.shown = seen.shown || shown;
        }
        script_.window_up = true;
        app_->gui->repaint_after(30ms);  // frames keep coming while the test watches
    }
    void on_exit() override { inner_->on_exit(); }
    void on_fonts_rebuilt() override { inner_->on_fonts_rebuilt(); }

private:
    void set_up(Scene scene) {
        const size_t tab_count = scene == Scene::ManyTabs ? 12 : 2;
        while (app_->tabs.size() < tab_count)
            app_->tabs.push_back(channel_tab(*app_, "channel_number_" + std::to_string(app_->tabs.size())));
        while (app_->tabs.size() > tab_count) app_->tabs.pop_back();
        app_->active_tab = scene == Scene::ManyTabs ? tab_count - 1 : 0;
        app_->settings_open = scene == Scene::Settings;
        app_->user_card.reset();
        app_->settings_view.page = static_cast<uint8_t>(SettingsPage::Appearance);
        if (scene == Scene::TabsAndOffer) {
            if (!app_->update.offer)
                app_->update.offer =
                    UpdateInfo{"0.1.2", "ab", "w.exe", "Faster emotes, a tab row that scrolls, and menus with room."};
        } else {
            app_->update.offer.reset();
        }
        menu_opened_ = menu_opened_ && scene == Scene::LineMenu;
        if (scene != Scene::LineMenu && !GImGui->OpenPopupStack.empty()) ImGui::ClosePopupToLevel(0, true);
    }
    // The menu a secondary click on the newest line opens.
    void open_line_menu() {
        if (menu_opened_ || !script_.menu_wanted || app_->tabs.empty() || app_->tabs[0].splits.empty()) return;
        Split& split = app_->tabs[0].splits[0];
        if (split.rows.empty()) return;
        split.context_msg = split.rows.back().message;
        split.context_seq = split.context_msg->seq;
        ImGui::Begin("##central");
        ImGui::OpenPopup(split_detail::widget_name("chat-menu", split.id).c_str());
        ImGui::End();
        menu_opened_ = true;
    }
    bool scene_shown(Scene scene) const {
        switch (scene) {
            case Scene::TabsAndOffer: {
                ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
                return tip && tip->Active;
            }
            case Scene::LineMenu:
                return !GImGui->OpenPopupStack.empty() && GImGui->OpenPopupStack.back().Window;
            case Scene::Settings: {
                ImGuiWindow* w = ImGui::FindWindowByName(SETTINGS_WINDOW_TITLE);
                return w && w->Active && w->Pos.y >= 28.0f;
            }
            case Scene::ManyTabs:
                return app_->tab_row.last.max_scroll > 0.0f;
        }
        return false;
    }

    App* app_;
    std::unique_ptr<host::HostedApp> inner_;
    Script& script_;
    bool menu_opened_ = false;
};

TEST(ZoomScreenshots, TabRowMenusSettingsAndOfferAtZoomOneAndOneAndAHalf) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    use_display(x.display());
    const ScratchDir scratch("wombly-zoom-shots-");
    const std::filesystem::path& dir = scratch.path;

    Script script;
    bool all_taken = true;
    std::thread driver([&] {
        if (!wait_until([&] { return script.window_up.load(); }, PROGRAM_DEADLINE)) return;
        for (int z = 0; z < 2; ++z) {
            for (int s = 0; s < 4; ++s) {
                const Scene scene = static_cast<Scene>(s);
                {
                    std::lock_guard lock(script.mutex);
                    script.zoom = SHOT_ZOOMS[z];
                    script.zoom_index = z;
                    script.scene = scene;
                }
                if (scene == Scene::TabsAndOffer || scene == Scene::LineMenu) {
                    // The pointer over the offer's text, or over the chat, where the menu opens.
                    std::pair<float, float> at{0.0f, 0.0f};
                    {
                        std::lock_guard lock(script.mutex);
                        if (script.window_pos) at = *script.window_pos;
                    }
                    // In screen pixels: the offer's text, or the empty end of a chat line.
                    const bool offer = scene == Scene::TabsAndOffer;
                    const float px = offer ? 40.0f : 440.0f;
                    const float py = (offer ? 28.0f + 15.0f : 120.0f) * SHOT_ZOOMS[z];
                    int frames = 0;
                    {
                        std::lock_guard lock(script.mutex);
                        frames = script.seen[z][s].frames;
                    }
                    click_at(x.display(), int(at.first + px), int(at.second + py));
                    // A few frames after the click, so that it cannot close the menu opened next.
                    wait_until(
                        [&] {
                            std::lock_guard lock(script.mutex);
                            return script.seen[z][s].frames >= frames + 5;
                        },
                        PROGRAM_DEADLINE);
                    script.menu_wanted = scene == Scene::LineMenu;
                }
                // Shown for a few frames first: the zoom and the scene settle, the tooltip's delay passes.
                wait_until(
                    [&] {
                        std::lock_guard lock(script.mutex);
                        const Seen& seen = script.seen[z][s];
                        return seen.frames >= 10 && seen.shown;
                    },
                    PROGRAM_DEADLINE);
                char name[64];
                std::snprintf(name, sizeof name, "/zoom_%.1f_%s.png", SHOT_ZOOMS[z], SCENE_NAMES[s]);
                const std::string shot = std::string(WOMBLY_BINARY_DIR) + name;
                std::filesystem::remove(shot);
                all_taken = take_screenshot(x.display(), shot) && all_taken;
            }
        }
        wait_until([&] { return close_window(x.display(), APP_TITLE); }, PROGRAM_DEADLINE);
    });

    host::WindowOptions options;
    options.position = std::make_pair(0.0f, 0.0f);
    Settings settings = Settings::default_settings();
    settings.tabs = {TabConfig{"", {SplitConfig{{twitch("orsk_wombly")}}}}};
    settings.account = Account{"wombly_tester", "1", "t", "c"};
    const auto add_lines = [](App& app) {
        for (int i = 0; i < 6; ++i) {
            const std::string n = std::to_string(i);
            app.tabs[0].splits[0].push_message(
                chat_line(twitch("orsk_wombly"), "viewer_" + n, "a line of chat number " + n), 1000);
        }
    };
    const auto error = run_app_window(
        settings, dir,
        [&](App* app, std::unique_ptr<host::HostedApp> inner) {
            return std::make_unique<ScriptedApp>(app, std::move(inner), script);
        },
        options, add_lines);
    driver.join();
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(all_taken);
    for (int z = 0; z < 2; ++z) {
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(std::string(SCENE_NAMES[s]) + " at zoom " + std::to_string(SHOT_ZOOMS[z]));
            const Seen& seen = script.seen[z][s];
            EXPECT_GE(seen.frames, 10);
            EXPECT_TRUE(seen.shown);
            EXPECT_EQ(seen.overlaps, 0);
        }
    }
}

}  // namespace zoom_screenshot
}  // namespace wombly::test
