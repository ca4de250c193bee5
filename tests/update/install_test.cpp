// The installer against a loopback HTTPS server, on the real file system: a
// temporary folder holds a copy of a real program as the running executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/update_signer.hpp"
#include "platform/platform.hpp"
#include "support/deadline.hpp"
#include "support/test_files.hpp"
#include "update/update.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

using test::fake_windows_program;
using test::read_file;

// The platform named in the trust settings and in every record these tests sign.
const std::string PLATFORM = "windows-x64";

// The record's signature as the release steps make it.
std::string signature_of(const UpdateInfo& info) {
    // Signs the four fields the installer checks (platform, version, size, hash), so a test that
    // changes one of them can sign again.
    return test::update_signer().sign_release(info.platform, info.version, info.size, info.sha256);
}

// The signed record of a download, version 0.2.0 for this platform.
UpdateInfo release_of(const std::string& file, const std::string& body) {
    // Fields in order: version, hash, file, notes, signature, platform, size; the signature is
    // filled in afterwards because it covers the other fields.
    UpdateInfo info{"0.2.0", test::sha256_of(body), file, "", "", PLATFORM, body.size()};
    info.signature = signature_of(info);
    return info;
}

// Splits at each '\n' and drops any text after the last one: "a\nb\n" gives {"a", "b"}, "a\nb"
// gives {"a"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// A set, so folder contents compare without regard to listing order.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The installer's failure; nothing when it put the new version in place.
std::optional<std::string> error_of(const std::variant<std::filesystem::path, std::string>& installed) {
    if (auto* error = std::get_if<std::string>(&installed)) return *error;
    return std::nullopt;
}

class Installer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::prepare_web_tests();
    }

    void SetUp() override {
        exe = dir / "wombly.exe";
        // A copy of a real program, so the restart tests can run it; they read back the
        // started.txt it writes.
        std::filesystem::copy_file(UPDATE_PROBE, exe);
        original = read_file(exe);
        ASSERT_FALSE(original.empty());
        // Kept so the replace test can check that the new file gets the same permissions.
        original_mode = std::filesystem::status(exe).permissions();

        env = UpdateInstallEnv::real();
        env.site_url = server.base_url();
        env.trust = ReleaseTrust{test::update_signer().public_key_hex(), PLATFORM, std::string(APP_VERSION)};
        // Points the installer at the scratch copy instead of the test binary.
        env.current_exe = [this] { return std::variant<std::filesystem::path, std::string>(exe); };
    }
    void serve(const std::string& file, const std::string& body) {
        // body is captured by value because the route outlives this call.
        server.route("GET", "/" + file, [body](const test::RecordedRequest&) {
            return HttpReply::bytes(body, "application/octet-stream");
        });
    }
    // The running executable is this download's bytes.
    void run_as(const std::string& body) {
        // Also updates `original`, so expect_nothing_changed compares with these bytes.
        std::ofstream(exe, std::ios::binary | std::ios::trunc) << body;
        original = body;
    }

    // The running executable untouched, and nothing beside it.
    void expect_nothing_changed() {
        EXPECT_EQ(read_file(exe), original);
        // Only the executable may be present: no left-over download or renamed old file.
        EXPECT_EQ(names_in(dir), std::set<std::string>{"wombly.exe"});
    }

    HttpServer server{{.tls = &test::test_certs().server}};
    // Declared before `dir`, which is initialised from it; members are built in declaration order.
    test::ScratchDir scratch{"wombly-update-"};
    const std::filesystem::path dir = scratch.path;
    std::filesystem::path exe;
    std::string original;
    std::filesystem::perms original_mode{};
    UpdateInstallEnv env;
};

TEST_F(Installer, ReplacesTheExecutable) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES);  // exactly the smallest size allowed
    serve("wombly-0.2.0.exe", body);
    // The record holds the hash in lower case; the manifest may spell it
    // otherwise, with blanks around it.
    UpdateInfo info = release_of("wombly-0.2.0.exe", body);
    // The record was signed over the lowercase hash; upper case and the blanks added next must be
    // normalised before the hash is compared and the signature checked.
    for (char& c : info.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    info.sha256 = "  " + info.sha256 + "\n";
    std::vector<uint64_t> progress;

    const auto installed = install_update(info, env, [&](uint64_t received) { progress.push_back(received); });
    ASSERT_EQ(error_of(installed), std::nullopt);
    EXPECT_EQ(std::get<std::filesystem::path>(installed), exe);

    EXPECT_EQ(read_file(exe), body);
    // The previous executable is kept under OLD_EXE_NAME rather than deleted.
    EXPECT_EQ(read_file(dir / OLD_EXE_NAME), original);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"wombly.exe", OLD_EXE_NAME}));
    EXPECT_EQ(std::filesystem::status(exe).permissions(), original_mode);
    EXPECT_NE(std::filesystem::status(exe).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    ASSERT_EQ(server.count("/wombly-0.2.0.exe"), 1u);
    // The download is the only request, so it is index 0.
    EXPECT_EQ(server.requests()[0].header("User-Agent"), std::optional<std::string>(HTTP_USER_AGENT));
    ASSERT_FALSE(progress.empty());
    // Progress reports only grow and the last one is the full size.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), body.size());
}

// Every refusal leaves the folder as it was, and a record that cannot be
// trusted is refused before anything is downloaded.
TEST_F(Installer, ARefusedReleaseChangesNothing) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES + 10);
    const std::string bad_signature = "release check failed (bad signature), nothing was changed";
    // Each case alters the signed record and/or the bytes served; `downloads` says whether the
    // refusal may come only after the download.
    const struct {
        const char* name;
        std::function<void(UpdateInfo&, std::string& served)> change;
        std::string error;
        bool downloads;
    } cases[] = {
        {"unsigned", [](UpdateInfo& i, std::string&) { i.signature.clear(); }, bad_signature, false},
        {"signed by another key",
         [](UpdateInfo& i, std::string&) {
             i.signature = test::other_update_signer().sign_release(i.platform, i.version, i.size, i.sha256);
         },
         bad_signature, false},
        {"the executable signed instead of the record",
         [](UpdateInfo& i, std::string& served) { i.signature = test::update_signer().sign_base64(served); },
         bad_signature, false},
        {"a version the record does not hold", [](UpdateInfo& i, std::string&) { i.version = "999"; }, bad_signature,
         false},
        {"a size the record does not hold", [](UpdateInfo& i, std::string&) { i.size += 1; }, bad_signature, false},
        {"another platform",
         [](UpdateInfo& i, std::string&) {
             i.platform = "linux-x64";
             i.signature = signature_of(i);
         },
         "release is for another platform (linux-x64), nothing was changed", false},
        {"the running version",
         [](UpdateInfo& i, std::string&) {
             i.version = std::string(APP_VERSION);
             i.signature = signature_of(i);
         },
         "release " + std::string(APP_VERSION) + " is not newer than " + std::string(APP_VERSION) +
             ", nothing was changed",
         false},
        {"an older version",
         [](UpdateInfo& i, std::string&) {
             i.version = "v0.1.0.9";
             i.signature = signature_of(i);
         },
         "release v0.1.0.9 is not newer than " + std::string(APP_VERSION) + ", nothing was changed", false},
        {"a size over the bound",
         [](UpdateInfo& i, std::string&) {
             // The expected message shows MAX_UPDATE_BYTES + 1 = 268435457.
             i.size = MAX_UPDATE_BYTES + 1;
             i.signature = signature_of(i);
         },
         "release size of 268435457 bytes is not that of the program, nothing was changed", false},
        {"a size too small for the program",
         [](UpdateInfo& i, std::string&) {
             // The expected message shows MIN_UPDATE_BYTES - 1 = 1048575.
             i.size = MIN_UPDATE_BYTES - 1;
             i.signature = signature_of(i);
         },
         "release size of 1048575 bytes is not that of the program, nothing was changed", false},
        {"a download shorter than the record",
         [](UpdateInfo& i, std::string& served) {
             // Hash and signature are remade for the shorter body, but the record keeps the full
             // size, so only the size check can catch it.
             served.pop_back();
             i.sha256 = test::sha256_of(served);
             i.signature = signature_of(i);
         },
         "download check failed (size mismatch), nothing was changed", true},
        {"a download longer than the record", [](UpdateInfo&, std::string& served) { served += "x"; },
         "response body larger than 1048586 bytes", true},
        {"a hash other than the download's",
         [](UpdateInfo&, std::string& served) { served[500] = static_cast<char>(served[500] ^ 1); },
         "download check failed (hash mismatch), nothing was changed", true},
        {"a DOS program",
         [](UpdateInfo& i, std::string& served) {
             served[0x80] = 'N';  // no PE header where the DOS header points
             i.sha256 = test::sha256_of(served);
             i.signature = signature_of(i);
         },
         "download is not a valid exe, nothing was changed", true},
        {"the running executable's own bytes", [this](UpdateInfo&, std::string& served) { run_as(served); },
         "the release is the running version, nothing was changed", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file name per case, so server.count sees only that case's requests.
        const std::string file = "case-" + std::to_string(++n) + ".exe";
        std::string served = body;
        UpdateInfo info = release_of(file, served);
        // Applied after signing, so signature cases alter an already signed record.
        c.change(info, served);
        serve(file, served);
        EXPECT_EQ(error_of(install_update(info, env)), c.error);
        EXPECT_EQ(server.count("/" + file), c.downloads ? 1u : 0u);
        expect_nothing_changed();
    }
    // One that passes, beside them (not the bytes that now run).
    const std::string good = fake_windows_program(MIN_UPDATE_BYTES + 10, 1);
    // These bytes come from another seed, so they differ from the running executable the last case
    // left behind.
    serve("good.exe", good);
    EXPECT_EQ(error_of(install_update(release_of("good.exe", good), env)), std::nullopt);
    EXPECT_EQ(read_file(exe), good);
}

TEST_F(Installer, ASignatureThatIsNotTheReleaseKeysChangesNothing) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES);
    const UpdateInfo signed_release = release_of("w.exe", body);
    const std::string good = signed_release.signature;
    // The raw 64-byte signature with one bit flipped in byte 10.
    std::string flipped = *base64_decode(good);
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    // 64 bytes end in one byte and "==": the last digit's low four bits
    // must be zero, and a reader that ignored them would take a second
    // spelling of the same signature.
    constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string stray_bits = good;
    // 63 bytes make 84 digits and the last byte makes two more plus "==", so index 85 holds 2 data
    // bits and 4 that must be zero; OR 1 sets the lowest of them.
    stray_bits[85] = DIGITS[DIGITS.find(good[85]) | 1];
    const std::string bad_signature = "release check failed (bad signature), nothing was changed";
    const std::string bad_key = "release check failed (bad update key), nothing was changed";
    const std::string own_key = test::update_signer().public_key_hex();
    // The text the signature is made over, used to sign slightly longer and shorter texts.
    const std::string record = release_record_text(signed_release);
    const struct {
        const char* name;
        std::string signature;
        std::string key;
        std::string error;
    } cases[] = {
        {"a changed signature", test::base64_of(flipped), own_key, bad_signature},
        {"a signature of more", test::update_signer().sign_base64(record + "x"), own_key, bad_signature},
        {"a signature of the record's start", test::update_signer().sign_base64(record.substr(0, record.size() - 1)),
         own_key, bad_signature},
        {"cut short", good.substr(0, good.size() - 4), own_key, bad_signature},
        {"one byte short", test::base64_of(flipped.substr(0, 63)), own_key, bad_signature},
        {"not Base64", "!" + good.substr(1), own_key, bad_signature},
        {"Base64 without padding", good.substr(0, good.size() - 2), own_key, bad_signature},
        {"stray padding bits", stray_bits, own_key, bad_signature},
        {"a key override that is no key", good, "not a key", bad_key},
        {"a key override one digit short", good, own_key.substr(1), bad_key},
        {"an empty key", good, "", bad_key},
    };
    // Served so that any case that wrongly got past the signature check would show up as a
    // download.
    serve("w.exe", body);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.trust.public_key_hex = c.key;
        UpdateInfo info = signed_release;
        info.signature = c.signature;
        EXPECT_EQ(error_of(install_update(info, env)), c.error);
        expect_nothing_changed();
    }
    // No case reached the download.
    EXPECT_EQ(server.count("/w.exe"), 0u);
    // The same record with its signature, blanks around it as in a
    // hand-edited manifest, goes in.
    env.trust.public_key_hex = own_key;
    UpdateInfo info = signed_release;
    // Blanks around the signature are trimmed before it is decoded.
    info.signature = " " + good + "\n";
    EXPECT_EQ(error_of(install_update(info, env)), std::nullopt);
    EXPECT_EQ(read_file(exe), body);
}

// A build with no platform of its own for updates (Linux) never replaces
// its executable, whatever the record says.
TEST_F(Installer, ABuildWithoutAnUpdatePlatformInstallsNothing) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES);
    serve("w.exe", body);
    env.trust.platform = "";
    EXPECT_EQ(error_of(install_update(release_of("w.exe", body), env)), "this build does not update itself, nothing was changed");
    EXPECT_EQ(server.count("/w.exe"), 0u);
    expect_nothing_changed();
    // The real trust uses the build's platform, which is empty on every build but Windows.
    EXPECT_EQ(ReleaseTrust::real().platform, UPDATE_PLATFORM);
#ifdef _WIN32
    EXPECT_EQ(UPDATE_PLATFORM, "windows-x64");
#else
    EXPECT_EQ(UPDATE_PLATFORM, "");
#endif
}

TEST_F(Installer, BadFileNamesAreRefusedBeforeAnyDownload) {
    // Separators of both kinds, a parent folder, ".." alone, and ".." inside a name are all
    // refused.
    for (const char* name : {"../wombly.exe", "sub/wombly.exe", "sub\\wombly.exe", "..", "w..exe"}) {
        EXPECT_EQ(error_of(install_update(release_of(name, fake_windows_program(MIN_UPDATE_BYTES)), env)),
                  "bad file name in version.json")
            << name;
    }
    // Refused before any request at all.
    EXPECT_TRUE(server.requests().empty());
    expect_nothing_changed();
}

// The installer's own agent takes a record's size past the shared agent's
// body limit, and stops reading at the record's size however the body is
// delimited.
TEST_F(Installer, TheDownloadLimitIsTheRecordsSize) {
    // 32 MiB + 1 = 33554433 bytes, the size named in the error below.
    const std::string body = fake_windows_program(32u * 1024 * 1024 + 1);
    bool chunked = false;
    size_t extra = 0;
    server.route("GET", "/big.exe", [&](const test::RecordedRequest&) {
        // Sends `extra` bytes beyond the record's size.
        HttpReply reply = HttpReply::bytes(body + std::string(extra, 'x'), "application/octet-stream");
        reply.chunked = chunked;
        // Sent in 1 MiB pieces, so the limit is met mid-stream.
        reply.piece_size = 1 << 20;
        return reply;
    });
    const UpdateInfo info = release_of("big.exe", body);
    // One byte over the record's size.
    extra = 1;
    // Both a length-delimited and a chunked body must stop at the record's size.
    for (bool c : {false, true}) {
        chunked = c;
        uint64_t most = 0;
        EXPECT_EQ(error_of(install_update(info, env, [&](uint64_t received) { most = std::max(most, received); })),
                  "response body larger than 33554433 bytes");
        // Progress never reports more than the record's size.
        EXPECT_LE(most, info.size);
        expect_nothing_changed();
    }
    extra = 0;
    // The exact body installs, so the large size itself is allowed.
    EXPECT_EQ(error_of(install_update(info, env)), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(exe), body.size());
}

TEST_F(Installer, AFailedSecondRenamePutsTheExecutableBack) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES + 10);
    serve("w.exe", body);
    const auto real_rename = env.rename;
    env.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        // Fails only the rename of the downloaded file into place; the first rename, of the
        // running file aside, goes through and must be undone.
        if (from.filename() == NEW_EXE_NAME) return std::make_error_code(std::errc::permission_denied);
        return real_rename(from, to);
    };
    EXPECT_EQ(error_of(install_update(release_of("w.exe", body), env)), "could not replace the exe: Permission denied");
    EXPECT_EQ(read_file(exe), original);
    // The download stays as NEW_EXE_NAME.
    EXPECT_EQ(read_file(dir / NEW_EXE_NAME), body);  // left for the next install to overwrite
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"wombly.exe", NEW_EXE_NAME}));
}

TEST_F(Installer, AFileThatCannotBeSavedChangesNothing) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES);
    serve("w.exe", body);
    // A folder with the download's name makes writing the file fail.
    std::filesystem::create_directory(dir / NEW_EXE_NAME);  // "new.exe" cannot be written as a file
    const auto error = error_of(install_update(release_of("w.exe", body), env));
#ifdef _WIN32
    EXPECT_THAT(error.value_or(""), testing::StartsWith("could not save the update: "));  // worded by the system
#else
    EXPECT_EQ(error, "could not save the update: Is a directory");
#endif
    EXPECT_EQ(read_file(exe), original);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"wombly.exe", NEW_EXE_NAME}));  // no temporary file left
}

// A folder where no file can be made is found before the download, which
// would otherwise be fetched whole at every start with automatic updates.
TEST_F(Installer, AFolderThatCannotBeWrittenIsFoundBeforeTheDownload) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES);
    serve("w.exe", body);
    std::ofstream(dir / "not-a-folder") << "a file";
    // The executable's folder lies under a regular file, so no file can be made there.
    env.current_exe = [this] { return std::variant<std::filesystem::path, std::string>(dir / "not-a-folder" / "w.exe"); };
    EXPECT_THAT(error_of(install_update(release_of("w.exe", body), env)).value_or(""),
                testing::StartsWith("could not save the update: "));
    // The write check came before any request.
    EXPECT_EQ(server.count("/w.exe"), 0u);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"not-a-folder", "wombly.exe"}));
}

// The thread only puts the new version in place: the main thread restarts.
TEST_F(Installer, TheThreadReportsTheInstalledVersionAndItsProgress) {
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES);
    serve("w.exe", body);
    auto [tx, rx] = make_channel<UiEvent>();
    // Runs to its end on this thread; the events are read afterwards.
    update_install_thread(tx, nullptr, release_of("w.exe", body), env);
    std::vector<uint64_t> progress;
    std::optional<std::filesystem::path> installed;
    for (UiEvent event; rx.try_recv(event) == RecvStatus::Item;) {
        if (auto* p = std::get_if<UiEvent::UpdateProgress>(&event.value)) progress.push_back(p->received);
        if (auto* done = std::get_if<UiEvent::UpdateInstalled>(&event.value)) installed = done->exe;
        // Success posts no status text.
        EXPECT_FALSE(std::holds_alternative<UiEvent::Status>(event.value));
    }
    EXPECT_EQ(installed, exe);
    // Paced, but the whole body is always reported.
    ASSERT_FALSE(progress.empty());
    // Reports may be spaced out, but the last one is always the full size.
    EXPECT_EQ(progress.back(), body.size());
    EXPECT_EQ(read_file(exe), body);
    EXPECT_EQ(read_file(dir / OLD_EXE_NAME), original);
}

TEST_F(Installer, ANewVersionThatCannotStartIsReported) {
    // The real start: a file shaped as a program that is none.
    std::ofstream(exe, std::ios::binary | std::ios::trunc) << fake_windows_program(MIN_UPDATE_BYTES);
#ifdef _WIN32
    // Worded by the system, and Wine words it differently from Windows.
    EXPECT_THAT(start_updated_version(exe).value_or(""), testing::StartsWith("could not start the new version: "));
#else
    // The bytes are a fake Windows program, so on other systems exec refuses them.
    EXPECT_EQ(start_updated_version(exe), "could not start the new version: Exec format error");
#endif
}

TEST_F(Installer, TheRestartRunsTheProgramWithExactlyItsArguments) {
    const auto done = dir / "started.txt";
    // The restart passes "--after-update" as the only argument.
    EXPECT_EQ(start_updated_version(exe), std::nullopt);
    // Its result is not checked; a missing file fails the expectation below.
    test::eventually([&] { return std::filesystem::exists(done); });
    EXPECT_EQ(lines_of(read_file(done)), (std::vector<std::string>{exe.string(), "--after-update"}));
    std::filesystem::remove(done);

    // Spaces, quotes and backslashes, a trailing one included, must reach the program unchanged.
    const std::vector<std::string> args{"--after-update", "two words", "quote\"d", "back\\slash\\"};
    EXPECT_EQ(platform::start_process(exe, args), std::nullopt);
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
    const std::string body = fake_windows_program(MIN_UPDATE_BYTES);
    // Refused for its file name before any request.
    update_install_thread(tx, nullptr, release_of("a/b.exe", body), env);
    // The server has no route for it, so the download gets a 404.
    update_install_thread(tx, nullptr, release_of("nothing-here.exe", body), env);
    std::vector<std::string> texts;
    UiEvent event;
    while (rx.try_recv(event) == RecvStatus::Item) texts.push_back(std::get<UiEvent::Status>(event.value).text);
    // Each failure is reported exactly once, prefixed "Update failed: ".
    EXPECT_EQ(texts, (std::vector<std::string>{"Update failed: bad file name in version.json", "Update failed: HTTP 404"}));
}

// "old.exe" goes only when the updated version asks for it, and a file the
// system keeps locked is given up after twenty tries.
TEST_F(Installer, TheOldExecutableIsRemovedWithRetriesWhileItIsLocked) {
    OldExeCleanupEnv cleanup = OldExeCleanupEnv::real();
    // Looks for the old file beside the scratch executable.
    cleanup.current_exe = env.current_exe;
    std::vector<std::chrono::milliseconds> waits;
    // Records each wait instead of sleeping; true lets the retries go on.
    cleanup.sleep = [&](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        return true;
    };
    // Without an old file, nothing is tried and nothing waited for.
    remove_old_executable(cleanup);  // nothing to remove
    EXPECT_TRUE(waits.empty());

    std::ofstream(dir / OLD_EXE_NAME) << "previous";
    int tries = 0;
    const auto real_remove = cleanup.remove;
    cleanup.remove = [&](const std::filesystem::path& file, std::error_code& error) {
        // Fails the first two tries as a locked file would.
        if (++tries < 3) {
            error = std::make_error_code(std::errc::permission_denied);
            return false;
        }
        return real_remove(file, error);
    };
    remove_old_executable(cleanup);
    EXPECT_EQ(tries, 3);
    // One 250 ms wait after each failed try, two in all before the third try succeeds.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
    // The old file is gone, leaving only the executable.
    expect_nothing_changed();

    std::ofstream(dir / OLD_EXE_NAME) << "previous";
    tries = 0;
    waits.clear();
    cleanup.remove = [&](const std::filesystem::path&, std::error_code& error) {
        ++tries;
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    };
    remove_old_executable(cleanup);
    // Twenty tries, each followed by a 250 ms wait, the last one included, then the file is left
    // in place.
    EXPECT_EQ(tries, 20);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(20, 250ms));
    EXPECT_TRUE(std::filesystem::exists(dir / OLD_EXE_NAME));
}

}  // namespace
}  // namespace wombly
