// Downloading, verifying and putting in place a new executable, then the
// restart.
#include <system_error>
#include <thread>

#include "net/http.hpp"
#include "platform/durable_file.hpp"
#include "platform/platform.hpp"
#include "repainter.hpp"
#include "update/update.hpp"

namespace wombly {

namespace {

// The installer's own agent: a download of tens of megabytes on a slow line
// takes minutes, so it has no limit on the whole request, only on a stall.
const HttpAgent& update_download_agent() {
    static const HttpAgent* const agent = new HttpAgent([] {
        HttpAgentConfig config = http_agent_config_from_env();
        config.total_timeout = std::chrono::milliseconds::zero();
        config.stall_bytes_per_second = UPDATE_STALL_BYTES_PER_SECOND;
        config.stall_time = UPDATE_STALL_TIME;
        return config;
    }());
    return *agent;
}

// Posts the download's progress in step with the paced repaint: once per
// tick of the animation clock at most, and always for the whole body.
class ProgressPoster {
public:
    ProgressPoster(EventSender events, RepainterPtr repainter, uint64_t total)
        : events_(std::move(events)), repainter_(std::move(repainter)), total_(total) {}

    void operator()(uint64_t received) {
        const uint64_t tick = paced_repaint_tick(ANIM_CLOCK.ms());
        if (tick == last_tick_ && received < total_) return;
        last_tick_ = tick;
        events_.send(UiEvent{UiEvent::UpdateProgress{received}});
        request_paced_repaint(repainter_);
    }

private:
    EventSender events_;
    RepainterPtr repainter_;
    uint64_t total_;
    uint64_t last_tick_ = UINT64_MAX;
};

}  // namespace

UpdateInstallEnv UpdateInstallEnv::real() {
    UpdateInstallEnv env;
    env.site_url = update_site_url();
    env.trust = ReleaseTrust::real();
    env.download = [](std::string_view url, std::size_t limit, const DownloadProgress& progress) {
        return http_get_bytes(update_download_agent(), url, limit, progress);
    };
    env.current_exe = [] { return current_exe_path(); };
    env.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return platform::rename_durably(from, to);
    };
    return env;
}

std::variant<std::filesystem::path, std::string> install_update(const UpdateInfo& info, const UpdateInstallEnv& env,
                                                                const DownloadProgress& progress) {
    if (!update_file_name_ok(info.file)) return std::string("bad file name in version.json");
    // The check offered only a record that passed, but the installer holds
    // to it on its own: nothing unsigned, old or foreign is ever downloaded.
    if (auto refusal = release_refusal(info, env.trust)) return *refusal;

    auto found = env.current_exe();
    if (auto* error = std::get_if<std::string>(&found)) return *error;
    const std::filesystem::path exe = std::get<std::filesystem::path>(found);
    // The same build again (a record whose version is ahead of the build's
    // own) would restart into another round of the same update.
    if (update_hash_matches(file_sha256_hex(exe), info.sha256))
        return std::string("the release is the running version, nothing was changed");
    const std::filesystem::path folder = exe.parent_path();
    const std::filesystem::path new_exe = folder / NEW_EXE_NAME;
    const std::filesystem::path old_exe = folder / OLD_EXE_NAME;
    // A folder the user cannot write would otherwise cost the whole download
    // first, at every start with automatic updates on.
    if (std::error_code error = platform::check_writable_beside(new_exe)) return format_save_update_error(error);

    auto downloaded = env.download(download_url(env.site_url, info.file), static_cast<std::size_t>(info.size),
                                   progress);
    if (auto* failure = std::get_if<HttpFailure>(&downloaded)) return std::move(failure->text);
    const std::vector<uint8_t>& bytes = std::get<std::vector<uint8_t>>(downloaded);

    if (bytes.size() != info.size) return std::string("download check failed (size mismatch), nothing was changed");
    if (!update_hash_matches(sha256_hex(bytes), info.sha256))
        return std::string("download check failed (hash mismatch), nothing was changed");
    if (!looks_like_program(bytes)) return std::string("download is not a valid exe, nothing was changed");

    {
        // The new file must be as runnable as the one it replaces (on Linux
        // the executable bits; on Windows only the read-only flag exists),
        // and whole on disk before any rename.
        std::error_code error;
        const auto mode = std::filesystem::status(exe, error).permissions();
        if (!error) error = platform::write_file_durably(new_exe, bytes, {.mode = mode});
        if (error) return format_save_update_error(error);
    }

    if (std::error_code error = env.rename(exe, old_exe)) return format_replace_exe_error(error);
    if (std::error_code error = env.rename(new_exe, exe)) {
        (void)env.rename(old_exe, exe);
        return format_replace_exe_error(error);
    }
    return exe;
}

std::optional<std::string> start_updated_version(const std::filesystem::path& exe) {
    std::vector<std::string> args;
    add_after_update_arg(args);
    if (auto start_error = platform::start_process(exe, args)) return format_start_error(*start_error);
    return std::nullopt;
}

void update_install_thread(EventSender events, RepainterPtr repainter, UpdateInfo info, const UpdateInstallEnv& env) {
    ProgressPoster post_progress(events, repainter, info.size);
    auto installed = install_update(info, env, std::ref(post_progress));
    if (auto* error = std::get_if<std::string>(&installed)) {
        events.send(UiEvent{UiEvent::Status{"Update failed: " + *error}});
        return;
    }
    // The restart is the main thread's: it saves what changed during the
    // download, starts the new version and ends the run the usual way, so
    // no save of its own is cut short.
    events.send(UiEvent{UiEvent::UpdateInstalled{std::get<std::filesystem::path>(std::move(installed))}});
    repaint_now(repainter);
}

StartResult start_update_install(WorkerThreads& threads, UpdateInstallArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable {
        update_install_thread(std::move(a.events), std::move(a.repainter), std::move(a.info), UpdateInstallEnv::real());
    });
}

}  // namespace wombly
