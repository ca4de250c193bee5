// Versions, the manifest as an offer, and the checks a download must pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http.hpp"
#include "update/update.hpp"

namespace wombly {
namespace {

using V = std::vector<uint64_t>;

TEST(UpdateVersion, PartsAreNumbersOrZero) {
    const struct {
        const char* text;
        V want;
    } cases[] = {
        {"", {0}},
        {"v1.2", {1, 2}},
        {"vvv1.2", {1, 2}},
        {"  v0.2.0 \n", {0, 2, 0}},
        {"1.2.x", {1, 2, 0}},
        {"0.1.01", {0, 1, 1}},
        {"1..2", {1, 0, 2}},
        {"1.", {1, 0}},
        {"+3.+4", {3, 4}},
        {"++3.-4", {0, 0}},
        {"+", {0}},
        {"V1", {0}},  // only a lower-case v is a prefix
        {"18446744073709551615.18446744073709551616", {18446744073709551615u, 0}},
        {"1 .2", {0, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << '"' << c.text << '"';

    VersionParts parts("7.x");
    EXPECT_EQ(parts.next(), std::optional<uint64_t>(7));
    EXPECT_EQ(parts.next(), std::optional<uint64_t>(0));
    EXPECT_EQ(parts.next(), std::nullopt);
}

TEST(UpdateVersion, NewerThanTheProgram) {
    ASSERT_EQ(APP_VERSION, "0.1.1");
    const struct {
        const char* remote;
        bool newer;
    } cases[] = {
        {"0.1.1.1", true}, {"0.1.1", false}, {"v0.2", true},   {"0.1.01", false}, {"0.1.x", false},
        {"0.1", false},    {"0.1.2", true},  {"1", true},      {"0.0.9", false},  {"", false},
        {"0.1.1.0", true},  // a longer list is newer even when it only adds a zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(parse_version(c.remote), parse_version(APP_VERSION)), c.newer) << c.remote;
}

TEST(UpdateManifest, OnlyAWholeNewerManifestIsAnOffer) {
    const std::string good = R"({"version": "0.2.0", "sha256": "ab", "file": "w.exe", "notes": "Faster."})";
    auto offer = newer_update_in(good + "\r\n\t ", APP_VERSION);
    ASSERT_TRUE(offer);
    EXPECT_EQ(*offer, (UpdateInfo{"0.2.0", "ab", "w.exe", "Faster."}));
    EXPECT_EQ(newer_update_in(R"({"version": "0.2", "sha256": "ab", "file": "w.exe"})", APP_VERSION)->notes, "");
    // The signature is carried as it stands; one that is missing or no text
    // still makes an offer, which the installer then refuses.
    EXPECT_EQ(newer_update_in(R"({"version": "0.2", "sha256": "ab", "file": "w.exe", "signature": "c2ln"})", APP_VERSION)
                  ->signature,
              "c2ln");
    EXPECT_EQ(newer_update_in(R"(["0.2", "ab", "w.exe", "", "c2ln"])", APP_VERSION)->signature, "c2ln");
    EXPECT_EQ(newer_update_in(R"({"version": "0.2", "sha256": "ab", "file": "w.exe", "signature": 7})", APP_VERSION)
                  ->signature,
              "");

    for (const std::string& bad : {good + " x", good + good, good + "\n{}", std::string("{\"version\": \"0.2.0\"}"),
                                   std::string(R"({"version": "0.1.1", "sha256": "ab", "file": "w.exe"})"),
                                   std::string(R"({"version": 2, "sha256": "ab", "file": "w.exe"})"), std::string(),
                                   std::string("<html>not found</html>")}) {
        EXPECT_FALSE(newer_update_in(bad, APP_VERSION)) << bad;
    }
}

TEST(UpdateChecks, FileNamesHashesAndProgramShape) {
    for (const char* ok : {"wombly-0.2.0.exe", "a.b.exe", ".exe"}) EXPECT_TRUE(update_file_name_ok(ok)) << ok;
    for (const char* bad : {"../x.exe", "a/b.exe", "a\\b.exe", "..", "x..exe", "/abs.exe", "C:\\w.exe"})
        EXPECT_FALSE(update_file_name_ok(bad)) << bad;

    const std::vector<uint8_t> abc{'a', 'b', 'c'};
    const std::string digest = sha256_hex(abc);
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& same : {digest, upper, " \t" + digest + "\r\n"}) EXPECT_TRUE(update_hash_matches(digest, same));
    for (const std::string& other : {digest.substr(1), digest + "0", std::string(), "x" + digest.substr(1),
                                     digest.substr(0, 32) + " " + digest.substr(32)})
        EXPECT_FALSE(update_hash_matches(digest, other)) << other;

    std::vector<uint8_t> program(MIN_UPDATE_BYTES, 0);
    program[0] = 'M';
    program[1] = 'Z';
    EXPECT_TRUE(looks_like_program(program));
    program.pop_back();
    EXPECT_FALSE(looks_like_program(program));
    program.resize(MIN_UPDATE_BYTES + 1);
    program[1] = 'z';
    EXPECT_FALSE(looks_like_program(program));
    EXPECT_FALSE(looks_like_program({}));
}

TEST(UpdateChecks, AddressesAndTexts) {
    EXPECT_EQ(manifest_url("https://h.example", 1700000000), "https://h.example/version.json?t=1700000000");
    EXPECT_EQ(manifest_url("https://h.example", -5), "https://h.example/version.json?t=0");
    EXPECT_EQ(download_url("https://h.example", "w.exe"), "https://h.example/w.exe");
    EXPECT_EQ(format_save_update_error(std::make_error_code(std::errc::permission_denied)),
              "could not save the update: Permission denied");
    EXPECT_EQ(format_replace_exe_error(std::make_error_code(std::errc::no_such_file_or_directory)),
              "could not replace the exe: No such file or directory");
    std::vector<std::string> args{"x"};
    add_after_update_arg(args);
    EXPECT_EQ(args, (std::vector<std::string>{"x", "--after-update"}));

    unsetenv(UPDATE_URL_ENV);
    EXPECT_EQ(update_site_url(), UPDATE_SITE_URL);
    setenv(UPDATE_URL_ENV, "https://127.0.0.1:9", 1);
    EXPECT_EQ(update_site_url(), "https://127.0.0.1:9");
    unsetenv(UPDATE_URL_ENV);
}

TEST(UpdateChecks, TheReleaseKeyAndItsOverride) {
    ASSERT_TRUE(parse_update_public_key(UPDATE_PUBLIC_KEY_HEX));
    const std::string upper = "D8A85D4B773EBAB2C567C0A5624F853B5BEE10493B22DA735075FD4BB69F4507";
    EXPECT_EQ(parse_update_public_key(upper), parse_update_public_key(UPDATE_PUBLIC_KEY_HEX));
    EXPECT_EQ(parse_update_public_key(upper)->size(), 32u);
    for (const std::string& bad : {upper.substr(1), upper + "0", "g" + upper.substr(1), " " + upper.substr(1),
                                   std::string(), std::string(64, ' ')})
        EXPECT_FALSE(parse_update_public_key(bad)) << bad;

    unsetenv(UPDATE_PUBLIC_KEY_ENV);
    EXPECT_EQ(update_public_key_hex(), UPDATE_PUBLIC_KEY_HEX);
    // Taken as it stands, so a malformed override fails the install instead
    // of falling back to anything.
    setenv(UPDATE_PUBLIC_KEY_ENV, "not a key", 1);
    EXPECT_EQ(update_public_key_hex(), "not a key");
    unsetenv(UPDATE_PUBLIC_KEY_ENV);
}

}  // namespace
}  // namespace wombly
