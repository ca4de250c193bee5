// Scratch folders and whole-file reads and writes for tests that touch disk.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace wombly::test {

// An empty folder of its own for this test process, under the test temp dir.
inline std::filesystem::path fresh_dir(const std::string& prefix, const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / (prefix + "_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A folder of its own under the system's temp folder, named `prefix` and a
// random number, removed with all it holds when the ScratchDir goes.
struct ScratchDir {
    explicit ScratchDir(const std::string& prefix) : path(random_path(prefix)) {
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path path;

private:
    static std::filesystem::path random_path(const std::string& prefix) {
        std::random_device rd;
        return std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
    }
};

// In one read: some tests compare copies of a sanitizer build of the program,
// tens of megabytes, which a character at a time takes minutes on a busy machine.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace wombly::test
