// When a file was last read, as the file system records it (used to prune
// the image cache). Kept apart from platform.hpp: only the image cache needs it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace wombly::platform {

// None when the file cannot be examined.
std::optional<std::chrono::system_clock::time_point> file_last_access_time(const std::filesystem::path& file);

}  // namespace wombly::platform
