// The settings the crash test's saver writes: one version per number, each
// unlike the one before in its tabs, its words, its account and its length,
// so a file that mixed two saves, or lost the end of one, matches none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings.hpp"

namespace wombly::test {

inline Settings saved_version(uint64_t n) {
    const std::string number = std::to_string(n);
    Settings s = Settings::default_settings();
    s.tabs.clear();
    for (uint64_t t = 0; t <= n % 5; ++t) {
        s.tabs.push_back(TabConfig{"version " + number + " tab " + std::to_string(t),
                                   {SplitConfig{{Source{Platform::Twitch, "chan" + std::to_string(n + t)},
                                                 Source{Platform::YouTube, "@saver" + number}}}}});
    }
    s.selected_tab = n % 5;
    s.message_limit = 50 + n;
    s.highlight_words.assign(n % 7, "word" + number);
    s.account = Account{"saver", number, "token-" + number, "client"};
    return s;
}

// The number of the version `s` is; nothing for settings the saver never wrote.
inline std::optional<uint64_t> version_of(const Settings& s) {
    if (s.message_limit < 50) return std::nullopt;
    const uint64_t n = s.message_limit - 50;
    if (!(s == saved_version(n))) return std::nullopt;
    return n;
}

}  // namespace wombly::test
