// The self-update of the real program against a loopback HTTPS update site
// and a release key made for the test.
//
// On Linux the program has no update platform of its own: a signed Windows
// release is no offer, nothing is downloaded and the executable stays.
//
// Under Wine (scripts/test-windows.sh) the Windows program, with automatic
// updates on, installs a signed release of over 40 MB that the site sends
// slowly enough to take longer than the shared agent's whole-request limit,
// with its progress on the banner; the new executable starts with
// "--after-update" and, a minute after its window came up, removes the
// previous one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/update_signer.hpp"
#include "support/e2e_support.hpp"
#include "support/test_files.hpp"
#include "update/update.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint8_t BANNER_R = 0, BANNER_G = 79, BANNER_B = 110;

// The screen's rows that are mostly banner, as bytes.
std::string banner_rows(const ScreenPixels& screen) {
    std::string rows;
    for (int y = 0; y < screen.height; ++y) {
        if (screen.count(BANNER_R, BANNER_G, BANNER_B, 0, y, screen.width, y + 1) < 200) continue;
        const auto* row = screen.rgb.data() + static_cast<size_t>(y) * screen.width * 3;
        rows.append(reinterpret_cast<const char*>(row), static_cast<size_t>(screen.width) * 3);
    }
    return rows;
}

bool save_screen(const std::string& display, const std::string& name) {
    return take_screenshot(display, std::string(WOMBLY_BINARY_DIR) + "/" + name);
}

class EndToEndUpdate : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        std::filesystem::create_directories(home / "app");
        exe = home / "app" / "wombly-jabberloom";
        std::filesystem::copy_file(program_path(), exe);
    }

    HttpServer site{{.tls = &test_certs().server}};
    std::filesystem::path exe;
};

TEST_F(EndToEndUpdate, TheLinuxProgramSeesNoOfferForAWindowsReleaseAndStaysAsItWas) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    std::ofstream(settings_file()) << R"({"tabs": [], "load_recent_messages": false, "auto_update": true})";
    std::ofstream(home / "app" / "old.exe") << "the previous version";
    const std::string manifest = signed_manifest({.notes = "Faster emotes.", .download = fake_windows_program(MIN_UPDATE_BYTES)});
    site.route("GET", "/version.json", [&](const RecordedRequest&) { return HttpReply::json(manifest); });
    site.route("GET", "/wombly-0.2.0.exe", [](const RecordedRequest&) {
        return HttpReply::bytes(fake_windows_program(MIN_UPDATE_BYTES), "application/octet-stream");
    });
    const std::string original = read_file(exe);

    Child c = spawn({exe.string()}, program_env(x.display(),
                                                {"WOMBLY_UPDATE_URL=" + site.base_url(),
                                                 "WOMBLY_UPDATE_PUBLIC_KEY=" + update_signer().public_key_hex(),
                                                 "WOMBLY_TWITCH_CHAT_URL=wss://127.0.0.1:1",
                                                 "WOMBLY_TWITCH_CDN_URL=" + site.base_url(),
                                                 "WOMBLY_EMOJI_URL=" + site.base_url()},
                                                site.base_url()));
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(site.wait_for("/version.json", 1, PROGRAM_DEADLINE)) << c.output();
    // The window is drawn after the answer came; an offer would have shown
    // its banner with it.
    const auto drawn = wait_for_screen(x.display(), [](const ScreenPixels& s) { return s.count(0x0E, 0x0E, 0x0E) > 2000; });
    ASSERT_TRUE(drawn) << c.output();
    EXPECT_EQ(drawn->count(BANNER_R, BANNER_G, BANNER_B), 0u) << "an update banner on the screen";
    close_and_expect_clean_exit(c, x.display());

    EXPECT_EQ(site.count("/wombly-0.2.0.exe"), 0u);
    EXPECT_EQ(read_file(exe), original);
    EXPECT_EQ(read_file(home / "app" / "old.exe"), "the previous version");
    EXPECT_FALSE(std::filesystem::exists(home / "app" / "new.exe"));
}

TEST(WindowsEndToEnd, InstallsASlowSignedDownloadAndTheNewVersionRemovesTheOldOne) {
    const WineSetup wine = WineSetup::from_env();
    if (!wine.ready()) GTEST_SKIP() << "run by scripts/test-windows.sh";
    const fs::path settings = wine.fresh_settings_folder();
    ASSERT_FALSE(settings.empty()) << "no user profile in " << wine.prefix;
    Xvfb x;
    ASSERT_TRUE(x.running());

    std::ofstream(settings / "settings.json") << R"({"tabs": [], "load_recent_messages": false, "auto_update": true})";
    ScratchDir scratch{"wombly-wine-update-"};
    const fs::path exe = scratch.path / "wombly-jabberloom.exe";
    fs::copy_file(wine.exe, exe);
    const std::string original = read_file(exe);

    // The program itself, padded past 40 MB: the loader ignores bytes after
    // the last section, so the new version runs as the old one did.
    constexpr size_t DOWNLOAD_BYTES = 42'000'000;
    ASSERT_LT(original.size(), DOWNLOAD_BYTES);
    std::string download = original;
    download.resize(DOWNLOAD_BYTES, '\x5a');
    // Pieces of 64 KiB every 50 ms: about 1.3 MB/s, so over 32 s in all.
    constexpr size_t PIECE = 64 * 1024;
    constexpr auto PIECE_GAP = 50ms;
    const std::string manifest = signed_manifest({.notes = "Faster emotes.", .download = download});
    HttpServer site{{.tls = &test_certs().server}};
    site.route("GET", "/version.json", [&](const RecordedRequest&) { return HttpReply::json(manifest); });
    site.route("GET", "/wombly-0.2.0.exe", [&](const RecordedRequest&) {
        HttpReply reply = HttpReply::bytes(download, "application/octet-stream");
        reply.piece_size = PIECE;
        reply.delay_between = PIECE_GAP;
        return reply;
    });

    Child c = spawn({wine.wine, exe.string()},
                    wine.program_env(x.display(), with_web_services({"WOMBLY_UPDATE_URL=" + site.base_url(),
                                                                     "WOMBLY_UPDATE_PUBLIC_KEY=" +
                                                                         update_signer().public_key_hex(),
                                                                     "WOMBLY_TWITCH_CHAT_URL=wss://127.0.0.1:1",
                                                                     "WOMBLY_TWITCH_CDN_URL=" + site.base_url(),
                                                                     "WOMBLY_EMOJI_URL=" + site.base_url()},
                                                                    site.base_url())));
    ASSERT_GT(c.pid(), 0);
    // Wine readies its prefix before the program even starts: two steps' time.
    ASSERT_TRUE(site.wait_for("/wombly-0.2.0.exe", 1, 2 * PROGRAM_DEADLINE)) << c.output();
    const auto download_started = std::chrono::steady_clock::now();

    // The banner follows the download: its text changes while the bytes come.
    const auto first = wait_for_screen(x.display(), [](const ScreenPixels& s) { return !banner_rows(s).empty(); });
    ASSERT_TRUE(first) << "no banner while downloading\n" << c.output();
    EXPECT_TRUE(save_screen(x.display(), "update_progress_windows.png"));
    const std::string first_rows = banner_rows(*first);
    const auto later = wait_for_screen(x.display(), [&](const ScreenPixels& s) {
        const std::string rows = banner_rows(s);
        return !rows.empty() && rows != first_rows;
    });
    ASSERT_TRUE(later) << "the banner's progress did not move\n" << c.output();
    EXPECT_TRUE(save_screen(x.display(), "update_progress_windows_later.png"));

    // In place once the whole download is in, and the old process ends.
    const auto exit_code = c.wait_exit(PROGRAM_DEADLINE);
    ASSERT_TRUE(exit_code) << "the program did not end after the install\n" << c.output();
    EXPECT_EQ(*exit_code, 0);
    EXPECT_GT(std::chrono::steady_clock::now() - download_started, 30s);
    std::error_code ec;
    ASSERT_EQ(fs::file_size(exe, ec), download.size()) << c.output();
    EXPECT_TRUE(read_file(exe) == download);
    EXPECT_TRUE(read_file(scratch.path / "old.exe") == original);
    EXPECT_FALSE(fs::exists(scratch.path / "new.exe"));

    // The new version runs: it checks again, installs nothing in this run,
    // and keeps "old.exe" for the first minute of its window.
    ASSERT_TRUE(site.wait_for("/version.json", 2, PROGRAM_DEADLINE)) << "the new version did not start";
    const auto second_start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return !fs::exists(scratch.path / "old.exe"); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(OLD_EXE_KEEP_TIME) + PROGRAM_DEADLINE))
        << "the new version kept old.exe";
    EXPECT_GE(std::chrono::steady_clock::now() - second_start, OLD_EXE_KEEP_TIME - 5s);
    EXPECT_TRUE(save_screen(x.display(), "update_after_windows.png"));
    EXPECT_EQ(site.count("/wombly-0.2.0.exe"), 1u);

    // The new version's window closes as the old one's would.
    ASSERT_TRUE(wait_until([&] { return close_window(x.display(), "Wombly Jabberloom"); }));
    EXPECT_TRUE(wait_until([&] { return !close_window(x.display(), "Wombly Jabberloom"); }))
        << "the new version did not close";
}

}  // namespace
}  // namespace wombly::test
