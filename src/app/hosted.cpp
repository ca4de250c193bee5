/*
 * Puts an App behind the host's HostedApp interface. make_hosted_app gives the adapter ownership
 * of the App, and each host callback calls the matching App member. A run counts as ended once the
 * App's update reports it restarted.
 */
#include "app/app.hpp"
#include "host/host.hpp"

namespace wombly {

namespace {

class HostedAppAdapter final : public host::HostedApp {
public:
    explicit HostedAppAdapter(std::unique_ptr<App> app) : app_(std::move(app)) {}
    void logic() override { app_->logic(); }
    void ui() override { app_->ui(); }
    void on_exit() override { app_->on_exit(); }
    bool run_ended() const override { return app_->update.restarted; }
    // Lines laid out before the rebuild measured missing glyphs.
    void on_fonts_rebuilt() override { app_->layout_generation.fonts_rebuilt(); }

private:
    std::unique_ptr<App> app_;
};

}  // namespace

std::unique_ptr<host::HostedApp> make_hosted_app(std::unique_ptr<App> app) {
    return std::make_unique<HostedAppAdapter>(std::move(app));
}

}  // namespace wombly
