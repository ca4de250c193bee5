// The parts of the platform layer that are the same on every system.
#include "platform/platform.hpp"

#include "base/text.hpp"

namespace wombly::platform {

std::string service_url(const char* env_name, std::string_view builtin) {
    auto v = env_var(env_name);
    if (v && !v->empty()) return *v;
    return std::string(builtin);
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool url_may_be_opened(std::string_view url) {
    const std::string lowered = ascii_lower(url.substr(0, 8));
    const bool http = lowered.rfind("http://", 0) == 0 && url.size() > 7;
    const bool https = lowered.rfind("https://", 0) == 0 && url.size() > 8;
    if (!http && !https) return false;
    // A control character could end the argument early or smuggle a second one.
    for (char ch : url) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

}  // namespace wombly::platform
