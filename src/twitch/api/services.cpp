/*
 * Builds each service's base address by passing an environment variable name and the built-in host
 * to platform::service_url, then stripping trailing slashes; the website address alone keeps what
 * it gets.
 */
#include "twitch/api/services.hpp"

#include "platform/platform.hpp"

namespace wombly {

namespace {

std::string base_url(const char* env_name, std::string_view builtin) {
    std::string url = platform::service_url(env_name, builtin);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

std::string helix_base_url() { return base_url(HELIX_URL_ENV, HELIX_URL); }
std::string ffz_base_url() { return base_url(FFZ_URL_ENV, FFZ_URL); }
std::string bttv_base_url() { return base_url(BTTV_URL_ENV, BTTV_URL); }
std::string bttv_cdn_base_url() { return base_url(BTTV_CDN_URL_ENV, BTTV_CDN_URL); }
std::string seventv_base_url() { return base_url(SEVENTV_URL_ENV, SEVENTV_URL); }
std::string recent_messages_base_url() { return base_url(RECENT_MESSAGES_URL_ENV, RECENT_MESSAGES_URL); }
std::string twitch_web_base_url() { return platform::service_url(TWITCH_WEB_URL_ENV, TWITCH_WEB_URL); }

}  // namespace wombly
