// Removing the executable an update replaced, once the version it started
// has shown that it runs.
#include "update/update.hpp"

namespace wombly {

namespace {

constexpr int OLD_EXE_REMOVE_TRIES = 20;
constexpr std::chrono::milliseconds OLD_EXE_RETRY_WAIT{250};

}  // namespace

OldExeCleanupEnv OldExeCleanupEnv::real() {
    OldExeCleanupEnv env;
    env.current_exe = [] { return current_exe_path(); };
    env.remove = [](const std::filesystem::path& file, std::error_code& error) {
        return std::filesystem::remove(file, error);
    };
    env.exists = [](const std::filesystem::path& file) {
        std::error_code error;
        return std::filesystem::exists(file, error);
    };
    env.sleep = [](std::chrono::milliseconds wait) { return wait_unless_stopped(current_worker_stop_token(), wait); };
    return env;
}

bool old_executable_left() {
    // A build that never replaces itself made no "old.exe": one beside it is
    // not its own.
    if (UPDATE_PLATFORM.empty()) return false;
    auto exe = current_exe_path();
    auto* path = std::get_if<std::filesystem::path>(&exe);
    std::error_code error;
    return path && std::filesystem::exists(path->parent_path() / OLD_EXE_NAME, error);
}

void remove_old_executable(const OldExeCleanupEnv& env) {
    auto exe = env.current_exe();
    auto* path = std::get_if<std::filesystem::path>(&exe);
    if (!path) return;
    const std::filesystem::path old_exe = path->parent_path() / OLD_EXE_NAME;
    for (int attempt = 0; attempt < OLD_EXE_REMOVE_TRIES; ++attempt) {
        if (!env.exists(old_exe)) return;
        std::error_code error;
        if (env.remove(old_exe, error) && !error) return;
        if (!env.sleep(OLD_EXE_RETRY_WAIT)) return;
    }
}

StartResult start_old_exe_cleanup(WorkerThreads& threads) {
    return threads.start([](std::stop_token) { remove_old_executable(OldExeCleanupEnv::real()); });
}

}  // namespace wombly
