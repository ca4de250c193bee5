// The App in the real window host, as a first start opens it (460 x 720),
// on a private X server with software GL, without workers, so nothing leaves
// the machine. The test wraps the hosted App to script its frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "host/host.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {

// Points the window host at `display` (a running Xvfb).
inline void use_display(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

using WrapHostedApp = std::function<std::unique_ptr<host::HostedApp>(App*, std::unique_ptr<host::HostedApp>)>;

// Runs the window until it is closed; the host's error text when it could
// not be opened. `set_up` sees the App before the first frame.
inline std::optional<std::string> run_app_window(const Settings& settings, const std::filesystem::path& dir,
                                                 const WrapHostedApp& wrap, host::WindowOptions options = {},
                                                 const std::function<void(App&)>& set_up = {}) {
    options.title = APP_TITLE;
    return host::run_native(options, [&](GuiPtr gui) -> std::unique_ptr<host::HostedApp> {
        AppOptions app_options;
        app_options.starters = ThreadStarters{};
        app_options.config_dir = dir / "config";
        app_options.image_dir = dir / "images";
        auto app = App::create(std::move(gui), settings, std::move(app_options));
        if (set_up) set_up(*app);
        App* raw = app.get();
        return wrap(raw, make_hosted_app(std::move(app)));
    });
}

// Writes the screen as <stem>_zoom_<zoom>.png in the build folder, for a
// person to look at.
inline bool take_zoomed_screenshot(const std::string& display, const std::string& stem, float zoom) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_zoom_%.1f.png", zoom);
    return take_screenshot(display, std::string(WOMBLY_BINARY_DIR) + "/" + stem + suffix);
}

// Steps the test's thread hands to the window's: each runs on the window's
// thread at the end of a frame, after the App's UI, as a change made with a
// control of the window does; the test waits for the frames drawn after it.
// Frames keep coming while the test watches.
class WindowScript {
public:
    // Runs `step` in the next frame, then waits until `frames` more frames
    // were drawn (the first after a change lays it out, the next show it).
    bool run(std::function<void(App&)> step, int frames = 4) {
        int at = 0;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(step));
            at = frames_;
            // A frame for the step, also when no frames come by themselves.
            if (gui_) gui_->repaint_now();
        }
        return wait_until([&] { return drawn() >= at + 1 + frames; });
    }
    bool wait_frames(int frames) {
        const int at = drawn();
        return wait_until([&] { return drawn() >= at + frames; });
    }
    int drawn() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // While set, each frame asks for the next one 30 ms on; cleared, the
    // window draws only the frames the program asks for itself.
    std::atomic<bool> steady_frames{true};

    // The window's side, after the App's UI.
    void after_frame(App& app) {
        std::vector<std::function<void(App&)>> steps;
        {
            std::lock_guard lock(mutex_);
            steps.swap(pending_);
            gui_ = app.gui;
        }
        for (auto& step : steps) step(app);
        std::lock_guard lock(mutex_);
        ++frames_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void(App&)>> pending_;
    int frames_ = 0;
    GuiPtr gui_;
};

// Runs the App's window on this thread with `drive` on a thread of its own;
// when `drive` returns, the window is closed. The host's error text when the
// window could not be opened.
inline std::optional<std::string> run_scripted_window(const std::string& display, const Settings& settings,
                                                      const std::filesystem::path& dir, WindowScript& script,
                                                      const std::function<void()>& drive,
                                                      host::WindowOptions options = {},
                                                      const std::function<void(App&)>& set_up = {}) {
    class Scripted final : public host::HostedApp {
    public:
        Scripted(App* app, std::unique_ptr<host::HostedApp> inner, WindowScript& script)
            : app_(app), inner_(std::move(inner)), script_(script) {}
        void logic() override { inner_->logic(); }
        void ui() override {
            inner_->ui();
            script_.after_frame(*app_);
            if (script_.steady_frames) app_->gui->repaint_after(std::chrono::milliseconds(30));
        }
        void on_exit() override { inner_->on_exit(); }
        void on_fonts_rebuilt() override { inner_->on_fonts_rebuilt(); }

    private:
        App* app_;
        std::unique_ptr<host::HostedApp> inner_;
        WindowScript& script_;
    };
    use_display(display);
    std::atomic<bool> ended{false};
    std::thread driver([&] {
        if (wait_until([&] { return ended || script.drawn() > 0; }) && !ended) drive();
        wait_until([&] { return ended || close_window(display, APP_TITLE); });
    });
    auto error = run_app_window(
        settings, dir,
        [&](App* app, std::unique_ptr<host::HostedApp> inner) {
            return std::make_unique<Scripted>(app, std::move(inner), script);
        },
        options, set_up);
    ended = true;
    driver.join();
    return error;
}

}  // namespace wombly::test
