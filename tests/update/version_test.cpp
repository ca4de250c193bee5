// Versions, the release record, the manifest as an offer, and the checks a
// download must pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "peers/update_signer.hpp"
#include "support/test_files.hpp"
#include "update/update.hpp"
#include "update_manifest.hpp"

namespace wombly {
namespace {

using V = std::vector<uint64_t>;

// Leading lower-case v's and outer whitespace are dropped, and a part that is not a number becomes
// 0 ("1.2.x" gives {1, 2, 0}). An inner space spoils its part ("1 .2" gives {0, 2}), one plus sign
// is allowed but two are not, and a part past 64 bits reads as 0 while 2^64-1 survives.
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

    // VersionParts gives the same numbers one at a time, then nullopt once the text is used up.
    VersionParts parts("7.x");
    EXPECT_EQ(parts.next(), std::optional<uint64_t>(7));
    EXPECT_EQ(parts.next(), std::optional<uint64_t>(0));
    EXPECT_EQ(parts.next(), std::nullopt);
}

// Parts are compared from the left, and when one list is a prefix of the other the longer one is
// newer; so "2.3" is not newer and "2.3.x", read as 2.3.0, is older.
TEST(UpdateVersion, NewerThanTheInstalledVersion) {
    const auto installed = parse_version("2.3.4");
    const struct {
        const char* remote;
        bool newer;
    } cases[] = {
        {"2.3.4.1", true}, {"2.3.4", false}, {"v2.4", true},   {"2.3.04", false}, {"2.3.x", false},
        {"2.3", false},    {"2.3.5", true},  {"3", true},      {"2.2.9", false},  {"", false},
        {"2.3.4.0", true},  // a longer list is newer even when it only adds a zero
    };
    // The remote version goes first; swapping the arguments would flip every expectation.
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(parse_version(c.remote), installed), c.newer) << c.remote;
}

// The record is exactly the text the release steps sign.
TEST(UpdateManifest, TheRecordOfARelease) {
    // Fields in aggregate order: version, sha256, file, notes, signature, platform, size.
    const UpdateInfo info{"v0.2.0 ", " AB12\n", "w.exe", "notes", "sig", "windows-x64", 41580544};
    // The version is kept exactly, trailing space included, while the hash is trimmed and
    // lower-cased (" AB12\n" becomes "ab12"). Each field ends with a newline, and file, notes and
    // signature are left out, so they are not signed.
    EXPECT_EQ(release_record_text(info), "WomblyJabberloom\nwindows-x64\nv0.2.0 \n41580544\nab12\n");
    // The record rebuilt from the parsed fields must verify against the signer's key, so writer
    // and reader agree on its exact bytes.
    const test::Release release{.download = test::fake_windows_program(MIN_UPDATE_BYTES)};
    auto parsed = UpdateInfo::deserialize(test::signed_manifest(release));
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(parsed));
    EXPECT_TRUE(update_signature_valid(release_record_text(std::get<UpdateInfo>(parsed)),
                                       std::get<UpdateInfo>(parsed).signature,
                                       *parse_update_public_key(test::update_signer().public_key_hex())));
}

#ifndef _WIN32
// What a shell command prints; empty when it fails.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    // fread returns 0 at the end of output or on error, which ends the loop.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // A nonzero exit status throws away any output already read, so callers can treat empty as
    // failure.
    return pclose(pipe) == 0 ? out : std::string();
}

// The README's release steps, with the openssl command line, sign a record
// the client takes.
TEST(UpdateManifest, TheReleaseStepsSignARecordTheClientAccepts) {
    const test::ScratchDir dir{"wombly-release-"};
    const std::string program = test::fake_windows_program(MIN_UPDATE_BYTES + 3);
    std::ofstream(dir.path / "wombly-jabberloom.exe", std::ios::binary) << program;
    // Every command starts by changing into the scratch directory, so the key, record and program
    // files are made and read there.
    const std::string in_dir = "cd '" + dir.path.string() + "' && ";
    // genpkey prints nothing on success, and empty output also means failure here, so the echo
    // makes success visible.
    ASSERT_NE(output_of(in_dir + "openssl genpkey -algorithm ed25519 -out release-key.pem && echo made"), "");
    // The raw public key is the last 32 bytes of its DER form.
    const std::string key_hex = output_of(in_dir + "openssl pkey -in release-key.pem -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \\n'");
    // 32 bytes printed by od as hex, with spaces and newlines removed, give exactly 64 characters.
    ASSERT_EQ(key_hex.size(), 64u);
    // The shell builds by hand the same record release_record_text builds, with the size from stat
    // and the hash from sha256sum, signs it raw with the Ed25519 key, and base64-encodes it on one
    // line.
    const std::string signature = output_of(in_dir + R"(
        size=$(stat -c %s wombly-jabberloom.exe)
        hash=$(sha256sum wombly-jabberloom.exe | cut -d' ' -f1)
        printf 'WomblyJabberloom\nwindows-x64\n%s\n%s\n%s\n' 0.2.0 "$size" "$hash" >record.txt
        openssl pkeyutl -sign -rawin -inkey release-key.pem -in record.txt | base64 -w0)");
    ASSERT_FALSE(signature.empty());
    const std::vector<uint8_t> bytes(program.begin(), program.end());
    // The hash and size come from the very bytes written to the file the shell signed.
    const UpdateInfo info{"0.2.0", sha256_hex(bytes), "wombly-jabberloom.exe", "", signature, "windows-x64", bytes.size()};
    // The installed version 0.1.0 is older than 0.2.0, so a nullopt refusal means every check
    // passed.
    EXPECT_EQ(release_refusal(info, ReleaseTrust{key_hex, "windows-x64", "0.1.0"}), std::nullopt);
}
#endif

TEST(UpdateManifest, OnlyAWholeVerifiedNewerManifestIsAnOffer) {
    const ReleaseTrust trust{test::update_signer().public_key_hex(), "windows-x64", std::string(APP_VERSION)};
    const test::Release release{.notes = "Faster.", .download = test::fake_windows_program(MIN_UPDATE_BYTES)};
    const std::string good = test::signed_manifest(release);
    // Trailing whitespace after the JSON is tolerated; any other trailing text is refused below.
    auto offer = update_offer_in(good + "\r\n\t ", trust);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "0.2.0");
    EXPECT_EQ(offer->notes, "Faster.");
    EXPECT_EQ(offer->platform, "windows-x64");
    EXPECT_EQ(offer->size, MIN_UPDATE_BYTES);
    EXPECT_EQ(offer->file, release.file);

    // Array form, in key order; the signature and notes may be missing.
    auto array = UpdateInfo::deserialize(R"(["0.2", "ab", "w.exe", "", "c2ln", "windows-x64", 7])");
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(array));
    EXPECT_EQ(std::get<UpdateInfo>(array), (UpdateInfo{"0.2", "ab", "w.exe", "", "c2ln", "windows-x64", 7}));
    // A signature of the wrong type gives the same result as a missing one, and platform and size
    // take their defaults.
    auto bare = UpdateInfo::deserialize(R"({"version": "0.2", "sha256": "ab", "file": "w.exe", "signature": 7})");
    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(bare));
    EXPECT_EQ(std::get<UpdateInfo>(bare), (UpdateInfo{"0.2", "ab", "w.exe", ""}));

    // With an empty platform in the trust, even the good signed manifest is refused.
    ReleaseTrust no_platform = trust;
    no_platform.platform = "";
    EXPECT_FALSE(update_offer_in(good, no_platform));
    // Refused: trailing text, two manifests, a second JSON value, a bare version, a signed release
    // no newer than the installed one, a negative size, a non-string platform, an unsigned
    // manifest, empty text and an HTML page.
    for (const std::string& bad : {good + " x", good + good, good + "\n{}", std::string("{\"version\": \"0.2.0\"}"),
                                   test::signed_manifest(test::Release{.version = std::string(APP_VERSION), .download = release.download}),
                                   std::string(R"({"version": "0.2", "sha256": "ab", "file": "w.exe", "size": -1})"),
                                   std::string(R"({"version": "0.2", "sha256": "ab", "file": "w.exe", "platform": 1})"),
                                   std::string(R"({"version": "0.2", "sha256": "ab", "file": "w.exe"})"), std::string(),
                                   std::string("<html>not found</html>")}) {
        EXPECT_FALSE(update_offer_in(bad, trust)) << bad;
    }
}

TEST(UpdateChecks, FileNamesHashesAndProgramShape) {
    // A bare ".exe" passes; a name with either kind of separator, "..", an absolute path or a
    // drive letter does not.
    for (const char* ok : {"wombly-0.2.0.exe", "a.b.exe", ".exe"}) EXPECT_TRUE(update_file_name_ok(ok)) << ok;
    for (const char* bad : {"../x.exe", "a/b.exe", "a\\b.exe", "..", "x..exe", "/abs.exe", "C:\\w.exe"})
        EXPECT_FALSE(update_file_name_ok(bad)) << bad;

    const std::vector<uint8_t> abc{'a', 'b', 'c'};
    const std::string digest = sha256_hex(abc);
    // The hex digest is lower-case and 64 characters long.
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Case and whitespace around the second value are ignored.
    for (const std::string& same : {digest, upper, " \t" + digest + "\r\n"}) EXPECT_TRUE(update_hash_matches(digest, same));
    {
        // A file's hash is read in pieces: longer than one, and not a multiple of it.
        const test::ScratchDir dir{"wombly-hash-"};
        const std::string long_text = test::fake_windows_program(200'001);
        std::ofstream(dir.path / "abc", std::ios::binary) << "abc";
        std::ofstream(dir.path / "long", std::ios::binary) << long_text;
        EXPECT_EQ(file_sha256_hex(dir.path / "abc"), digest);
        EXPECT_EQ(file_sha256_hex(dir.path / "long"), test::sha256_of(long_text));
        // A missing file hashes to an empty text, and an empty text never matches, so an
        // unreadable download cannot pass.
        EXPECT_EQ(file_sha256_hex(dir.path / "missing"), "");
        EXPECT_FALSE(update_hash_matches(file_sha256_hex(dir.path / "missing"), ""));
    }
    // Refused: one character short or long, empty, one character changed, and a space in the
    // middle, since only outer whitespace is trimmed.
    for (const std::string& other : {digest.substr(1), digest + "0", std::string(), "x" + digest.substr(1),
                                     digest.substr(0, 32) + " " + digest.substr(32)})
        EXPECT_FALSE(update_hash_matches(digest, other)) << other;

    // A Windows program for x86-64, and what only looks like one.
    auto bytes_of = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::string program = test::fake_windows_program(MIN_UPDATE_BYTES);
    EXPECT_TRUE(looks_like_program(bytes_of(program)));
    EXPECT_FALSE(looks_like_program({}));
    // Each change patches the fake program at an offset: the PE header offset field at 0x3C, the
    // PE signature at 0x80, the machine at 0x84, the characteristics at 0x80 + 22 and the optional
    // header magic at 0x80 + 24.
    const struct {
        const char* name;
        size_t at;
        std::string bytes;
    } changes[] = {
        {"one byte too short", 0, ""},
        {"no DOS header", 0, "ZM"},
        {"a DOS program", 0x80, "NE"},
        {"a PE header past the end", 0x3C, std::string("\xff\xff\xff\x7f", 4)},
        {"a PE header in the last bytes", 0x3C, std::string("\xf0\xff\x0f\0", 4)},
        {"for 32-bit x86", 0x84, std::string("\x4c\x01", 2)},
        {"for ARM64", 0x84, std::string("\x64\xaa", 2)},
        {"a library", 0x80 + 22, std::string("\x22\x20", 2)},
        {"an object file, not an image", 0x80 + 22, std::string("\x20\0", 2)},
        {"a 32-bit optional header", 0x80 + 24, std::string("\x0b\x01", 2)},
    };
    for (const auto& c : changes) {
        std::string changed = program;
        // Empty bytes mean dropping the last byte instead of patching.
        if (c.bytes.empty()) changed.pop_back();
        else changed.replace(c.at, c.bytes.size(), c.bytes);
        EXPECT_FALSE(looks_like_program(bytes_of(changed))) << c.name;
    }
}

TEST(UpdateChecks, AddressesAndTexts) {
    // The time goes into the query as seconds; a negative time becomes 0.
    EXPECT_EQ(manifest_url("https://h.example", 1700000000), "https://h.example/version.json?t=1700000000");
    EXPECT_EQ(manifest_url("https://h.example", -5), "https://h.example/version.json?t=0");
    EXPECT_EQ(download_url("https://h.example", "w.exe"), "https://h.example/w.exe");
    EXPECT_EQ(format_save_update_error(std::make_error_code(std::errc::permission_denied)),
              "could not save the update: Permission denied");
    EXPECT_EQ(format_replace_exe_error(std::make_error_code(std::errc::no_such_file_or_directory)),
              "could not replace the exe: No such file or directory");
    std::vector<std::string> args{"x"};
    // The flag goes on the end, after the arguments already there.
    add_after_update_arg(args);
    EXPECT_EQ(args, (std::vector<std::string>{"x", "--after-update"}));

    // The environment is read on each call; unsetting it after the override leaves the default for
    // later tests.
    unsetenv(UPDATE_URL_ENV);
    EXPECT_EQ(update_site_url(), UPDATE_SITE_URL);
    setenv(UPDATE_URL_ENV, "https://127.0.0.1:9", 1);
    EXPECT_EQ(update_site_url(), "https://127.0.0.1:9");
    unsetenv(UPDATE_URL_ENV);
}

TEST(UpdateChecks, TheReleaseKeyAndItsOverride) {
    // The built-in key must parse, or every signature check would fail.
    ASSERT_TRUE(parse_update_public_key(UPDATE_PUBLIC_KEY_HEX));
    const std::string upper = "D8A85D4B773EBAB2C567C0A5624F853B5BEE10493B22DA735075FD4BB69F4507";
    // Upper-case hex gives the same 32 bytes as the built-in key, so hex case does not matter.
    EXPECT_EQ(parse_update_public_key(upper), parse_update_public_key(UPDATE_PUBLIC_KEY_HEX));
    EXPECT_EQ(parse_update_public_key(upper)->size(), 32u);
    // Only exactly 64 hex digits are taken: no spaces, no other letters, no empty text.
    for (const std::string& bad : {upper.substr(1), upper + "0", "g" + upper.substr(1), " " + upper.substr(1),
                                   std::string(), std::string(64, ' ')})
        EXPECT_FALSE(parse_update_public_key(bad)) << bad;

    unsetenv(UPDATE_PUBLIC_KEY_ENV);
    // With no override set, the built-in key is used.
    EXPECT_EQ(update_public_key_hex(), UPDATE_PUBLIC_KEY_HEX);
    // Taken as it stands, so a malformed override fails the install instead
    // of falling back to anything.
    setenv(UPDATE_PUBLIC_KEY_ENV, "not a key", 1);
    EXPECT_EQ(update_public_key_hex(), "not a key");
    unsetenv(UPDATE_PUBLIC_KEY_ENV);
}

}  // namespace
}  // namespace wombly
