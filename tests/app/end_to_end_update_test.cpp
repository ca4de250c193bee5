// The real program, copied into a temporary folder, under Xvfb against a
// loopback HTTPS update site and a release key made for the test: it removes
// the "old.exe" an earlier update left, shows the update banner, and with
// automatic updates on installs the signed download in its own place. The download starts with "MZ", which Linux
// cannot run, so the restart fails: the program says so and keeps running.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/update_signer.hpp"
#include "support/e2e_support.hpp"
#include "update/update.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

// Pixels of the screenshot in exactly this colour.
size_t pixels_of_colour(const std::string& png_file, uint8_t r, uint8_t g, uint8_t b) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png_file.c_str())) return 0;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return 0;
    size_t count = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        if (rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b) ++count;
    return count;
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

    void write_settings(bool auto_update) {
        std::ofstream(settings_file()) << R"({"tabs": [], "load_recent_messages": false, "auto_update": )"
                                       << (auto_update ? "true" : "false") << "}";
    }
    Child start_program(const Xvfb& x) {
        return spawn({exe.string()}, program_env(x.display(),
                                                 {"WOMBLY_UPDATE_URL=" + site.base_url(),
                                                  "WOMBLY_UPDATE_PUBLIC_KEY=" + update_signer().public_key_hex(),
                                                  "WOMBLY_TWITCH_CHAT_URL=wss://127.0.0.1:1",
                                                  "WOMBLY_TWITCH_CDN_URL=" + site.base_url(),
                                                  "WOMBLY_EMOJI_URL=" + site.base_url()},
                                                 site.base_url()));
    }

    HttpServer site{{.tls = &test_certs().server}};
    std::filesystem::path exe;
};

TEST_F(EndToEndUpdate, ShowsTheBannerAndRemovesTheOldExecutable) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    write_settings(false);
    std::ofstream(home / "app" / "old.exe") << "the previous version";
    site.route("GET", "/version.json", [](const RecordedRequest&) {
        return HttpReply::json(R"({"version": "0.2.0", "sha256": "ab", "file": "wombly-0.2.0.exe",)"
                               R"( "notes": "Faster emotes and a new picker."})");
    });
    Child c = start_program(x);
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(site.wait_for("/version.json", 1, PROGRAM_DEADLINE)) << c.output();
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(home / "app" / "old.exe"); }));

    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/update_banner.png";
    EXPECT_TRUE(wait_until([&] { return take_screenshot(x.display(), shot) && pixels_of_colour(shot, 0, 79, 110) > 2000; }))
        << "no banner on the screen";
    EXPECT_EQ(site.count("/wombly-0.2.0.exe"), 0u);  // nothing is downloaded without a click
    close_and_expect_clean_exit(c, x.display());
}

TEST_F(EndToEndUpdate, InstallsAtStartAndKeepsRunningWhenTheNewVersionCannotStart) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    write_settings(true);
    std::string download(MIN_UPDATE_BYTES + 4096, 'w');
    download[0] = 'M';
    download[1] = 'Z';
    const std::string hash = sha256_hex(std::vector<uint8_t>(download.begin(), download.end()));
    const std::string signature = update_signer().sign_base64(download);
    site.route("GET", "/version.json", [hash, signature](const RecordedRequest&) {
        return HttpReply::json(R"({"version": "0.2.0", "sha256": ")" + hash + R"(", "file": "wombly-0.2.0.exe",)"
                               R"( "signature": ")" + signature + R"("})");
    });
    site.route("GET", "/wombly-0.2.0.exe", [download](const RecordedRequest&) {
        return HttpReply::bytes(download, "application/octet-stream");
    });
    const std::string original = read_file(exe);

    Child c = start_program(x);
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(site.wait_for("/wombly-0.2.0.exe", 1, PROGRAM_DEADLINE)) << c.output();
    // The copy of a sanitizer build is large: its size tells first whether reading it is worth it.
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        return std::filesystem::file_size(exe, ec) == download.size() && read_file(exe) == download;
    })) << c.output();
    EXPECT_EQ(read_file(home / "app" / "old.exe"), original);
    EXPECT_FALSE(std::filesystem::exists(home / "app" / "new.exe"));

    // The failed start is reported as a status (see the installer's tests; the
    // toast waits for the next frame) and the window still answers.
    close_and_expect_clean_exit(c, x.display());
    EXPECT_TRUE(std::filesystem::exists(settings_file()));
}

}  // namespace
}  // namespace wombly::test
