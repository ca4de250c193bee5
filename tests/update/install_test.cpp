// The installer against a loopback HTTPS server, on the real file system: a
// temporary folder holds a copy of a real program as the running executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/update_signer.hpp"
#include "support/deadline.hpp"
#include "support/patient_http_agent.hpp"
#include "platform/platform.hpp"
#include "update/update.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

using test::read_file;

std::string payload(size_t size, const char* head = "MZ") {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    bytes.replace(0, 2, head, 2);
    return bytes;
}

std::string hash_of(const std::string& bytes) { return sha256_hex(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

// The manifest of a download that passes every check but its shape.
UpdateInfo release_of(const std::string& file, const std::string& body) {
    return UpdateInfo{"0.2.0", hash_of(body), file, "", test::update_signer().sign_base64(body)};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

struct Started {
    std::filesystem::path program;
    std::vector<std::string> args;
};

class Installer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::prepare_web_tests();
    }

    void SetUp() override {
        exe = dir / "wombly.exe";
        std::filesystem::copy_file(UPDATE_PROBE, exe);
        original = read_file(exe);
        ASSERT_FALSE(original.empty());
        original_mode = std::filesystem::status(exe).permissions();

        env = UpdateInstallEnv::real();
        env.site_url = server.base_url();
        env.public_key_hex = test::update_signer().public_key_hex();
        env.current_exe = [this] { return std::variant<std::filesystem::path, std::string>(exe); };
        env.start_process = [this](const std::filesystem::path& program, const std::vector<std::string>& args) {
            started.push_back({program, args});
            return std::optional<std::string>();
        };
        env.exit_process = [this](int code) { exits.push_back(code); };
    }
    void serve(const std::string& file, const std::string& body) {
        server.route("GET", "/" + file, [body](const test::RecordedRequest&) {
            return HttpReply::bytes(body, "application/octet-stream");
        });
    }

    // The running executable untouched and nothing started.
    void expect_nothing_changed() {
        EXPECT_EQ(read_file(exe), original);
        EXPECT_FALSE(std::filesystem::exists(dir / OLD_EXE_NAME));
        EXPECT_TRUE(started.empty());
        EXPECT_TRUE(exits.empty());
    }

    HttpServer server{{.tls = &test::test_certs().server}};
    test::ScratchDir scratch{"wombly-update-"};
    const std::filesystem::path dir = scratch.path;
    std::filesystem::path exe;
    std::string original;
    std::filesystem::perms original_mode{};
    UpdateInstallEnv env;
    std::vector<Started> started;
    std::vector<int> exits;
};

TEST_F(Installer, ReplacesTheExecutableRestartsItAndEnds) {
    const std::string body = payload(MIN_UPDATE_BYTES);  // exactly the smallest size allowed
    serve("wombly-0.2.0.exe", body);
    std::string upper = hash_of(body);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const UpdateInfo info{"0.2.0", "  " + upper + "\n", "wombly-0.2.0.exe", "", test::update_signer().sign_base64(body)};

    EXPECT_EQ(install_update(info, env), std::nullopt);

    EXPECT_EQ(read_file(exe), body);
    EXPECT_EQ(read_file(dir / OLD_EXE_NAME), original);
    EXPECT_FALSE(std::filesystem::exists(dir / NEW_EXE_NAME));
    EXPECT_EQ(std::filesystem::status(exe).permissions(), original_mode);
    EXPECT_NE(std::filesystem::status(exe).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, exe);
    EXPECT_EQ(started[0].args, std::vector<std::string>{"--after-update"});
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_EQ(server.count("/wombly-0.2.0.exe"), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), std::optional<std::string>("WomblyJabberloom/0.1.1"));
}

TEST_F(Installer, ADownloadThatFailsItsChecksChangesNothing) {
    const std::string exact = payload(MIN_UPDATE_BYTES);
    const struct {
        std::string body;
        std::string hash;  // empty: the body's own
        std::string error;
    } cases[] = {
        {payload(MIN_UPDATE_BYTES - 1), "", "download is not a valid exe, nothing was changed"},
        {payload(MIN_UPDATE_BYTES, "ZM"), "", "download is not a valid exe, nothing was changed"},
        {exact, hash_of(exact).substr(1) + "0", "download check failed (hash mismatch), nothing was changed"},
        {exact, hash_of(exact) + "0", "download check failed (hash mismatch), nothing was changed"},
        {exact, "", ""},  // filled below: a 404
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "case-" + std::to_string(++n) + ".exe";
        if (!c.error.empty()) serve(file, c.body);
        UpdateInfo info = release_of(file, c.body);
        if (!c.hash.empty()) info.sha256 = c.hash;
        EXPECT_EQ(install_update(info, env), c.error.empty() ? "HTTP 404" : c.error) << file;
        expect_nothing_changed();
        EXPECT_FALSE(std::filesystem::exists(dir / NEW_EXE_NAME));
    }
}

// Only the project's release key vouches for a download: the site that
// serves it, and the hash beside it in the same manifest, do not.
TEST_F(Installer, ADownloadWithoutTheReleaseSignatureChangesNothing) {
    const std::string body = payload(MIN_UPDATE_BYTES);
    const std::string good = test::update_signer().sign_base64(body);
    std::string flipped = *base64_decode(good);
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    // 64 bytes end in one byte and "==": the last digit's low four bits
    // must be zero, and a reader that ignored them would take a second
    // spelling of the same signature.
    constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string stray_bits = good;
    stray_bits[85] = DIGITS[DIGITS.find(good[85]) | 1];
    const std::string bad_signature = "download check failed (bad signature), nothing was changed";
    const std::string bad_key = "download check failed (bad update key), nothing was changed";
    const std::string own_key = test::update_signer().public_key_hex();
    const struct {
        const char* name;
        std::string signature;
        std::string key;
        std::string error;
    } cases[] = {
        {"a changed signature", test::base64_of(flipped), own_key, bad_signature},
        {"a signature of other bytes", test::update_signer().sign_base64(body + "x"), own_key, bad_signature},
        {"a signature of the bytes' start", test::update_signer().sign_base64(body.substr(0, body.size() - 1)), own_key,
         bad_signature},
        {"cut short", good.substr(0, good.size() - 4), own_key, bad_signature},
        {"one byte short", test::base64_of(flipped.substr(0, 63)), own_key, bad_signature},
        {"not Base64", "!" + good.substr(1), own_key, bad_signature},
        {"Base64 without padding", good.substr(0, good.size() - 2), own_key, bad_signature},
        {"stray padding bits", stray_bits, own_key, bad_signature},
        {"missing", "", own_key, bad_signature},
        {"by another key", test::other_update_signer().sign_base64(body), own_key, bad_signature},
        {"a key override that is no key", good, "not a key", bad_key},
        {"a key override one digit short", good, own_key.substr(1), bad_key},
        {"an empty key", good, "", bad_key},
    };
    serve("w.exe", body);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.public_key_hex = c.key;
        UpdateInfo info = release_of("w.exe", body);
        info.signature = c.signature;
        EXPECT_EQ(install_update(info, env), c.error);
        expect_nothing_changed();
        EXPECT_FALSE(std::filesystem::exists(dir / NEW_EXE_NAME));
    }
    // The same download with its signature, blanks around it as in a
    // hand-edited manifest, goes in.
    env.public_key_hex = own_key;
    UpdateInfo info = release_of("w.exe", body);
    info.signature = " " + good + "\n";
    EXPECT_EQ(install_update(info, env), std::nullopt);
    EXPECT_EQ(read_file(exe), body);
}

TEST_F(Installer, BadFileNamesAreRefusedBeforeAnyDownload) {
    for (const char* name : {"../wombly.exe", "sub/wombly.exe", "sub\\wombly.exe", "..", "w..exe"}) {
        EXPECT_EQ(install_update(UpdateInfo{"0.2.0", "ab", name, ""}, env), "bad file name in version.json") << name;
    }
    EXPECT_TRUE(server.requests().empty());
    expect_nothing_changed();
}

TEST_F(Installer, ABodyOverTheLimitIsRefusedWhileItIsRead) {
    // Chunked, so no length announces the size: the limit must stop the read.
    server.route("GET", "/huge.exe", [](const test::RecordedRequest&) {
        HttpReply reply = HttpReply::bytes(payload(32u * 1024 * 1024 + 1), "application/octet-stream");
        reply.chunked = true;
        reply.piece_size = 1 << 20;
        return reply;
    });
    // Over thirty megabytes through loopback TLS: on a busy machine that takes
    // longer than the shared agent gives a request, so it has the tests' deadline.
    env.download = [](std::string_view url) { return http_get_bytes(test::patient_http_agent(), url); };
    EXPECT_EQ(install_update(UpdateInfo{"0.2.0", std::string(64, 'a'), "huge.exe", ""}, env),
              "response body larger than 33554432 bytes");
    expect_nothing_changed();
}

TEST_F(Installer, AFailedSecondRenamePutsTheExecutableBack) {
    const std::string body = payload(MIN_UPDATE_BYTES + 10);
    serve("w.exe", body);
    const auto real_rename = env.rename;
    env.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
        if (from.filename() == NEW_EXE_NAME) {
            error = std::make_error_code(std::errc::permission_denied);
            return;
        }
        real_rename(from, to, error);
    };
    EXPECT_EQ(install_update(release_of("w.exe", body), env),
              "could not replace the exe: Permission denied");
    expect_nothing_changed();
    EXPECT_EQ(read_file(dir / NEW_EXE_NAME), body);  // left for the next install to overwrite
}

TEST_F(Installer, AFileThatCannotBeSavedChangesNothing) {
    const std::string body = payload(MIN_UPDATE_BYTES);
    serve("w.exe", body);
    std::filesystem::create_directory(dir / NEW_EXE_NAME);  // "new.exe" cannot be written as a file
    const auto error = install_update(release_of("w.exe", body), env);
#ifdef _WIN32
    EXPECT_EQ(error, "could not save the update: Permission denied");  // how Windows refuses a folder
#else
    EXPECT_EQ(error, "could not save the update: Is a directory");
#endif
    expect_nothing_changed();
}

TEST_F(Installer, ANewVersionThatCannotStartIsReportedAndThisProgramGoesOn) {
    // The real start: a file beginning with "MZ" that is no program.
    const std::string body = payload(MIN_UPDATE_BYTES);
    serve("w.exe", body);
    env.start_process = UpdateInstallEnv::real().start_process;
    auto [tx, rx] = make_channel<UiEvent>();
    update_install_thread(tx, release_of("w.exe", body), env);
    UiEvent event;
    ASSERT_EQ(rx.try_recv(event), RecvStatus::Item);
    auto* status = std::get_if<UiEvent::Status>(&event.value);
    ASSERT_TRUE(status);
#ifdef _WIN32
    // Worded by the system, and Wine words it differently from Windows.
    EXPECT_THAT(status->text, testing::StartsWith("Update failed: could not start the new version: "));
#else
    EXPECT_EQ(status->text, "Update failed: could not start the new version: Exec format error");
#endif
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(read_file(exe), body);  // in place for the next start
    EXPECT_EQ(read_file(dir / OLD_EXE_NAME), original);
}

TEST_F(Installer, TheRestartRunsTheProgramWithExactlyItsArguments) {
    const std::vector<std::string> args{"--after-update", "two words", "quote\"d", "back\\slash\\"};
    EXPECT_EQ(platform::start_process(exe, args), std::nullopt);
    const auto done = dir / "started.txt";
    test::eventually([&] { return std::filesystem::exists(done); });
    std::vector<std::string> want{exe.string()};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(lines_of(read_file(done)), want);

#ifdef _WIN32
    EXPECT_NE(platform::start_process(dir / "missing.exe", {}).value_or(""), "");  // worded by the system
#else
    EXPECT_EQ(platform::start_process(dir / "missing.exe", {}), "No such file or directory");
#endif
}

TEST_F(Installer, TheThreadReportsEachFailureOnceAsAStatus) {
    auto [tx, rx] = make_channel<UiEvent>();
    update_install_thread(tx, UpdateInfo{"0.2.0", "ab", "a/b.exe", ""}, env);
    update_install_thread(tx, UpdateInfo{"0.2.0", "ab", "nothing-here.exe", ""}, env);
    std::vector<std::string> texts;
    UiEvent event;
    while (rx.try_recv(event) == RecvStatus::Item) texts.push_back(std::get<UiEvent::Status>(event.value).text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Update failed: bad file name in version.json", "Update failed: HTTP 404"}));
}

}  // namespace
}  // namespace wombly
