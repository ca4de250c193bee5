// The one place for operating-system services the rest of the program needs.
// Linux implementation in platform_linux.cpp, Windows in platform_windows.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wombly::platform {

using Bytes = std::vector<uint8_t>;

// Per-user data protection: bytes protected for the current user can only be
// unprotected by that user. Errors are short English texts.
std::variant<Bytes, std::string> protect_for_user(const Bytes& plain);
std::variant<Bytes, std::string> unprotect_for_user(const Bytes& protected_bytes);

// Opens an http: or https: URL in the default browser; anything else is refused.
bool open_url(std::string_view url);
// Opens an existing folder in the file manager.
bool open_folder(const std::filesystem::path& folder);

// The mention sound; does nothing where no sound service exists.
void play_notification_sound();

// Names the calling thread (cut to what the system allows); failures are ignored.
void set_current_thread_name(std::string_view name);

std::filesystem::path executable_path();

// Environment variable, absent when unset.
std::optional<std::string> env_var(const char* name);

// Base URL of an outside service: the environment variable `env_name`
// (e.g. "WOMBLY_TWITCH_CHAT_URL") when set and not empty, else `builtin`.
std::string service_url(const char* env_name, std::string_view builtin);

}  // namespace wombly::platform
