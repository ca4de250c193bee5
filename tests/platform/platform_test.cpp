/*
 * Exercises the POSIX side of the platform layer against the real system. It covers sealing bytes
 * for the user with a per-user key file, thread names, and opening links and folders or playing a
 * sound through programs found on PATH. It also covers environment lookups and service URLs, the
 * local UTC offset, random bytes and reading files. ScopedEnv changes a variable and restores its
 * earlier state when the scope ends. The fake programs put first on PATH write their arguments to
 * a record file that wait_for polls for. Each test works in a fresh folder of its own.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/deadline.hpp"
#include "support/test_files.hpp"

using namespace wombly;
namespace fs = std::filesystem;

namespace {

// Each call gives a new empty folder under the shared "wombly_platform" prefix, so tests never see
// each other's files.
fs::path fresh_dir(const std::string& name) { return test::fresh_dir("wombly_platform", name); }
using test::read_file;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The previous value is read before setenv overwrites it. A variable that was unset is kept as
    // nullopt, so the destructor removes it instead of leaving it set to empty.
    ScopedEnv(const char* name, const std::string& value) : name_(name), old_(platform::env_var(name)) {
        setenv(name, value.c_str(), 1);
    }
    // An empty previous value is restored as empty, not removed, because only nullopt stands for
    // unset.
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // The pointer is stored, not the characters, so the name must outlive the object; every use
    // here passes a string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// A stand-in program on PATH that writes each argument it gets on its own line.
fs::path fake_program(const fs::path& dir, const std::string& name, const fs::path& record) {
    const fs::path p = dir / name;
    // The script writes to record.part and then moves it to record, so the record appears only
    // when complete and wait_for never reads half of it. printf '%s\n' with a quoted "$@" puts
    // each argument on its own line, so a line count shows how many arguments arrived.
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\nmv '" << record.string()
                     << ".part' '" << record.string() << "'\n";
    // owner_all includes the execute bit, without which the shell would not run the script from
    // PATH.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Waits for the stand-in to have run.
std::optional<std::string> wait_for(const fs::path& record) {
    // Polls until the record exists; if it never appears in time, nullopt makes the caller's
    // comparison fail instead of reading a missing file.
    if (!test::eventually([&] { return fs::exists(record); })) return std::nullopt;
    return read_file(record);
}

platform::Bytes bytes(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

}  // namespace

// With XDG_DATA_HOME pointed at a fresh folder, the key file does not exist until the first seal.
// For empty, text and binary input, sealing twice must give different bytes, and unsealing must
// give back the input.
TEST(Protection, RoundTripsWithAFreshNonceAndAPrivateKeyFile) {
    const fs::path home = fresh_dir("protect");
    ScopedEnv data("XDG_DATA_HOME", home.string());
    const fs::path key = platform::user_key_file();
    EXPECT_EQ(key, home / "WomblyJabberloom" / "user.key");
    EXPECT_FALSE(fs::exists(key));

    // The binary case is built with an explicit length of 3; otherwise the leading zero byte would
    // end the literal at once.
    for (std::string_view plain : {std::string_view(""), std::string_view("oauth-token-0123456789abcdef"),
                                   std::string_view("\0\xFF\x01", 3)}) {
        auto a = platform::protect_for_user(bytes(plain));
        auto b = platform::protect_for_user(bytes(plain));
        ASSERT_TRUE(std::holds_alternative<platform::Bytes>(a)) << std::get<std::string>(a);
        ASSERT_TRUE(std::holds_alternative<platform::Bytes>(b));
        EXPECT_NE(std::get<platform::Bytes>(a), std::get<platform::Bytes>(b));
        auto back = platform::unprotect_for_user(std::get<platform::Bytes>(a));
        ASSERT_TRUE(std::holds_alternative<platform::Bytes>(back)) << std::get<std::string>(back);
        EXPECT_EQ(std::get<platform::Bytes>(back), bytes(plain));
    }

    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // Only the owner may read or write the key file, and it holds exactly 32 bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(key), 32u);
}

TEST(Protection, AlteredBytesOrAnotherUsersKeyFail) {
    const fs::path home = fresh_dir("tamper");
    ScopedEnv data("XDG_DATA_HOME", home.string());
    const auto sealed = std::get<platform::Bytes>(platform::protect_for_user(bytes("secret token")));

    // Every single flipped bit anywhere (marker, nonce, body, tag) is detected.
    for (size_t i = 0; i < sealed.size(); ++i) {
        // A fresh copy for each position, so exactly one bit differs from the sealed bytes in each
        // try.
        platform::Bytes altered = sealed;
        altered[i] ^= 0x01;
        EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user(altered))) << "byte " << i;
    }
    // Input one byte short, and empty input, must both be refused as well.
    platform::Bytes cut(sealed.begin(), sealed.end() - 1);
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user(cut)));
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user({})));

    // Another account has its own key; reading must not create one either.
    const fs::path other = fresh_dir("tamper_other");
    // Pointing XDG_DATA_HOME at another folder stands for another account. Its key file does not
    // exist, and a failed unseal must not create one.
    ScopedEnv other_data("XDG_DATA_HOME", other.string());
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user(sealed)));
    EXPECT_FALSE(fs::exists(platform::user_key_file()));
    (void)platform::protect_for_user(bytes("x"));
    // Once this account has made its own key, the earlier sealed bytes still fail because the two
    // keys differ.
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user(sealed)));
}

// An empty XDG_DATA_HOME falls back to HOME/.local/share. The ScopedEnv objects are destroyed in
// reverse order, so XDG_DATA_HOME ends with the value it had before this test.
TEST(Protection, KeyFileFallsBackToHome) {
    ScopedEnv data("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(platform::user_key_file(), fs::path("/home/someone/.local/share/WomblyJabberloom/user.key"));
    ScopedEnv relative("XDG_DATA_HOME", "relative/dir");  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(platform::user_key_file(), fs::path("/home/someone/.local/share/WomblyJabberloom/user.key"));
}

// Longer names are cut to 15 bytes, backing off so no UTF-8 sequence is split. "youtube-abcdef" is
// 14 bytes, and the next letter takes bytes 15 and 16, so 14 bytes stay. "youtube-" plus two
// 4-byte letters is 16 bytes, so 12 are kept.
TEST(ThreadName, IsCutToFifteenBytesAtACharacterBoundary) {
    struct Case {
        std::string name, system;
    };
    const std::vector<Case> cases = {
        {"twitch-irc", "twitch-irc"},
        {"images-0", "images-0"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"youtube-@OrskWombly", "youtube-@OrskWo"},
        {"youtube-abcdef\xC3\xA4xyz", "youtube-abcdef"},        // a 2-byte letter straddles byte 15
        {"youtube-\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "youtube-\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::thread_name_for_system(c.name), c.system);
        std::string seen;
        // The name is set and read back on a new thread, so the test's own thread keeps its name
        // and the check sees what the system stored.
        std::thread([&] {
            platform::set_current_thread_name(c.name);
            // The buffer is larger than the 16 bytes the system holds and is zeroed, so the result
            // is always terminated.
            char buf[64] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            seen = buf;
        }).join();
        EXPECT_EQ(seen, c.system);
    }
}

// Only http and https links pass, in any letter case and with something after "//". Control
// characters such as newline and DEL are refused. Spaces and shell characters are allowed; the
// second half proves they reach the opener as one argument and run nothing.
TEST(OpenUrl, OnlyWebLinksReachTheOpenerAsOneArgument) {
    struct Case {
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://www.twitch.tv/orskwombly", true},
        {"HTTP://EXAMPLE.TEST/a", true},
        {"http://", false},
        {"https://", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"--help", false},
        {"", false},
        {"https://x.test/\nrm -rf", false},
        {"https://x.test/a\x7F", false},
        {"https://x.test/ a;b|c$(touch nope)`id`", true},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::url_may_be_opened(c.url), c.allowed) << c.url;

    const fs::path bin = fresh_dir("opener");
    const fs::path record = bin / "args.txt";
    fake_program(bin, "xdg-open", record);
    // The fake xdg-open is found first on PATH. /usr/bin and /bin stay reachable so the script can
    // still find mv.
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    // A refused URL must not start the opener at all.
    EXPECT_FALSE(platform::open_url("file:///etc/passwd"));
    const std::string tricky = "https://x.test/ a;b|c$(touch nope)`id`";
    ASSERT_TRUE(platform::open_url(tricky));
    // The whole URL arrives as a single line, so as one argument. bin/nope must not exist
    // afterwards, which shows the command substitution never ran.
    EXPECT_EQ(wait_for(record), tricky + "\n");
    EXPECT_FALSE(fs::exists(bin / "nope"));
    // Removed so the next wait_for sees only the record of the folder call.
    fs::remove(record);

    EXPECT_FALSE(platform::open_folder(bin / "missing"));
    // record.parent_path() is bin, so this path names the fake opener script itself.
    EXPECT_FALSE(platform::open_folder(record.parent_path() / "xdg-open"));  // a file, not a folder
    ASSERT_TRUE(platform::open_folder(bin));
    EXPECT_EQ(wait_for(record), bin.string() + "\n");
}

// PATH holds only an empty folder, so no opener can be found and open_url must report failure.
TEST(OpenUrl, FailsWithoutAnOpener) {
    ScopedEnv path("PATH", fresh_dir("no_opener").string());
    EXPECT_FALSE(platform::open_url("https://x.test/"));
}

// With an empty folder as PATH, playing must quietly do nothing. Once a fake canberra-gtk-play is
// first on PATH, it must be run with the single argument naming the event sound.
TEST(Sound, UsesTheDesktopSoundPlayerWhenThereIsOne) {
    const fs::path bin = fresh_dir("sound");
    const fs::path record = bin / "args.txt";
    {
        ScopedEnv path("PATH", bin.string());
        platform::play_notification_sound();  // nothing to play with: nothing happens
    }
    fake_program(bin, "canberra-gtk-play", record);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    platform::play_notification_sound();
    EXPECT_EQ(wait_for(record), "--id=message-new-instant\n");
}

TEST(Environment, VariablesServiceUrlsAndTheExecutable) {
    {
        ScopedEnv empty("WOMBLY_TEST_VAR", "");
        // An empty variable is present, so env_var gives an empty string, not nullopt. service_url
        // still treats it like an unset one and returns the default.
        EXPECT_EQ(platform::env_var("WOMBLY_TEST_VAR"), std::string());
        EXPECT_EQ(platform::service_url("WOMBLY_TEST_VAR", "https://real.example"), "https://real.example");
    }
    {
        ScopedEnv set("WOMBLY_TEST_VAR", "http://127.0.0.1:8080");
        EXPECT_EQ(platform::service_url("WOMBLY_TEST_VAR", "https://real.example"), "http://127.0.0.1:8080");
    }
    // Removed directly, since the ScopedEnv blocks above put back whatever state the variable had
    // before.
    unsetenv("WOMBLY_TEST_VAR");
    EXPECT_EQ(platform::env_var("WOMBLY_TEST_VAR"), std::nullopt);
    EXPECT_EQ(platform::service_url("WOMBLY_TEST_VAR", "https://real.example"), "https://real.example");

    // The test binary is named test_platform, so executable_path must name the running program.
    EXPECT_EQ(platform::executable_path().filename(), "test_platform");
}

TEST(Environment, LocalOffsetFollowsTheTimeZone) {
    const auto at = std::chrono::system_clock::from_time_t(1700000000);
    struct Case {
        const char* tz;
        int32_t offset;
    };
    // In POSIX TZ strings the offset counts west of UTC, while the expected values count east. So
    // "XYZ-3" gives +10800 seconds, and "ABC+5:30" gives -(18000 + 1800) = -19800.
    for (const Case& c : {Case{"UTC0", 0}, Case{"XYZ-3", 3 * 3600}, Case{"ABC+5:30", -(5 * 3600 + 1800)}}) {
        ScopedEnv tz("TZ", c.tz);
        // tzset makes the C library reread TZ after each change.
        tzset();
        EXPECT_EQ(platform::local_utc_offset_seconds(at), c.offset) << c.tz;
    }
    // After the loop the ScopedEnv has restored TZ, and this call puts the original zone back in
    // effect for later tests.
    tzset();
}

// Two 32-byte draws must differ. A request for zero bytes must succeed with an empty result rather
// than fail.
TEST(RandomBytes, GivesTheCountAskedForAndNeverTheSameTwice) {
    const auto a = platform::random_bytes(32);
    const auto b = platform::random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(platform::random_bytes(0)->size(), 0u);
}

// A file that is there but cannot be read is never taken for a missing one.
TEST(ReadFile, TellsMissingFromUnreadableFromNotAFile) {
    const fs::path dir = fresh_dir("read_file");
    test::write_file(dir / "bytes", std::string("a\0b", 3));
    test::write_file(dir / "empty", "");
    test::write_file(dir / "locked", "secret");
    fs::create_directory(dir / "folder");
    // Nothing writes to the FIFO, so opening it for reading could block; read_file has to reject
    // it for not being a regular file.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // nothing ever writes to it
    // Mode 0 takes every permission away, from the owner too.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    using Kind = platform::FileReadError::Kind;
    struct Case {
        const char* name;
        std::variant<std::string, platform::FileReadError> want;
    };
    // A path below a regular file fails with "Not a directory" and still counts as Missing. Each
    // text is the system's message for the error.
    const Case cases[] = {
        {"bytes", std::string("a\0b", 3)},
        {"empty", std::string()},
        {"absent", platform::FileReadError{Kind::Missing, "No such file or directory"}},
        {"bytes/under a file", platform::FileReadError{Kind::Missing, "Not a directory"}},
        {"folder", platform::FileReadError{Kind::NotARegularFile, "it is a folder"}},
        {"pipe", platform::FileReadError{Kind::NotARegularFile, "it is not a regular file"}},
        // Whoever may read any file reads this one too.
        {"locked", ::geteuid() == 0 ? std::variant<std::string, platform::FileReadError>(std::string("secret"))
                                    : platform::FileReadError{Kind::CannotRead, "Permission denied"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = platform::read_file(dir / c.name);
        // Comparing the variant index first stops a case with the wrong kind of result before the
        // std::get calls below, which would throw.
        ASSERT_EQ(got.index(), c.want.index());
        if (auto* bytes = std::get_if<std::string>(&got)) {
            EXPECT_EQ(*bytes, std::get<std::string>(c.want));
            continue;
        }
        // Index 1 holds FileReadError; both its kind and its exact text must match.
        EXPECT_EQ(std::get<1>(got).kind, std::get<1>(c.want).kind);
        EXPECT_EQ(std::get<1>(got).text, std::get<1>(c.want).text);
    }
}
