/*
 * Small helpers of UpdateState: marking an install as begun, telling whether "old.exe" still needs
 * removing, and the download progress text the banner shows.
 */
#include "app/update_state.hpp"

#include <cstdio>

namespace wombly {

void UpdateState::install_started() {
    updating = true;
    // The progress restarts at zero, so the banner counts only this download's bytes.
    received = 0;
}

bool UpdateState::old_exe_removal_pending(bool old_exe_left) const {
    return (after_update || old_exe_left) && !old_exe_removal_started;
}

std::string update_progress_text(uint64_t received, uint64_t total) {
    char text[64];
    std::snprintf(text, sizeof text, "Downloading %.1f of %.1f MB", static_cast<double>(received) / 1e6,
                  static_cast<double>(total) / 1e6);
    return text;
}

}  // namespace wombly
