// Downloading, verifying and putting in place a new executable, then the
// restart.
#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

#include "../net/http.hpp"
#include "../platform/platform.hpp"
#include "update.hpp"

namespace wombly {

namespace {

std::error_code last_errno_or(std::errc fallback) {
    const int e = errno;
    return e != 0 ? std::error_code(e, std::generic_category()) : std::make_error_code(fallback);
}

std::error_code write_whole_file(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return last_errno_or(std::errc::io_error);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return last_errno_or(std::errc::io_error);
    out.close();
    if (!out) return last_errno_or(std::errc::io_error);
    return {};
}

}  // namespace

UpdateInstallEnv UpdateInstallEnv::real() {
    UpdateInstallEnv env;
    env.site_url = update_site_url();
    env.public_key_hex = update_public_key_hex();
    env.download = [](std::string_view url) { return http_get_bytes(url); };
    env.current_exe = [] { return current_exe_path(); };
    env.rename = [](const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
        std::filesystem::rename(from, to, error);
    };
    env.start_process = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
        return platform::start_process(program, args);
    };
    env.exit_process = [](int code) { platform::exit_process(code); };
    return env;
}

std::optional<std::string> install_update(const UpdateInfo& info, const UpdateInstallEnv& env) {
    if (!update_file_name_ok(info.file)) return std::string("bad file name in version.json");

    auto downloaded = env.download(download_url(env.site_url, info.file));
    if (auto* error = std::get_if<std::string>(&downloaded)) return *error;
    const std::vector<uint8_t>& bytes = std::get<std::vector<uint8_t>>(downloaded);

    if (!update_hash_matches(sha256_hex(bytes), info.sha256))
        return std::string("download check failed (hash mismatch), nothing was changed");
    // The hash only proves the download matches the manifest from the same
    // site; the signature proves the project released it. A key override
    // that cannot be read lets nothing through rather than skip the check.
    const std::optional<std::vector<uint8_t>> key = parse_update_public_key(env.public_key_hex);
    if (!key) return std::string("download check failed (bad update key), nothing was changed");
    if (!update_signature_valid(bytes, info.signature, *key))
        return std::string("download check failed (bad signature), nothing was changed");
    if (!looks_like_program(bytes)) return std::string("download is not a valid exe, nothing was changed");

    auto found = env.current_exe();
    if (auto* error = std::get_if<std::string>(&found)) return *error;
    const std::filesystem::path exe = std::get<std::filesystem::path>(found);
    const std::filesystem::path folder = exe.parent_path();
    const std::filesystem::path new_exe = folder / NEW_EXE_NAME;
    const std::filesystem::path old_exe = folder / OLD_EXE_NAME;

    if (std::error_code error = write_whole_file(new_exe, bytes)) return format_save_update_error(error);
    {
        // The new file must be as runnable as the one it replaces (on Linux
        // the executable bits; on Windows only the read-only flag exists).
        std::error_code error;
        const auto mode = std::filesystem::status(exe, error).permissions();
        if (!error) std::filesystem::permissions(new_exe, mode, std::filesystem::perm_options::replace, error);
        if (error) return format_save_update_error(error);
    }

    std::error_code ignored;
    std::filesystem::remove(old_exe, ignored);

    std::error_code error;
    env.rename(exe, old_exe, error);
    if (error) return format_replace_exe_error(error);
    env.rename(new_exe, exe, error);
    if (error) {
        std::error_code restore_error;
        env.rename(old_exe, exe, restore_error);
        return format_replace_exe_error(error);
    }

    std::vector<std::string> args;
    add_after_update_arg(args);
    // The new executable is in place either way; when it cannot be started
    // this program keeps running and says so, and the next start runs it.
    if (auto start_error = env.start_process(exe, args)) return format_start_error(*start_error);
    env.exit_process(0);
    return std::nullopt;
}

void update_install_thread(EventSender events, UpdateInfo info, const UpdateInstallEnv& env) {
    if (auto error = install_update(info, env)) events.send(UiEvent{UiEvent::Status{"Update failed: " + *error}});
}

bool start_update_install_thread(UpdateInfo info, EventSender events) {
    try {
        std::thread([info = std::move(info), events = std::move(events)]() mutable {
            update_install_thread(std::move(events), std::move(info), UpdateInstallEnv::real());
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace wombly
