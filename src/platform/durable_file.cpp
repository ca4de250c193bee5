#include "platform/durable_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform.hpp"

#ifdef _WIN32
#include "platform/windows_api.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace wombly::platform {

namespace {

// "<target>.tmp-<process>-<count>-<random>": the process and the count keep
// writers of one program apart, the random part those of another program
// that reuses a process number.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    static std::atomic<uint64_t> written{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(::getpid());
#endif
    uint32_t random = 0;
    if (auto bytes = random_bytes(sizeof random))
        for (uint8_t b : *bytes) random = (random << 8) | b;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%llu-%08x", process,
                  static_cast<unsigned long long>(written.fetch_add(1)), static_cast<unsigned>(random));
    std::filesystem::path tmp = target;
    tmp += suffix;
    return tmp;
}

#ifdef _WIN32

std::error_code last_file_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::error_code write_and_flush(HANDLE file, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return last_file_error();
        bytes = bytes.subspan(written);
    }
    if (!FlushFileBuffers(file)) return last_file_error();
    return {};
}

std::error_code write_new_file(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                               const DurableWrite&) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_file_error();
    std::error_code error = write_and_flush(handle, bytes);
    if (!CloseHandle(handle) && !error) error = last_file_error();
    return error;
}

// A file that another process is replacing at the same moment, or that a
// virus scanner or indexer has open for a moment, refuses to be replaced
// ("access denied", "sharing violation") until they let go: try again for
// about a second before giving up.
std::error_code move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, IfExists if_exists) {
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (if_exists == IfExists::Replace) flags |= MOVEFILE_REPLACE_EXISTING;
    constexpr int TRIES = 20;
    DWORD code = 0;
    for (int attempt = 1; attempt <= TRIES; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        if (attempt < TRIES) Sleep(static_cast<DWORD>(5 * attempt));
    }
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(code), std::system_category()};
}

void remove_temporary(const std::filesystem::path& file) { DeleteFileW(file.c_str()); }

#else

std::error_code last_file_error() { return {errno, std::generic_category()}; }

std::error_code write_whole(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_file_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

std::error_code write_new_file(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                               const DurableWrite& how) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, how.mode ? 0600 : 0666);
    if (fd < 0) return last_file_error();
    std::error_code error;
    if (how.mode && ::fchmod(fd, static_cast<mode_t>(*how.mode)) != 0) error = last_file_error();
    if (!error) error = write_whole(fd, bytes);
    if (!error && ::fsync(fd) != 0) error = last_file_error();
    if (::close(fd) != 0 && !error) error = last_file_error();
    return error;
}

// A rename or link is only on disk once its folder is. Some file systems
// cannot sync a folder; the name is then as safe as they make it anyway, so
// that is not reported as a failure of a move that has already happened.
void sync_folder_of(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::error_code move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, IfExists if_exists) {
    if (if_exists == IfExists::Replace) {
        if (::rename(from.c_str(), to.c_str()) != 0) return last_file_error();
    } else {
        // link() never replaces: of two processes creating the file at once,
        // exactly one wins and the other finds the winner's whole file.
        if (::link(from.c_str(), to.c_str()) != 0) return last_file_error();
        ::unlink(from.c_str());
    }
    sync_folder_of(to);
    if (from.parent_path() != to.parent_path()) sync_folder_of(from);
    return {};
}

void remove_temporary(const std::filesystem::path& file) { ::unlink(file.c_str()); }

#endif

}  // namespace

std::error_code write_file_durably(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                   const DurableWrite& how) {
    const std::filesystem::path tmp = temporary_beside(target);
    std::error_code error = write_new_file(tmp, bytes, how);
    if (!error) error = move_into_place(tmp, target, how.if_exists);
    if (error) remove_temporary(tmp);
    return error;
}

std::error_code rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
    return move_into_place(from, to, IfExists::Replace);
}

}  // namespace wombly::platform
