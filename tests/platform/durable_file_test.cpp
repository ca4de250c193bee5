// Durable writes and renames against the real file system (Linux here, and
// the Windows calls under Wine).
#include "platform/durable_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/test_files.hpp"

using namespace wombly;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(DurableFile, WritesReplacesOrKeepsAndLeavesNoTemporaryFile) {
    struct Case {
        const char* name;
        bool target_exists;
        platform::IfExists if_exists;
        bool fails_with_exists;
        std::string content_after;
    };
    const Case cases[] = {
        {"new file", false, platform::IfExists::Replace, false, "new"},
        {"replaced", true, platform::IfExists::Replace, false, "new"},
        {"created only when missing", false, platform::IfExists::Keep, false, "new"},
        {"an existing file is kept", true, platform::IfExists::Keep, true, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::fresh_dir("wombly_durable", "cases");
        const fs::path target = dir / "settings.json";
        if (c.target_exists) std::ofstream(target, std::ios::binary) << "old";
        const std::error_code error = platform::write_file_durably(target, bytes_of("new"), {.if_exists = c.if_exists, .mode = std::nullopt});
        EXPECT_EQ(error == std::errc::file_exists, c.fails_with_exists) << error.message();
        EXPECT_EQ(!error, !c.fails_with_exists) << error.message();
        EXPECT_EQ(test::read_file(target), c.content_after);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
    }

    const fs::path dir = test::fresh_dir("wombly_durable", "missing");
    EXPECT_TRUE(platform::write_file_durably(dir / "no such folder" / "settings.json", bytes_of("x")));
    EXPECT_TRUE(names_in(dir).empty());
}

// Each writer has a temporary file of its own, so however their writes
// interleave the file is always one writer's whole content.
TEST(DurableFile, WritersAtOnceNeverMixTheirBytes) {
    const fs::path dir = test::fresh_dir("wombly_durable", "writers");
    const fs::path target = dir / "settings.json";
    constexpr int WRITERS = 6;
    std::vector<std::string> contents;
    for (int i = 0; i < WRITERS; ++i) contents.push_back(std::string(200000, static_cast<char>('a' + i)));

    std::vector<std::thread> writers;
    std::vector<int> failures(WRITERS, 0);
    for (int i = 0; i < WRITERS; ++i) {
        writers.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round)
                if (platform::write_file_durably(target, bytes_of(contents[i]))) ++failures[i];
        });
    }
    for (auto& writer : writers) writer.join();

    EXPECT_EQ(failures, std::vector<int>(WRITERS, 0));
    const std::string after = test::read_file(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), after), contents.end());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

TEST(DurableFile, RenameReplacesTheTargetOrLeavesItAlone) {
    const fs::path dir = test::fresh_dir("wombly_durable", "rename");
    std::ofstream(dir / "new.exe", std::ios::binary) << "new program";
    std::ofstream(dir / "program.exe", std::ios::binary) << "old program";

    EXPECT_FALSE(platform::rename_durably(dir / "new.exe", dir / "program.exe"));
    EXPECT_EQ(test::read_file(dir / "program.exe"), "new program");
    EXPECT_FALSE(fs::exists(dir / "new.exe"));

    EXPECT_TRUE(platform::rename_durably(dir / "new.exe", dir / "program.exe"));
    EXPECT_EQ(test::read_file(dir / "program.exe"), "new program");
}

#ifndef _WIN32
TEST(DurableFile, TakesTheModeAskedForOrTheUsualOne) {
    const fs::path dir = test::fresh_dir("wombly_durable", "mode");
    const auto mode_of = [](const fs::path& file) {
        struct stat info {};
        ::stat(file.c_str(), &info);
        return info.st_mode & 07777;
    };
    using fs::perms;
    ASSERT_FALSE(platform::write_file_durably(dir / "user.key", bytes_of("k"),
                                              {.mode = perms::owner_read | perms::owner_write}));
    EXPECT_EQ(mode_of(dir / "user.key"), 0600u);
    ASSERT_FALSE(platform::write_file_durably(dir / "new.exe", bytes_of("p"), {.mode = perms(0755)}));
    EXPECT_EQ(mode_of(dir / "new.exe"), 0755u);

    const mode_t umask_was = ::umask(022);
    ASSERT_FALSE(platform::write_file_durably(dir / "settings.json", bytes_of("{}")));
    ::umask(umask_was);
    EXPECT_EQ(mode_of(dir / "settings.json"), 0644u);
}
#endif
