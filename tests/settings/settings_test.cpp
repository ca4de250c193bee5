/*
 * Checks how Settings is read from and written to text, and how the settings file behaves on disk.
 * Parsing cases go through Settings::deserialize and must be accepted with given values or
 * refused, while writing cases compare to_json_pretty and to_json_compact byte for byte and read
 * them back. Token protection depends on the user key under XDG_DATA_HOME, which each SettingsTest
 * points at its own folder. File cases drive load_settings_file and write_settings_file through
 * missing, rejected, unreadable and half-written files and check the .bad, .bad.N and .bak files
 * they leave. The last cases cover window geometry in native points and how config_dir picks its
 * folder.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "settings/saved_versions.hpp"
#include "support/test_files.hpp"
#ifndef _WIN32
#include <signal.h>

#include "support/e2e_support.hpp"
#endif

namespace wombly {
namespace {

namespace fs = std::filesystem;

// Forwards to test::fresh_dir under the group name "wombly_settings", so every folder these tests
// ask for sits in one group.
fs::path fresh_dir(const std::string& name) { return test::fresh_dir("wombly_settings", name); }
using test::read_file;
using test::write_file;

// Every test keeps its user key in its own folder.
class SettingsTest : public testing::Test {
protected:
    // Uses the running test's name, so no two tests share a data folder or the user key kept in
    // it.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        data_home_ = fresh_dir(std::string("data_") + info->name());
        // The third argument 1 overwrites any earlier value; cases that point XDG_DATA_HOME
        // elsewhere must set it back to data_home_ before reading with the test's own key again.
        setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    }
    fs::path data_home_;
};

// On rejection it records a non-fatal failure showing the error and the text, then returns a
// default-constructed Settings (no tabs, unlike default_settings), so the caller's comparison also
// fails instead of reading an empty variant.
Settings parsed(std::string_view text) {
    auto r = Settings::deserialize(text);
    if (auto* err = std::get_if<std::string>(&r)) ADD_FAILURE() << "rejected: " << *err << "\n" << text;
    auto* s = std::get_if<Settings>(&r);
    return s ? *s : Settings{};
}

// True only when deserialize returns its error string rather than a Settings.
bool rejected(std::string_view text) { return std::holds_alternative<std::string>(Settings::deserialize(text)); }

// Every key away from its default.
Settings every_key_changed() {
    // Starts from Settings{} and sets every key, so a key the writer drops or misplaces shows up
    // in the fixture comparison.
    Settings s;
    // Titles and names carry a quote, a newline, a backslash, an ampersand, non-ASCII text and an
    // emoji, and there is an untitled tab with no splits and a split with no sources, so escaping,
    // UTF-8 and empty arrays are all exercised.
    s.tabs = {TabConfig{"Main \"one\"\n", {SplitConfig{{Source{Platform::Twitch, "orskwombly"}}},
                                           SplitConfig{{Source{Platform::YouTube, "https://youtu.be/x?a=1&b=\\"}}}}},
              TabConfig{"", {}}, TabConfig{"日本 😀", {SplitConfig{}}}};
    s.selected_tab = 2;
    // The token holds a control character (\x01), so the compact form must escape it and
    // protection must round-trip it.
    s.account = Account{"orsk", "12345", "tok\x01en", "client"};
    s.twitch_client_id = "my-app";
    s.font_size = 18.5f;
    s.ui_scale = 1.25f;
    s.show_timestamps = false;
    s.timestamp_24h = false;
    s.timestamp_seconds = true;
    s.show_badges = false;
    s.show_platform_tags = false;
    s.alternate_rows = true;
    s.separator_lines = true;
    s.animate_emotes = false;
    s.bold_usernames = false;
    s.readable_colors = false;
    s.compact_emotes = true;
    // The largest uint64_t, 18446744073709551615, checks that the writer neither overflows nor
    // rounds it through a float.
    s.message_limit = 18446744073709551615ull;
    s.pause_on_hover = true;
    s.load_recent_messages = false;
    s.show_deleted = false;
    s.highlight_own_name = false;
    s.highlight_words = {"wombly", "Ünïcode", "tab\there"};
    s.highlight_sound = false;
    s.flash_taskbar = false;
    s.auto_update = false;
    s.always_on_top = true;
    // A fractional height and a negative x check that pairs are written exactly and that negative
    // positions survive.
    s.window_size = std::make_pair(460.0f, 720.5f);
    s.window_pos = std::make_pair(-8.0f, 0.1f);
    return s;
}

// The protected token differs from save to save by design; the rest of a
// saved file must be byte for byte what is expected.
std::string without_protected_token(std::string text) {
    // The marker is 20 characters long, so at + 20 is the first character of the protected value
    // and end is its closing quote.
    const size_t at = text.find("\"token_protected\": \"");
    if (at == std::string::npos) return text;
    const size_t end = text.find('"', at + 20);
    // Removes the marker and the value but leaves the closing quote, so `"token_protected":
    // "abc",` becomes `",`; only the first marker goes, and both sides of any comparison must pass
    // through here.
    return text.erase(at, end - at);
}

// Each accepted text carries its own check; every refused text must make deserialize return an
// error.
TEST_F(SettingsTest, ReadingRules) {
    const Settings defaults = Settings::default_settings();
    struct Case {
        std::string text;
        std::function<void(const Settings&)> check;
    };
    const std::vector<Case> accepted = {
        {"{}", [&](const Settings& s) { EXPECT_EQ(s, defaults); }},
        {" \t\r\n[] \n\t\r", [&](const Settings& s) { EXPECT_EQ(s, defaults); }},
        {R"({"font_size": 18})",
         [&](const Settings& s) {
             Settings want = defaults;
             want.font_size = 18.0f;
             EXPECT_EQ(s, want);
         }},
        {R"({"tabs": []})", [](const Settings& s) { EXPECT_TRUE(s.tabs.empty()); }},
        {"[[], 3]",
         [&](const Settings& s) {
             // In the positional array form the first element is tabs and the second selected_tab;
             // keys past the end of the array keep their defaults.
             Settings want = defaults;
             want.tabs.clear();
             want.selected_tab = 3;
             EXPECT_EQ(s, want);
         }},
        {R"({"unknown": {"x": [1, {"y": null}]}, "unknown": 2, "show_badges": false})",
         [](const Settings& s) { EXPECT_FALSE(s.show_badges); }},
        {R"({"tabs": [{"splits": [{}]}]})",
         [](const Settings& s) { EXPECT_EQ(s.tabs, (std::vector<TabConfig>{TabConfig{"", {SplitConfig{}}}})); }},
        {R"({"tabs": [["T", [[[["YouTube", "@a"], {"name": "b", "platform": {"Twitch": null}, "extra": 1}]]]]]})",
         [](const Settings& s) {
             // A source can be written as a [platform, name] array or as an object; the platform
             // can be a bare string or a one-key object whose value is null, and unknown keys in a
             // source object are skipped.
             const std::vector<Source> want = {{Platform::YouTube, "@a"}, {Platform::Twitch, "b"}};
             ASSERT_EQ(s.tabs.size(), 1u);
             EXPECT_EQ(s.tabs[0].title, "T");
             ASSERT_EQ(s.tabs[0].splits.size(), 1u);
             EXPECT_EQ(s.tabs[0].splits[0].sources, want);
         }},
        {R"({"account": ["l", "u", "t", "c"]})",
         [](const Settings& s) { EXPECT_EQ(s.account, (Account{"l", "u", "t", "c"})); }},
        {R"({"message_limit": -0, "selected_tab": 18446744073709551615, "ui_scale": 2})",
         [](const Settings& s) {
             // "-0" reads as 0 even though -1 is refused, and selected_tab takes the full uint64_t
             // range.
             EXPECT_EQ(s.message_limit, 0u);
             EXPECT_EQ(s.selected_tab, 18446744073709551615ull);
             EXPECT_EQ(s.ui_scale, 2.0f);
         }},
        {R"({"window_size": [800, 600.5], "window_pos": null})",
         [](const Settings& s) {
             // A null window_pos leaves the optional empty instead of failing the way a null
             // boolean does.
             EXPECT_EQ(s.window_size, std::make_pair(800.0f, 600.5f));
             EXPECT_FALSE(s.window_pos);
         }},
    };
    // ASSERT stops at the first accepted text that fails and prints the text together with the
    // parser's error.
    for (const auto& c : accepted) {
        auto r = Settings::deserialize(c.text);
        ASSERT_TRUE(std::holds_alternative<Settings>(r)) << c.text << "\n" << std::get<std::string>(r);
        c.check(std::get<Settings>(r));
    }

    // Refused: duplicate known keys at any depth (unknown ones may repeat), wrong types, null for
    // a bool, negative, fractional or exponent integers, 2^64, anything after the value including
    // a form feed and a no-break space, a positional array of 30 elements against 29 keys, a
    // lowercase platform, an unpaired surrogate, a raw 0xFF byte, non-container tops, empty text
    // and deep nesting.
    const std::vector<std::string> refused = {
        R"({"font_size": 12, "font_size": 12})",
        R"({"account": {"login": "l", "user_id": "u", "token": "t", "client_id": "c"}, "account": null})",
        R"({"show_badges": "yes"})",
        R"({"show_badges": null})",
        R"({"message_limit": -1})",
        R"({"message_limit": 10.5})",
        R"({"message_limit": 1e3})",
        R"({"selected_tab": 18446744073709551616})",
        R"({} x)",
        R"({}{})",
        R"({} /)",
        "{}\f",
        "{}\xC2\xA0",
        R"([[], 0, null, "", 14, 1, true, true, false, true, true, false, false, true, true, true, false, 1000,)"
        R"( false, true, true, true, [], true, true, true, false, null, null, "extra"])",
        R"({"tabs": [{"splits": [{"sources": [{"platform": "twitch", "name": "x"}]}]}]})",
        R"({"tabs": [{"splits": [{"sources": [{"platform": {"Twitch": 1}, "name": "x"}]}]}]})",
        R"({"tabs": [{"splits": [{"sources": [{"platform": "Twitch"}]}]}]})",
        R"({"tabs": [{"splits": [{"sources": [["Twitch"]]}]}]})",
        R"({"tabs": [{"title": "a", "title": "b"}]})",
        R"({"tabs": [{"splits": [{"sources": [], "sources": []}]}]})",
        R"({"tabs": [["a", [], 3]]})",
        R"({"tabs": {}})",
        R"({"account": {"login": "l", "user_id": "u", "token": "t"}})",
        R"({"account": ["l", "u", "t"]})",
        R"({"window_size": [1]})",
        R"({"window_size": [1, 2, 3]})",
        R"({"window_size": {"w": 1, "h": 2}})",
        R"({"highlight_words": ["a", 1]})",
        R"({"twitch_client_id": "\ud800"})",
        "{\"twitch_client_id\": \"\xFF\"}",
        R"(["a"])",
        "42",
        "",
        std::string(200, '[') + std::string(200, ']'),
    };
    // EXPECT rather than ASSERT, so every refused text is checked even after one wrongly passes.
    for (const auto& text : refused) EXPECT_TRUE(rejected(text)) << text;
}

// The default is one untitled tab holding one split with a Twitch and a YouTube source, with no
// account and no window geometry.
TEST_F(SettingsTest, DefaultTabHoldsTheTwoDefaultSources) {
    const Settings d = Settings::default_settings();
    ASSERT_EQ(d.tabs.size(), 1u);
    EXPECT_EQ(d.tabs[0].title, "");
    ASSERT_EQ(d.tabs[0].splits.size(), 1u);
    EXPECT_EQ(d.tabs[0].splits[0].sources,
              (std::vector<Source>{{Platform::Twitch, "orskwombly"}, {Platform::YouTube, "@OrskWombly"}}));
    // One expectation covers all three optionals; it fails if any of them is set.
    EXPECT_FALSE(d.account || d.window_size || d.window_pos);
}

// Pins the pretty form: two-space indent, one key per line in declaration order, floats always
// with a fraction, a null account and an empty array written as [] on one line.
TEST_F(SettingsTest, PrettyFormIsExact) {
    Settings s = Settings::default_settings();
    // The added empty split shows how an empty sources array is written inside a nested object.
    s.tabs[0].splits.push_back(SplitConfig{});
    s.highlight_words = {"a"};
    s.window_size = std::make_pair(460.0f, 720.0f);
    const std::string want = R"({
  "tabs": [
    {
      "title": "",
      "splits": [
        {
          "sources": [
            {
              "platform": "Twitch",
              "name": "orskwombly"
            },
            {
              "platform": "YouTube",
              "name": "@OrskWombly"
            }
          ]
        },
        {
          "sources": []
        }
      ]
    }
  ],
  "selected_tab": 0,
  "account": null,
  "twitch_client_id": "",
  "font_size": 14.0,
  "ui_scale": 1.0,
  "show_timestamps": true,
  "timestamp_24h": true,
  "timestamp_seconds": false,
  "show_badges": true,
  "show_platform_tags": true,
  "alternate_rows": false,
  "separator_lines": false,
  "animate_emotes": true,
  "bold_usernames": true,
  "readable_colors": true,
  "compact_emotes": false,
  "message_limit": 1000,
  "pause_on_hover": false,
  "load_recent_messages": true,
  "show_deleted": true,
  "highlight_own_name": true,
  "highlight_words": [
    "a"
  ],
  "highlight_sound": true,
  "flash_taskbar": true,
  "auto_update": true,
  "always_on_top": false,
  "window_size": [
    460.0,
    720.0
  ],
  "window_pos": null
})";
    EXPECT_EQ(s.to_json_pretty(), want);

    // Settings{} has no tabs, so along with the cleared words both empty arrays must come out as
    // "[]" followed by a comma and a newline.
    Settings empty;
    empty.highlight_words.clear();
    EXPECT_NE(empty.to_json_pretty().find("\"tabs\": [],\n"), std::string::npos);
    EXPECT_NE(empty.to_json_pretty().find("\"highlight_words\": [],\n"), std::string::npos);
}

// Both forms of a record with every key away from its default, byte for
// byte: key order, indents, escapes, numbers and the account's two forms.
// Only the protected token's bytes change from save to save.
TEST_F(SettingsTest, EveryKeyIsWrittenExactlyAsBefore) {
    // Fixtures are read from the source tree through WOMBLY_SOURCE_DIR, not from the build folder.
    const auto fixture = [](const char* name) {
        return read_file(fs::path(WOMBLY_SOURCE_DIR) / "tests" / "settings" / "fixtures" / name);
    };
    std::string pretty = every_key_changed().to_json_pretty();
    const std::string marker = "\"token_protected\": \"";
    const size_t at = pretty.find(marker);
    ASSERT_NE(at, std::string::npos) << pretty;
    const size_t from = at + marker.size();
    // Only the protected value is swapped for "PROTECTED", because its bytes differ on every save;
    // the marker must be there since every_key_changed sets an account.
    pretty.replace(from, pretty.find('"', from) - from, "PROTECTED");
    EXPECT_EQ(pretty, fixture("every_key.json"));
    // The compact form holds the token as it is in memory, so it compares with its fixture without
    // any masking.
    EXPECT_EQ(every_key_changed().to_json_compact(), fixture("every_key_compact.json"));
}

// The compact form has no spaces or newlines, writes the account's token in the clear without any
// token_protected key, and writes an unset window_size as null.
TEST_F(SettingsTest, CompactFormHasNoWhiteSpaceAndTheTokenInMemory) {
    Settings s;
    s.account = Account{"l", "u", "secret", "c"};
    s.highlight_words = {"two words"};
    EXPECT_EQ(s.to_json_compact(),
              R"({"tabs":[],"selected_tab":0,"account":{"login":"l","user_id":"u","token":"secret","client_id":"c"},)"
              R"("twitch_client_id":"","font_size":14.0,"ui_scale":1.0,"show_timestamps":true,"timestamp_24h":true,)"
              R"("timestamp_seconds":false,"show_badges":true,"show_platform_tags":true,"alternate_rows":false,)"
              R"("separator_lines":false,"animate_emotes":true,"bold_usernames":true,"readable_colors":true,)"
              R"("compact_emotes":false,"message_limit":1000,"pause_on_hover":false,"load_recent_messages":true,)"
              R"("show_deleted":true,"highlight_own_name":true,"highlight_words":["two words"],"highlight_sound":true,)"
              R"("flash_taskbar":true,"auto_update":true,"always_on_top":false,"window_size":null,"window_pos":null})");
}

// The third check parses the compact text and writes it again, so reading and writing must agree
// byte for byte as well as by value.
TEST_F(SettingsTest, EveryKeyRoundTripsThroughBothForms) {
    const Settings s = every_key_changed();
    EXPECT_EQ(parsed(s.to_json_pretty()), s);
    EXPECT_EQ(parsed(s.to_json_compact()), s);
    EXPECT_EQ(parsed(s.to_json_compact()).to_json_compact(), s.to_json_compact());
}

// Floats are written in the shortest text that reads back to the same float: whole values get
// ".0", exponents have no '+' or leading zeros (1e20, 1.5e-7), and 16777216 stays positional.
TEST_F(SettingsTest, FloatsAreWrittenInTheirShortestExactForm) {
    struct Case {
        float value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {14.0f, "14.0"}, {1.25f, "1.25"}, {0.1f, "0.1"}, {-8.0f, "-8.0"}, {0.0f, "0.0"},
        {16777216.0f, "16777216.0"}, {123456.7f, "123456.7"}, {1e20f, "1e20"}, {3.4028235e38f, "3.4028235e38"},
        {1.5e-7f, "1.5e-7"},
    };
    for (const auto& c : cases) {
        Settings s;
        s.font_size = c.value;
        // The trailing comma makes the search match the whole number, so "14.0" cannot pass as the
        // prefix of a longer number.
        EXPECT_NE(s.to_json_compact().find("\"font_size\":" + c.text + ","), std::string::npos) << c.text;
    }
    // Whatever the value, the text reads back to the same 32-bit float.
    std::mt19937 rng(7);
    // Seed 7 makes the 2000 bit patterns the same on every run; memcpy turns each into a float,
    // covering negatives, subnormals and huge values, and non-finite ones are skipped because they
    // are written as defaults instead.
    for (int i = 0; i < 2000; ++i) {
        uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f)) continue;
        Settings s;
        s.ui_scale = f;
        EXPECT_EQ(parsed(s.to_json_compact()).ui_scale, f) << bits;
    }
}

// A non-finite float is written as its key's default: 14 for font_size and 1 for ui_scale, and a
// pair with any non-finite half is written as null.
TEST_F(SettingsTest, NonFiniteFloatsWriteTheKeyDefault) {
    Settings s;
    s.font_size = std::numeric_limits<float>::quiet_NaN();
    s.ui_scale = std::numeric_limits<float>::infinity();
    s.window_size = std::make_pair(460.0f, -std::numeric_limits<float>::infinity());
    s.window_pos = std::make_pair(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    const Settings back = parsed(s.to_json_pretty());
    EXPECT_EQ(back.font_size, 14.0f);
    EXPECT_EQ(back.ui_scale, 1.0f);
    EXPECT_FALSE(back.window_size);
    EXPECT_FALSE(back.window_pos);
}

// A file with a clear token still loads, but no save writes that token again: it writes an empty
// "token" and puts a protected form after client_id.
TEST_F(SettingsTest, TokenIsStoredProtectedAndOldClearTokensStillLoad) {
    const std::string old_file =
        R"({"account": {"login": "orsk", "user_id": "1", "token": "abc123secret", "client_id": "cid"}, "font_size": 16})";
    const Settings loaded = parsed(old_file);
    ASSERT_EQ(loaded.account, (Account{"orsk", "1", "abc123secret", "cid"}));

    const std::string first = loaded.to_json_pretty();
    const std::string second = loaded.to_json_pretty();
    EXPECT_EQ(first.find("abc123secret"), std::string::npos);
    // The snippet also fixes the order and four-space indent inside the account object: token,
    // then client_id, then token_protected.
    EXPECT_NE(first.find("\"token\": \"\",\n    \"client_id\": \"cid\",\n    \"token_protected\": \""),
              std::string::npos)
        << first;
    // Two saves of the same settings differ, yet each reads back to the same account.
    EXPECT_NE(first, second);  // a fresh nonce every save
    EXPECT_EQ(parsed(first), loaded);
    EXPECT_EQ(parsed(second), loaded);

    // Apart from the protected bytes, two saves are identical.
    EXPECT_EQ(without_protected_token(first), without_protected_token(second));
}

// The run is logged out, but the file it writes holds the login as it was,
// for a later start that can unlock it.
TEST_F(SettingsTest, TokenThatCannotBeUnprotectedIsKeptLocked) {
    // After an unreadable protected token, want is the settings with no account, since the run
    // must act as logged out.
    Settings s = every_key_changed();
    const std::string saved = s.to_json_pretty();
    Settings want = s;
    want.account.reset();

    // Adding 20 skips the marker, as in without_protected_token, so at is the first character of
    // the value.
    const size_t at = saved.find("\"token_protected\": \"") + 20;
    std::string tampered = saved;
    // Writes 'B' if the character was 'A', and 'A' otherwise, so the character always changes.
    tampered[at + 10] = tampered[at + 10] == 'A' ? 'B' : 'A';
    std::string not_base64 = saved;
    not_base64.insert(at, "*");
    auto expect_locked = [&](const std::string& file) {
        Settings read = parsed(file);
        // The account is kept locked with an empty token and a non-empty reason, and writing again
        // reproduces the file byte for byte, protected value included, so no fresh nonce is drawn
        // for a locked login.
        ASSERT_TRUE(read.locked_account);
        EXPECT_FALSE(read.locked_account->reason.empty());
        EXPECT_EQ(read.locked_account->account, (Account{"orsk", "12345", "", "client"}));
        EXPECT_EQ(read.to_json_pretty(), file);
        read.locked_account.reset();
        EXPECT_EQ(read, want);
    };
    expect_locked(tampered);
    expect_locked(not_base64);

#ifndef _WIN32
    // The same file read by another user, whose key differs. On Windows the
    // key is the system's own for the signed-in user, which one process
    // cannot change.
    const fs::path other = fresh_dir("other_user");
    // A fresh data folder holds no key, so the saved token, though intact, cannot be unprotected
    // there.
    setenv("XDG_DATA_HOME", other.c_str(), 1);
    expect_locked(saved);
    // Reading alone never creates a user key in the new folder.
    EXPECT_FALSE(fs::exists(other / "WomblyJabberloom" / "user.key"));
#endif

    // A login, or a log out, is what replaces it.
    Settings logged_in = parsed(tampered);
    logged_in.account = Account{"new", "2", "fresh", "client"};
    EXPECT_EQ(parsed(logged_in.to_json_pretty()).account, logged_in.account);
    // Clearing locked_account is the log out; the file then reads as want, with no account at all.
    Settings logged_out = parsed(tampered);
    logged_out.locked_account.reset();
    EXPECT_EQ(parsed(logged_out.to_json_pretty()), want);
}

#ifndef _WIN32
// A save while the key cannot be read keeps the login this run read or wrote
// before; on Windows the key is the system's own, which a test cannot break.
TEST_F(SettingsTest, AKeyThatFailsAtASaveKeepsTheLoginAsLastProtected) {
    // The first save protects the token while the key works; the file is then moved away and a
    // folder put in its place, so protect_for_user fails.
    Settings s = every_key_changed();
    const std::string before = s.to_json_pretty();
    const fs::path key = platform::user_key_file();
    fs::rename(key, data_home_ / "key.away");
    fs::create_directory(key);  // a folder where the key file was: unreadable
    // Checks that protection really fails before the saves below rely on that.
    ASSERT_TRUE(std::holds_alternative<std::string>(platform::protect_for_user(platform::Bytes{1, 2})));

    // The same bytes, protected value included, show that a save without the key reuses what this
    // run protected earlier.
    EXPECT_EQ(s.to_json_pretty(), before);
    // A login this run never protected is not kept without protection.
    Settings other = s;
    other.account->token = "another";
    Settings logged_out = s;
    logged_out.account.reset();
    EXPECT_EQ(other.to_json_pretty(), logged_out.to_json_pretty());

    // With the key back, the earlier file unlocks and reads as the full settings.
    fs::remove(key);
    fs::rename(data_home_ / "key.away", key);
    EXPECT_EQ(parsed(before), s);
}
#endif

// A missing file gives defaults and no rejection; a file with a wrong type is rejected with an
// error and defaults; a folder named settings.json is not rejected but reported as unreadable with
// "it is a folder".
TEST_F(SettingsTest, LoadTellsMissingFromRejectedFiles) {
    const fs::path dir = fresh_dir("load");
    // load_settings_file takes the folder; "absent" does not exist at all.
    SettingsLoad missing = load_settings_file(dir / "absent");
    EXPECT_FALSE(missing.rejected);
    EXPECT_EQ(missing.settings, Settings::default_settings());

    write_file(dir / "settings.json", R"({"font_size": 20})");
    SettingsLoad good = load_settings_file(dir);
    EXPECT_FALSE(good.rejected);
    EXPECT_EQ(good.settings.font_size, 20.0f);

    write_file(dir / "settings.json", R"({"font_size": "big"})");
    SettingsLoad bad = load_settings_file(dir);
    EXPECT_TRUE(bad.rejected);
    EXPECT_FALSE(bad.error.empty());
    EXPECT_EQ(bad.settings, Settings::default_settings());

    fs::remove(dir / "settings.json");
    fs::create_directory(dir / "settings.json");  // there, but cannot be read as a file
    const SettingsLoad folder = load_settings_file(dir);
    EXPECT_FALSE(folder.rejected);
    EXPECT_EQ(folder.unreadable, "it is a folder");
}

// Sorted, so the result does not depend on the order the directory is listed in.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Rejected files are set aside as .bad, the older .bad moving to .bad.1, while only good files
// become the .bak copy.
TEST_F(SettingsTest, SaveReplacesTheFileAndKeepsARejectedOneAsBad) {
    // The nested folders do not exist yet; the save must create them.
    const fs::path dir = fresh_dir("save") / "nested" / "WomblyJabberloom";
    Settings s = every_key_changed();
    ASSERT_EQ(write_settings_file(s, dir, false), std::nullopt);
    EXPECT_EQ(parsed(read_file(dir / "settings.json")), s);
    // No temporary file is left, and there was no file to keep a copy of.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});

    const std::string broken = R"({"tabs": [{"title": "my tabs"}], "message_limit": -5})";
    write_file(dir / "settings.json", broken);
    write_file(dir / "settings.json.bad", "older");
    const SettingsLoad load = load_settings_file(dir);
    ASSERT_TRUE(load.rejected);
    // Passing load.rejected tells the save to keep the file it replaces as .bad instead of as the
    // good copy.
    ASSERT_EQ(write_settings_file(load.settings, dir, load.rejected), std::nullopt);
    EXPECT_EQ(read_file(dir / "settings.json.bad"), broken);
    EXPECT_EQ(parsed(read_file(dir / "settings.json")), Settings::default_settings());
    // A rejected file is no good copy.
    EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));

    // Later saves leave the kept file alone, and keep the one they replace.
    const std::string defaults_file = read_file(dir / "settings.json");
    ASSERT_EQ(write_settings_file(s, dir, false), std::nullopt);
    EXPECT_EQ(read_file(dir / "settings.json.bad"), broken);
    EXPECT_EQ(read_file(dir / "settings.json.bak"), defaults_file);
    // The earlier "older" .bad has moved one generation on to .bad.1.
    EXPECT_EQ(read_file(dir / "settings.json.bad.1"), "older");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json", "settings.json.bad", "settings.json.bad.1",
                                                       "settings.json.bak"}));
}

// What a folder holds, file name to bytes; a folder in it reads as FOLDER.
using Files = std::map<std::string, std::string>;
// A marker no test file holds; put_files makes a folder for it and files_in reads folders back as
// it.
const std::string FOLDER = "<a folder>";

// A folder is made with a file "inside", so it is not empty.
void put_files(const fs::path& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes != FOLDER) {
            write_file(dir / name, bytes);
            continue;
        }
        fs::create_directory(dir / name);
        write_file(dir / name / "inside", "x");
    }
}

// Protected tokens are stripped, so this compares with expected maps that went through
// without_protected_token too.
Files files_in(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_directory() ? FOLDER : without_protected_token(read_file(entry.path()));
    }
    return files;
}

// The disk as it is, except that "settings.json" fails to read with `error`.
SettingsFileReader failing_settings_read(const char* error) {
    // With a null error every file is read from disk; otherwise only "settings.json" fails as
    // CannotRead with the given message, and its copy is still read normally.
    return [error](const fs::path& file) -> std::variant<std::string, platform::FileReadError> {
        if (error && file.filename() == "settings.json")
            return platform::FileReadError{platform::FileReadError::Kind::CannotRead, error};
        return platform::read_file(file);
    };
}

// Version 3 stands for the file and version 2 for the copy, so the settings a start reads show
// where they came from; cut_off is the first half of version 3's text, which is rejected.
TEST_F(SettingsTest, StartFallsBackOnTheLastGoodCopy) {
    const std::string good = test::saved_version(3).to_json_pretty();
    const std::string older = test::saved_version(2).to_json_pretty();
    const std::string cut_off = good.substr(0, good.size() / 2);
    const std::string defaults = Settings::default_settings().to_json_pretty();
    // Which settings a start must read: the defaults, the file (version 3) or the copy (version
    // 2).
    enum From { Defaults, File, Copy };
    struct Case {
        const char* name;
        std::optional<std::string> file, copy;  // "settings.json", "settings.json.bak"
        From from;
        bool rejected;
        Files on_disk;  // the folder after the last start's saves
        Files also = {};  // more files there before the first start
        // How the first start fails to read "settings.json", and what it says.
        const char* read_error = nullptr;
        std::optional<std::string> unreadable = {};
        std::vector<std::string> later_files = {};  // "settings.json" before each later start
        bool key_hidden = false;               // the user's key cannot be had during these starts
        std::optional<From> next = {};         // what the start after reads; unset: as the first
    };
    // "first start" ends with defaults in both files because the second save copies the first;
    // "both bad" has a 40-byte copy, rejected too, so defaults win; "three rejected starts" ends
    // with {3, {2 and {1 as .bad, .bad.1 and .bad.2, and "earlier" is gone.
    const Case cases[] = {
        {"first start", std::nullopt, std::nullopt, Defaults, false,
         {{"settings.json", defaults}, {"settings.json.bak", defaults}}},
        {"missing file", std::nullopt, older, Copy, false, {{"settings.json", older}, {"settings.json.bak", older}}},
        {"empty file", "", older, Copy, true,
         {{"settings.json", older}, {"settings.json.bad", ""}, {"settings.json.bak", older}}},
        {"cut-off JSON", cut_off, older, Copy, true,
         {{"settings.json", older}, {"settings.json.bad", cut_off}, {"settings.json.bak", older}}},
        {"empty file, no copy", "", std::nullopt, Defaults, true,
         {{"settings.json", defaults}, {"settings.json.bad", ""}, {"settings.json.bak", defaults}}},
        {"both bad", cut_off, older.substr(0, 40), Defaults, true,
         {{"settings.json", defaults}, {"settings.json.bad", cut_off}, {"settings.json.bak", defaults}}},
        {"good file beside a copy", good, older, File, false, {{"settings.json", good}, {"settings.json.bak", good}}},
        // There but unreadable: the run starts from the copy and leaves both alone.
        {"no permission to read", good, older, Copy, false, {{"settings.json", good}, {"settings.json.bak", older}},
         {}, "Permission denied", "Permission denied", {}, false, File},
        {"disk error, no copy", good, std::nullopt, Defaults, false, {{"settings.json", good}}, {},
         "Input/output error", "Input/output error", {}, false, File},
        {"a folder in its place", FOLDER, older, Copy, false, {{"settings.json", FOLDER}, {"settings.json.bak", older}},
         {}, nullptr, "it is a folder"},
        // Rejected files are kept, each older one a generation further, at most three.
        {"rejected beside an earlier bad one", cut_off, older, Copy, true,
         {{"settings.json", older},
          {"settings.json.bad", cut_off},
          {"settings.json.bad.1", "earlier"},
          {"settings.json.bak", older}},
         {{"settings.json.bad", "earlier"}}},
        {"three rejected starts in a row", "{1", older, Copy, true,
         {{"settings.json", older},
          {"settings.json.bad", "{3"},
          {"settings.json.bad.1", "{2"},
          {"settings.json.bad.2", "{1"},
          {"settings.json.bak", older}},
         {{"settings.json.bad", "earlier"}}, nullptr, std::nullopt, {"{2", "{3"}},
        // The login stays locked through two saves and comes back with the key.
        {"token that cannot be unlocked", good, std::nullopt, File, false,
         {{"settings.json", good}, {"settings.json.bak", good}}, {}, nullptr, std::nullopt, {}, true},
    };
    // One folder with no user key serves every key_hidden case.
    const fs::path no_key = fresh_dir("no_key");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // The system's data protection keeps the key: one process cannot hide it.
        if (c.key_hidden) continue;
#endif
        // Each case starts in its own folder.
        const fs::path dir = fresh_dir("fallback");
        // Written through put_files, so the FOLDER case makes a folder named settings.json.
        if (c.file) put_files(dir, {{"settings.json", *c.file}});
        if (c.copy) write_file(dir / "settings.json.bak", *c.copy);
        // Extra files go in after the file and copy, such as an earlier .bad.
        put_files(dir, c.also);
        // Maps a From to the settings a start must read from it.
        const auto settings_of = [&](From from) {
            return from == File ? test::saved_version(3) : from == Copy ? test::saved_version(2)
                                                                         : Settings::default_settings();
        };
        const Settings want = settings_of(c.from);
        // Pointing the data home at no_key keeps version 3's token locked; the case restores it
        // after its starts.
        if (c.key_hidden) setenv("XDG_DATA_HOME", no_key.c_str(), 1);

        // Start 0 is the first start; before each later one the next text of later_files becomes
        // settings.json, so "three rejected starts" reads {1, then {2, then {3.
        for (size_t start = 0; start <= c.later_files.size(); ++start) {
            if (start > 0) write_file(dir / "settings.json", c.later_files[start - 1]);
            const SettingsLoad load = load_settings_file(dir, failing_settings_read(c.read_error));
            EXPECT_EQ(load.rejected, c.rejected);
            EXPECT_EQ(load.restored_from_backup, c.from == Copy);
            EXPECT_EQ(load.unreadable, c.unreadable);
            // The login must come back locked and not logged in; the rest must match, so want's
            // account is put back before comparing.
            if (c.key_hidden) {
                ASSERT_TRUE(load.settings.locked_account);
                EXPECT_FALSE(load.settings.account);
                Settings unlocked = load.settings;
                unlocked.account = want.account;
                unlocked.locked_account.reset();
                EXPECT_EQ(unlocked, want);
            } else {
                EXPECT_EQ(load.settings, want);
            }
            // Saving is suspended for a run that could not read its file.
            if (load.unreadable) continue;

            // The first save keeps a rejected file as bad, and only a file that
            // reads as the next good copy; a second save keeps the first.
            ASSERT_EQ(write_settings_file(load.settings, dir, load.rejected), std::nullopt);
            // On the first start only: .bad holds the rejected text (empty text when nothing was
            // kept), and .bak holds the good file just replaced, or else the copy untouched, since
            // a rejected file never becomes the copy.
            if (start == 0) {
                EXPECT_EQ(read_file(dir / "settings.json.bad"), c.rejected ? *c.file : "");
                EXPECT_EQ(without_protected_token(read_file(dir / "settings.json.bak")),
                          without_protected_token(c.from == File ? good : c.copy.value_or("")));
            }
            // A second save replaces the file the first save wrote and keeps that one as .bak.
            ASSERT_EQ(write_settings_file(load.settings, dir, false), std::nullopt);
        }
        // Restores the test's own key folder, which the key_hidden case changed.
        setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        Files on_disk = c.on_disk;
        // Expected texts such as version 3 hold a protected token, so they are stripped like
        // files_in's.
        for (auto& [name, bytes] : on_disk) bytes = without_protected_token(bytes);
        EXPECT_EQ(files_in(dir), on_disk);

        // A start with the real reader and key finds no rejected file, because the saves replaced
        // it; only a folder at settings.json stays unreadable and falls back on the copy.
        const SettingsLoad next = load_settings_file(dir);
        const bool still_unreadable = c.file == FOLDER;
        EXPECT_EQ(next.settings, settings_of(c.next.value_or(c.from)));
        EXPECT_FALSE(next.rejected);
        EXPECT_EQ(next.restored_from_backup, still_unreadable);
        EXPECT_EQ(next.unreadable.has_value(), still_unreadable);
    }
}

// A non-empty folder named settings.json makes the save fail; the folder's contents stay as they
// were and no temporary file or .bak is left behind.
TEST_F(SettingsTest, SaveThatCannotReplaceTheFileLeavesTheFolderAsItWas) {
    const fs::path dir = fresh_dir("nowrite");
    // A folder stands where the file goes: nothing can take its place.
    fs::create_directory(dir / "settings.json");
    write_file(dir / "settings.json" / "inside", "x");
    EXPECT_TRUE(write_settings_file(every_key_changed(), dir, false).has_value());
    EXPECT_EQ(read_file(dir / "settings.json" / "inside"), "x");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});

    // A folder that cannot be created: a file stands in its way.
    write_file(dir / "blocked", "x");
    // Creating a folder under a regular file fails, and the save reports it as an error.
    EXPECT_TRUE(write_settings_file(Settings{}, dir / "blocked" / "sub", false).has_value());
}

#ifndef _WIN32
// A process that saves again and again is killed at random moments; the
// start after each kill must find one of the versions that process saved,
// whole, and never fall back on the copy or the defaults. Each kill comes a
// random part of one save's time after a save began, so it lands anywhere in
// one: while a temporary file is written or synced, around the renames, or
// while the copy of the replaced file is made.
TEST_F(SettingsTest, ASaverKilledAtAnyMomentLeavesAVersionItSaved) {
    // Version 0 is saved first, so the file holds a version the saver wrote even before the first
    // kill.
    const fs::path dir = fresh_dir("killed");
    ASSERT_EQ(write_settings_file(test::saved_version(0), dir, false), std::nullopt);
    std::mt19937_64 random(std::random_device{}());
    // Only the data home and PATH reach the child, so it protects with this test's user key.
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home_.string(), "PATH=/usr/bin:/bin"};
    constexpr int KILLS = 200;
    // The first version the next saver writes; it moves past every version a killed saver began,
    // so no number is saved twice.
    uint64_t next = 1;
    int mid_write = 0;
    for (int round = 0; round < KILLS; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        // SETTINGS_SAVER is the saver program's path; it saves versions next, next + 1, and
        // onward.
        test::Child saver = test::spawn({SETTINGS_SAVER, dir.string(), std::to_string(next)}, env);
        ASSERT_EQ(saver.read_line(test::PROGRAM_DEADLINE), "saving " + std::to_string(next)) << saver.output();
        const auto began = std::chrono::steady_clock::now();
        // The time from "saving next" to "saving next+1" is one whole save plus its messages, and
        // sets the range of the random sleep below.
        ASSERT_EQ(saver.read_line(test::WAIT_DEADLINE), "saved " + std::to_string(next));
        ASSERT_EQ(saver.read_line(test::WAIT_DEADLINE), "saving " + std::to_string(next + 1));
        const auto one_save = std::chrono::steady_clock::now() - began;
        // Not a wait for anything: the moment of the kill, drawn at random.
        std::this_thread::sleep_for(std::uniform_real_distribution<double>(0.0, 1.0)(random) * one_save);
        // SIGKILL cannot be caught, so the save under way stops wherever it is.
        ASSERT_EQ(::kill(saver.pid(), SIGKILL), 0);
        ASSERT_TRUE(saver.wait_exit(test::WAIT_DEADLINE));

        // What it said before it died bounds what the file may hold.
        uint64_t saved = next, started = next + 1;
        while (auto line = saver.read_line(test::WAIT_DEADLINE)) {
            if (line->starts_with("saving ")) started = std::stoull(line->substr(7));
            if (line->starts_with("saved ")) saved = std::stoull(line->substr(6));
        }
        // The file must read whole, as itself, not through the copy: versions between the last
        // "saved" and the last "saving" are allowed.
        const SettingsLoad start = load_settings_file(dir);
        ASSERT_FALSE(start.rejected) << start.error;
        ASSERT_FALSE(start.restored_from_backup);
        const std::optional<uint64_t> version = test::version_of(start.settings);
        ASSERT_TRUE(version) << "settings that no save wrote:\n" << read_file(dir / "settings.json");
        EXPECT_GE(*version, saved);
        EXPECT_LE(*version, started);
        // For example, if the last line read was "saving 8", the next saver starts at 9.
        next = started + 1;

        // A kill in the middle of a write leaves its temporary file behind;
        // every writer's name differs, so it is only clutter.
        for (const std::string& name : names_in(dir)) {
            // Removed so files from earlier kills are not counted again.
            if (name.find(".tmp-") == std::string::npos) continue;
            ++mid_write;
            fs::remove(dir / name);
        }
    }
    // Printed for information only; nothing depends on the count.
    std::printf("%d of %d kills came while a file was being written\n", mid_write, KILLS);
}
#endif

// Pixels divided by pixels per point: 690 x 1080 at 1.5 gives 460 x 720 and -12 gives -8; a zero
// or NaN scale leaves the values unchanged.
TEST_F(SettingsTest, WindowLayoutIsSavedInNativePoints) {
    struct Case {
        std::pair<float, float> pixels;
        float ppp;
        std::pair<float, float> points;
    };
    const std::vector<Case> cases = {
        {{460, 720}, 1.0f, {460, 720}},
        {{920, 1440}, 2.0f, {460, 720}},
        {{690, 1080}, 1.5f, {460, 720}},
        {{-12, 30}, 1.5f, {-8, 20}},
        {{460, 720}, 0.0f, {460, 720}},
        {{460, 720}, std::numeric_limits<float>::quiet_NaN(), {460, 720}},
    };
    for (const auto& c : cases) EXPECT_EQ(physical_to_native_points(c.pixels, c.ppp), c.points) << c.ppp;

    Settings s;
    s.window_size = std::make_pair(300.0f, 400.0f);
    s.window_pos = std::make_pair(10.0f, 20.0f);
    // A report with neither size nor position leaves both saved values untouched.
    refresh_window_layout(s, WindowReport{std::nullopt, std::nullopt, 2.0f});  // minimised: nothing reported
    EXPECT_EQ(s.window_size, std::make_pair(300.0f, 400.0f));
    EXPECT_EQ(s.window_pos, std::make_pair(10.0f, 20.0f));
    // A reported size of 1000 x 800 at scale 2 is stored as 500 x 400, while the unreported
    // position keeps its old value.
    refresh_window_layout(s, WindowReport{std::make_pair(1000.0f, 800.0f), std::nullopt, 2.0f});
    EXPECT_EQ(s.window_size, std::make_pair(500.0f, 400.0f));
    EXPECT_EQ(s.window_pos, std::make_pair(10.0f, 20.0f));
}

// A set APPDATA wins even when empty, which gives the relative "WomblyJabberloom"; otherwise
// HOME/.config is used, relative when HOME is empty, and "./WomblyJabberloom" when neither is set.
TEST(ConfigDir, FollowsAppDataThenHome) {
    const auto saved_appdata = platform::env_var("APPDATA");
    const auto saved_home = platform::env_var("HOME");
    struct Case {
        std::optional<std::string> appdata, home;
        fs::path want;
    };
    const std::vector<Case> cases = {
        {"/c/Users/o/AppData/Roaming", "/home/o", fs::path("/c/Users/o/AppData/Roaming/WomblyJabberloom")},
        {"", "/home/o", fs::path("WomblyJabberloom")},
        {std::nullopt, "/home/o", fs::path("/home/o/.config/WomblyJabberloom")},
        {std::nullopt, "", fs::path(".config/WomblyJabberloom")},
        {std::nullopt, std::nullopt, fs::path("./WomblyJabberloom")},
    };
    for (const auto& c : cases) {
        // Each case sets or unsets both variables, so one case's values never leak into the next.
        c.appdata ? setenv("APPDATA", c.appdata->c_str(), 1) : unsetenv("APPDATA");
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        EXPECT_EQ(config_dir(), c.want);
    }
    // Puts back both variables as they were, so tests run after this one see the same environment.
    saved_appdata ? setenv("APPDATA", saved_appdata->c_str(), 1) : unsetenv("APPDATA");
    saved_home ? setenv("HOME", saved_home->c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace wombly
