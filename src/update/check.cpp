// The "update-check" thread: the manifest check at start and every 30
// minutes.
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "update/update.hpp"

namespace wombly {

UpdateCheckEnv UpdateCheckEnv::real() {
    UpdateCheckEnv env;
    env.site_url = update_site_url();
    env.trust = ReleaseTrust::real();
    env.get_text = [](std::string_view url) { return http_get_text(url); };
    env.unix_seconds = [] {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    };
    env.running_exe_sha256 = [] {
        // The executable does not change while it runs.
        static const std::string hash = [] {
            auto exe = current_exe_path();
            auto* path = std::get_if<std::filesystem::path>(&exe);
            return path ? file_sha256_hex(*path) : std::string();
        }();
        return hash;
    };
    env.sleep = [](std::chrono::milliseconds wait) { return wait_unless_stopped(current_worker_stop_token(), wait); };
    return env;
}

void check_for_updates(const EventSender& events, const RepainterPtr& repainter, const UpdateCheckEnv& env) {
    bool startup = true;
    while (true) {
        const HttpText manifest = env.get_text(manifest_url(env.site_url, env.unix_seconds()));
        if (manifest.ok()) {
            auto offer = update_offer_in(manifest.body, env.trust);
            // A record ahead of its build's own version names the build
            // that runs here: no offer, or it would install itself again.
            if (offer && update_hash_matches(env.running_exe_sha256(), offer->sha256)) offer.reset();
            if (offer) {
                events.send(UiEvent{UiEvent::UpdateAvailable{std::move(*offer), startup}});
                repaint_now(repainter);
            }
        }
        if (!env.sleep(UPDATE_CHECK_INTERVAL)) return;
        startup = false;
    }
}

StartResult start_update_check(WorkerThreads& threads, UpdateCheckArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) {
        platform::set_current_thread_name("update-check");
        check_for_updates(a.events, a.repainter, UpdateCheckEnv::real());
    });
}

}  // namespace wombly
