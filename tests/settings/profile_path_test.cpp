// A user whose profile folder has letters outside ASCII (and outside any one
// ANSI code page) keeps settings like anyone else, and errors name the folder
// as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "settings.hpp"
#include "support/test_files.hpp"

using namespace wombly;
namespace fs = std::filesystem;

namespace {

const std::string USER_NAME = "Zo\xC3\xAB \xC3\x98ster \xE5\xBC\xA0\xE4\xBC\x9F";  // "Zoë Øster 张伟"

class ProfilePath : public testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::env_var("APPDATA");
        appdata_ = test::fresh_dir("wombly_profile", "users") / platform::path_from_utf8(USER_NAME) / "AppData" /
                   "Roaming";
        fs::create_directories(appdata_);
        setenv("APPDATA", appdata_.c_str(), 1);
    }
    void TearDown() override { saved_ ? setenv("APPDATA", saved_->c_str(), 1) : unsetenv("APPDATA"); }

    std::optional<std::string> saved_;
    fs::path appdata_;
};

TEST_F(ProfilePath, SettingsRoundTripInAFolderWithNonAsciiLetters) {
    const fs::path folder = config_dir();
    EXPECT_EQ(folder, appdata_ / "WomblyJabberloom");
    EXPECT_NE(platform::path_to_utf8(folder).find(USER_NAME), std::string::npos);

    Settings s = Settings::default_settings();
    s.highlight_words = {"wombat", USER_NAME};
    ASSERT_EQ(write_settings_file(s, folder, false), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(appdata_ / "WomblyJabberloom" / "settings.json"));

    const SettingsLoad back = load_settings_file(folder);
    EXPECT_FALSE(back.rejected) << back.error;
    EXPECT_EQ(back.settings.highlight_words, s.highlight_words);
}

TEST_F(ProfilePath, AFolderThatCannotBeMadeIsNamedInTheError) {
    // A file where the settings folder should be: nothing can be written below it.
    const fs::path folder = appdata_ / "WomblyJabberloom";
    test::write_file(folder, "not a folder");
    const auto error = write_settings_file(Settings::default_settings(), folder, false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("cannot create ", 0), 0u) << *error;
    EXPECT_NE(error->find(USER_NAME), std::string::npos) << *error;
}

}  // namespace
