#include "platform/durable_file.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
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

constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr size_t RANDOM_DIGITS = 8;

}  // namespace

// The process and the count keep writers of one program apart, the random
// part those of another program that reuses a process number. The process
// also tells a later start whether the writer of a file left behind may
// still be at work.
std::filesystem::path temporary_file_beside(const std::filesystem::path& target) {
    static std::atomic<uint64_t> written{0};
    uint32_t random = 0;
    if (auto bytes = random_bytes(sizeof random))
        for (uint8_t b : *bytes) random = (random << 8) | b;
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, "%.*s%llu-%llu-%08x", static_cast<int>(TEMPORARY_MARK.size()),
                  TEMPORARY_MARK.data(), static_cast<unsigned long long>(current_process_id()),
                  static_cast<unsigned long long>(written.fetch_add(1)), static_cast<unsigned>(random));
    std::filesystem::path tmp = target;
    tmp += suffix;
    return tmp;
}

namespace {

// Decimal digits up to the next '-' (which is taken too), as a number.
std::optional<uint64_t> take_number(std::string_view& rest) {
    const size_t end = rest.find('-');
    if (end == 0 || end == std::string_view::npos || end > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : rest.substr(0, end)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    rest.remove_prefix(end + 1);
    return value;
}

#ifdef _WIN32

// Never "no error" for a call that failed without saying why.
std::error_code last_file_error() {
    const DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) return std::make_error_code(std::errc::io_error);
    return {static_cast<int>(code), std::system_category()};
}

int system_write(void* file, const void* data, unsigned long size, unsigned long* written) {
    return WriteFile(file, data, size, written, nullptr);
}
std::atomic<WriteCall> write_call{system_write};

std::error_code write_and_flush(HANDLE file, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!write_call.load()(file, bytes.data(), chunk, &written)) return last_file_error();
        // A file on disk takes the whole of a write or fails it. One that
        // reports fewer bytes, none included, leaves the file short with no
        // error code to say so: the file must not replace the target.
        if (written != chunk) return std::make_error_code(std::errc::io_error);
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
    const std::filesystem::path tmp = temporary_file_beside(target);
    std::error_code error = write_new_file(tmp, bytes, how);
    if (!error) error = move_into_place(tmp, target, how.if_exists);
    if (error) remove_temporary(tmp);
    return error;
}

std::error_code rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
    return move_into_place(from, to, IfExists::Replace);
}

std::error_code check_writable_beside(const std::filesystem::path& target) {
    const std::filesystem::path probe = temporary_file_beside(target);
    const std::error_code error = write_new_file(probe, {}, {});
    remove_temporary(probe);
    return error;
}

std::optional<uint64_t> leftover_writer(std::string_view name, std::string_view target_name) {
    if (name.size() <= target_name.size() + TEMPORARY_MARK.size() || !name.starts_with(target_name)) return std::nullopt;
    std::string_view rest = name.substr(target_name.size());
    if (!rest.starts_with(TEMPORARY_MARK)) return std::nullopt;
    rest.remove_prefix(TEMPORARY_MARK.size());
    const std::optional<uint64_t> process = take_number(rest);
    if (!process || !take_number(rest) || rest.size() != RANDOM_DIGITS) return std::nullopt;
    for (char c : rest)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return process;
}

void remove_durable_leftovers(const std::vector<std::filesystem::path>& targets, const LeftoverSweep& how) {
    namespace fs = std::filesystem;
    std::map<fs::path, std::vector<std::string>> names_by_folder;
    for (const fs::path& target : targets)
        names_by_folder[target.has_parent_path() ? target.parent_path() : fs::path(".")].push_back(
            path_to_utf8(target.filename()));
    const auto running = how.process_running ? how.process_running : process_running;
    const auto old_before = fs::file_time_type::clock::now() - how.min_age;
    for (const auto& [folder, target_names] : names_by_folder) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = path_to_utf8(it->path().filename());
            std::optional<uint64_t> writer;
            for (const std::string& target_name : target_names)
                if (!writer) writer = leftover_writer(name, target_name);
            if (!writer || *writer == current_process_id()) continue;
            std::error_code ignored;
            if (!fs::is_regular_file(it->symlink_status(ignored))) continue;
            const auto written_at = fs::last_write_time(it->path(), ignored);
            if (ignored || written_at >= old_before || running(*writer)) continue;
            fs::remove(it->path(), ignored);
        }
    }
}

#ifdef _WIN32
void replace_write_call_for_tests(WriteCall call) { write_call.store(call ? call : system_write); }
#endif

}  // namespace wombly::platform
