#include "twitch/chat/channel_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wombly {
namespace {

// The server's spelling (the store's key) keeps its case and any "#" past the
// start; the login that names sources is the same text lower-cased.
TEST(ChannelName, DropsEveryLeadingHashAndLowerCasesOnlyTheLogin) {
    struct Case {
        std::string channel, without_hash, login;
    } cases[] = {
        {"#orskwombly", "orskwombly", "orskwombly"},
        {"###OrskWombly", "OrskWombly", "orskwombly"},
        {"OrskWombly", "OrskWombly", "orskwombly"},
        {"#a#b", "a#b", "a#b"},
        {"#", "", ""},
        {"", "", ""},
        {" #x", " #x", " #x"},                                   // white space is the caller's to trim
        {"#\xC3\x84RGER", "\xC3\x84RGER", "\xC3\xA4rger"},        // Unicode lower-casing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(channel_without_hash(c.channel), c.without_hash) << c.channel;
        EXPECT_EQ(twitch_channel_login(c.channel), c.login) << c.channel;
        const Source source = twitch_source(c.channel);
        EXPECT_EQ(source.platform, Platform::Twitch);
        EXPECT_EQ(source.name, c.login) << c.channel;
    }
}

}  // namespace
}  // namespace wombly
