// The "update-check" thread: tidying up after the previous update, then the
// manifest check at start and every 30 minutes.
#include <system_error>
#include <thread>

#include "../net/http.hpp"
#include "../platform/platform.hpp"
#include "update.hpp"

namespace wombly {

namespace {

constexpr int OLD_EXE_REMOVE_TRIES = 20;
constexpr std::chrono::milliseconds OLD_EXE_RETRY_WAIT{250};

}  // namespace

UpdateCheckEnv UpdateCheckEnv::real() {
    UpdateCheckEnv env;
    env.site_url = update_site_url();
    env.local_version = std::string(APP_VERSION);
    env.get_text = [](std::string_view url) { return http_get_text(url); };
    env.unix_seconds = [] {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    };
    env.current_exe = [] { return current_exe_path(); };
    env.remove = [](const std::filesystem::path& file, std::error_code& error) {
        return std::filesystem::remove(file, error);
    };
    env.exists = [](const std::filesystem::path& file) {
        std::error_code error;
        return std::filesystem::exists(file, error);
    };
    env.sleep = [](std::chrono::milliseconds wait) {
        std::this_thread::sleep_for(wait);
        return true;
    };
    return env;
}

void check_for_updates(const EventSender& events, const RepainterPtr& ctx, const UpdateCheckEnv& env) {
    // The previous executable may still be closing (Windows keeps a running
    // program's file locked), hence the retries.
    auto exe = env.current_exe();
    if (auto* path = std::get_if<std::filesystem::path>(&exe)) {
        const std::filesystem::path old_exe = path->parent_path() / OLD_EXE_NAME;
        for (int attempt = 0; attempt < OLD_EXE_REMOVE_TRIES; ++attempt) {
            if (!env.exists(old_exe)) break;
            std::error_code error;
            if (env.remove(old_exe, error) && !error) break;
            if (!env.sleep(OLD_EXE_RETRY_WAIT)) return;
        }
    }

    bool startup = true;
    while (true) {
        auto body = env.get_text(manifest_url(env.site_url, env.unix_seconds()));
        if (auto* text = std::get_if<0>(&body)) {
            if (auto offer = newer_update_in(*text, env.local_version)) {
                events.send(UiEvent{UiEvent::UpdateAvailable{std::move(*offer), startup}});
                repaint_now(ctx);
            }
        }
        if (!env.sleep(UPDATE_CHECK_INTERVAL)) return;
        startup = false;
    }
}

bool start_update_check_thread(EventSender events, RepainterPtr ctx) {
    try {
        std::thread([events = std::move(events), ctx = std::move(ctx)] {
            platform::set_current_thread_name("update-check");
            check_for_updates(events, ctx, UpdateCheckEnv::real());
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace wombly
