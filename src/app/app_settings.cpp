// Writing the live settings: the open tabs, the zoom and the window's place
// are taken from the running window first.
#include "app/app.hpp"

namespace wombly {

std::string settings_unreadable_text(std::string_view reason) {
    return "settings.json could not be read (" + std::string(reason) + "); changes in this run are not saved.";
}

void App::save_settings_now() {
    // From its start the new version owns the file: what this run still
    // does must not write over the new version's saves.
    if (update.restarted) return;
    // The file is there but unreadable: replacing it could destroy settings
    // that only this moment, or this user, cannot read.
    if (options.settings_unreadable) {
        show_status(settings_unreadable_text(*options.settings_unreadable));
        return;
    }
    settings.tabs.clear();
    for (const Tab& tab : tabs) {
        TabConfig config;
        config.title = tab.title;
        for (const Split& split : tab.splits) config.splits.push_back(SplitConfig{split.sources});
        settings.tabs.push_back(std::move(config));
    }
    settings.selected_tab = active_tab;
    settings.ui_scale = gui->zoom();

    const WindowGeometry geometry = gui->window_geometry();
    WindowReport report;
    report.inner_size_pixels = geometry.inner_size_px;
    report.outer_pos_pixels = geometry.outer_pos_px;
    report.native_pixels_per_point = gui->native_pixels_per_point().value_or(1.0f);
    refresh_window_layout(settings, report);

    Settings saved = settings;
    saved.account = store->account_copy();
    // A failed save is not reported; the next one tries again.
    if (!write_settings_file(saved, options.config_dir, options.keep_rejected_settings))
        options.keep_rejected_settings = false;
}

void App::on_exit() { save_settings_now(); }

}  // namespace wombly
