// The App in the real window host, as a first start opens it (460 x 720),
// on a private X server with software GL, without workers, so nothing leaves
// the machine. The test wraps the hosted App to script its frames.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "host/host.hpp"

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
    return host::run_native(options, [&](GuiPtr ctx) -> std::unique_ptr<host::HostedApp> {
        AppOptions app_options;
        app_options.starters = ThreadStarters{};
        app_options.config_dir = dir / "config";
        app_options.image_dir = dir / "images";
        auto app = App::create(std::move(ctx), settings, std::move(app_options));
        if (set_up) set_up(*app);
        App* raw = app.get();
        return wrap(raw, make_hosted_app(std::move(app)));
    });
}

}  // namespace wombly::test
