/*
 * Reads when a file was last accessed and converts it to system_clock time. On Windows it reads
 * the 100 ns FILETIME counted from 1601. Elsewhere it uses stat's seconds and nanoseconds.
 */
#include "platform/file_access_time.hpp"

#ifdef _WIN32
#include "platform/windows_api.hpp"
#else
#include <sys/stat.h>
#endif

namespace wombly::platform {

std::optional<std::chrono::system_clock::time_point> file_last_access_time(const std::filesystem::path& file) {
    using namespace std::chrono;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    ULARGE_INTEGER ticks;  // 100 ns since 1601-01-01
    ticks.LowPart = data.ftLastAccessTime.dwLowDateTime;
    ticks.HighPart = data.ftLastAccessTime.dwHighDateTime;
    constexpr uint64_t ticks_1601_to_1970 = 116444736000000000ull;
    // Subtracting the 1601-to-1970 offset moves the count to the Unix epoch. A raw count equal to
    // the offset gives zero, the epoch itself.
    const int64_t since_1970 = static_cast<int64_t>(ticks.QuadPart) - static_cast<int64_t>(ticks_1601_to_1970);
    return system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(since_1970 * 100)));
#else
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    const auto since_epoch = seconds(info.st_atim.tv_sec) + nanoseconds(info.st_atim.tv_nsec);
    return system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
#endif
}

}  // namespace wombly::platform
