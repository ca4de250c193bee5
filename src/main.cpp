// The program's entry: settings, window options, then the window host runs
// the App until the window closes.
#include <openssl/ssl.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/window_icon.hpp"
#include "host/gl_upload.hpp"
#include "host/host.hpp"
#include "images/loader.hpp"
#include "net/tls.hpp"
#include "settings.hpp"
#include "update/update.hpp"

namespace {

// Positions at or below this are the system's "no place" marker.
constexpr float NO_POSITION = -10000.0f;

wombly::host::WindowOptions window_options(const wombly::Settings& settings) {
    wombly::host::WindowOptions options;
    options.title = wombly::APP_TITLE;
    if (settings.window_size) {
        options.width = settings.window_size->first;
        options.height = settings.window_size->second;
    }
    options.min_width = 260.0f;
    options.min_height = 200.0f;
    if (settings.window_pos && settings.window_pos->first > NO_POSITION && settings.window_pos->second > NO_POSITION)
        options.position = settings.window_pos;
    options.icon = wombly::host::decode_icon_png(wombly::WINDOW_ICON_PNG, wombly::WINDOW_ICON_PNG_SIZE);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Software GL takes a large block of memory for each frame and gives it
    // back after; glibc would hand the top of the heap back to the system
    // each time and fault every page in again the next frame, which cost
    // more than drawing. Freed memory stays for the next frame instead.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
#endif
#if !defined(_WIN32)
    // Mesa's software rasterizer starts a thread per core. A chat window's
    // frames are small, mostly one split's worth of pixels, and waking a
    // thread per core for each cost more than the drawing they shared; two
    // still draw a whole large window well within a frame. Set before any
    // other thread runs (setenv is unsafe beside getenv); a value the user
    // set stays. Drivers for graphics hardware do not read it.
    setenv("LP_NUM_THREADS", "2", 0);
#endif
    // The TLS library's defaults for every connection of the process, with
    // the trust store loading while the window is made.
    OPENSSL_init_ssl(0, nullptr);
    std::jthread trust_store_loader = wombly::build_tls_config_in_background();

    const std::filesystem::path folder = wombly::config_dir();
    wombly::SettingsLoad load = wombly::load_settings_file(folder);
    const wombly::host::WindowOptions options = window_options(load.settings);

    wombly::GlTextureUploader uploader;
    auto create_app = [&](wombly::GuiPtr gui) -> std::unique_ptr<wombly::host::HostedApp> {
        wombly::AppOptions app_options;
        app_options.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
        app_options.config_dir = folder;
        app_options.image_dir = wombly::image_cache_dir();
        app_options.keep_rejected_settings = load.rejected;
        app_options.settings_restored = load.restored_from_backup;
        app_options.settings_unreadable = load.unreadable;
        app_options.old_exe_left = wombly::old_executable_left();
        app_options.uploader = &uploader;
        return wombly::make_hosted_app(wombly::App::create(std::move(gui), std::move(load.settings),
                                                           std::move(app_options)));
    };
    // The App joins its own threads when it goes, before run_native
    // returns. What may still run then is never joined on purpose (a name
    // lookup the system cannot break off, the reaper of a started program,
    // the row freer), and tearing down static objects under it is unsafe, so
    // the process ends here without that, once the trust store's loader is
    // done (it takes tens of milliseconds and cannot be broken off).
    const auto error = wombly::host::run_native(options, create_app);
    if (trust_store_loader.joinable()) trust_store_loader.join();
    std::fflush(nullptr);
    if (error) {
        std::fprintf(stderr, "Error: %s\n", error->c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::_Exit(0);
}
