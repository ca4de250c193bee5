// The update as the window follows it: the offer the banner shows, the
// install under way and its download, and "old.exe" of the version before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "update_manifest.hpp"

namespace wombly {

struct UpdateState {
    std::optional<UpdateInfo> offer;  // the banner shows while there is one
    // An install has been started; no second one starts in this run.
    bool updating = false;
    uint64_t received = 0;  // of the download under way, in bytes
    // Started by an update ("--after-update"): this run installs nothing, and
    // removes "old.exe" once its window has been up for OLD_EXE_KEEP_TIME.
    bool after_update = false;
    bool old_exe_wake_asked = false;
    bool old_exe_removal_started = false;
    // The new version runs: this run ends after the frame and saves nothing
    // more (the settings file is the new version's from its start).
    bool restarted = false;

    void install_started();
    // "old.exe" is to go in this run (this run came from an update, or one
    // was found at start) and its removal has not been started yet.
    bool old_exe_removal_pending(bool old_exe_left) const;
};

// "Downloading 12.4 of 41.6 MB" (millions of bytes, one decimal).
std::string update_progress_text(uint64_t received, uint64_t total);

}  // namespace wombly
