// Base addresses of the web services the Twitch client talks to besides chat.
// Each is the service's published host with an environment override, read at
// every call so tests (and users behind a mirror) can point it elsewhere. No
// trailing "/".
#pragma once

#include <string>
#include <string_view>

namespace wombly {

inline constexpr std::string_view HELIX_URL = "https://api.twitch.tv";
inline constexpr const char* HELIX_URL_ENV = "WOMBLY_HELIX_URL";
inline constexpr std::string_view FFZ_URL = "https://api.frankerfacez.com";
inline constexpr const char* FFZ_URL_ENV = "WOMBLY_FFZ_URL";
inline constexpr std::string_view BTTV_URL = "https://api.betterttv.net";
inline constexpr const char* BTTV_URL_ENV = "WOMBLY_BTTV_URL";
inline constexpr std::string_view BTTV_CDN_URL = "https://cdn.betterttv.net";
inline constexpr const char* BTTV_CDN_URL_ENV = "WOMBLY_BTTV_CDN_URL";
inline constexpr std::string_view SEVENTV_URL = "https://7tv.io";
inline constexpr const char* SEVENTV_URL_ENV = "WOMBLY_7TV_URL";
inline constexpr std::string_view RECENT_MESSAGES_URL = "https://recent-messages.robotty.de";
inline constexpr const char* RECENT_MESSAGES_URL_ENV = "WOMBLY_RECENT_MESSAGES_URL";
// The website, whose channel pages the client opens in the browser.
inline constexpr std::string_view TWITCH_WEB_URL = "https://www.twitch.tv";
inline constexpr const char* TWITCH_WEB_URL_ENV = "WOMBLY_TWITCH_WEB_URL";

std::string helix_base_url();
std::string ffz_base_url();
std::string bttv_base_url();
std::string bttv_cdn_base_url();
std::string seventv_base_url();
std::string recent_messages_base_url();
// An override is used as given here (a trailing "/" stays).
std::string twitch_web_base_url();

}  // namespace wombly
