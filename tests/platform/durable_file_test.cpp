// Durable writes and renames against the real file system (Linux here, and
// the Windows calls under Wine).
#include "platform/durable_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows_api.hpp"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.hpp"
#include "support/test_files.hpp"

using namespace wombly;
namespace fs = std::filesystem;

namespace {

// Copies the characters of s one byte each, so the tests can hand plain text to the byte-based
// write calls.
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Lists the entry names in dir, sorted so the result does not depend on directory order. The tests
// use it to prove that no temporary file was left beside the target.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Each case writes "new" to settings.json in a fresh folder, sometimes over an existing "old".
// Keep over an existing file must fail with file_exists and leave "old" in place. Every other case
// must succeed and end with "new".
TEST(DurableFile, WritesReplacesOrKeepsAndLeavesNoTemporaryFile) {
    struct Case {
        const char* name;
        bool target_exists;
        platform::IfExists if_exists;
        bool fails_with_exists;
        std::string content_after;
    };
    // The four cases cover both IfExists policies against both a missing target and an existing
    // one.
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
        // The temporary ofstream is flushed and closed at the end of this statement, so "old" is
        // on disk before the durable write starts.
        if (c.target_exists) std::ofstream(target, std::ios::binary) << "old";
        const std::error_code error = platform::write_file_durably(target, bytes_of("new"), {.if_exists = c.if_exists, .mode = std::nullopt});
        // This is checked apart from the next line so that a different error code in the Keep case
        // still fails here. Without it, any error at all would pass.
        EXPECT_EQ(error == std::errc::file_exists, c.fails_with_exists) << error.message();
        EXPECT_EQ(!error, !c.fails_with_exists) << error.message();
        EXPECT_EQ(test::read_file(target), c.content_after);
        // Exactly one entry, whether the write succeeded or was refused, shows that the temporary
        // file never outlives the call.
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
    }

    // A parent folder that does not exist must make the write fail, because a set error_code
    // converts to true. It must also not create that folder or leave anything in dir.
    const fs::path dir = test::fresh_dir("wombly_durable", "missing");
    EXPECT_TRUE(platform::write_file_durably(dir / "no such folder" / "settings.json", bytes_of("x")));
    EXPECT_TRUE(names_in(dir).empty());
}

// Each writer has a temporary file of its own, so however their writes
// interleave the file is always one writer's whole content.
TEST(DurableFile, WritersAtOnceNeverMixTheirBytes) {
    // Six threads each write their own 200000-byte content to the same target ten times.
    const fs::path dir = test::fresh_dir("wombly_durable", "writers");
    const fs::path target = dir / "settings.json";
    constexpr int WRITERS = 6;
    std::vector<std::string> contents;
    // Each content is one repeated letter, 'a' through 'f', so any mix of two writers matches none
    // of them.
    for (int i = 0; i < WRITERS; ++i) contents.push_back(std::string(200000, static_cast<char>('a' + i)));

    std::vector<std::thread> writers;
    // Each thread increments only its own slot, so the counters need no lock.
    std::vector<int> failures(WRITERS, 0);
    for (int i = 0; i < WRITERS; ++i) {
        // i is captured by value so each thread keeps its own index after the loop moves on.
        writers.emplace_back([&, i] {
            for (int round = 0; round < 10; ++round)
                if (platform::write_file_durably(target, bytes_of(contents[i]))) ++failures[i];
        });
    }
    for (auto& writer : writers) writer.join();

    // All 60 writes must report success; writers running at once must not make each other fail.
    EXPECT_EQ(failures, std::vector<int>(WRITERS, 0));
    const std::string after = test::read_file(target);
    // The final content must equal one writer's whole content; a torn or interleaved file would
    // match none of them.
    EXPECT_NE(std::find(contents.begin(), contents.end(), after), contents.end());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

// Renames new.exe over an existing program.exe. A second rename, whose source is gone, must then
// fail and leave the target as it was.
TEST(DurableFile, RenameReplacesTheTargetOrLeavesItAlone) {
    const fs::path dir = test::fresh_dir("wombly_durable", "rename");
    std::ofstream(dir / "new.exe", std::ios::binary) << "new program";
    std::ofstream(dir / "program.exe", std::ios::binary) << "old program";

    // A false error_code means success: the target now holds the source's bytes and the source
    // name is gone.
    EXPECT_FALSE(platform::rename_durably(dir / "new.exe", dir / "program.exe"));
    EXPECT_EQ(test::read_file(dir / "program.exe"), "new program");
    EXPECT_FALSE(fs::exists(dir / "new.exe"));

    // new.exe no longer exists, so this rename must fail, and program.exe must still read "new
    // program".
    EXPECT_TRUE(platform::rename_durably(dir / "new.exe", dir / "program.exe"));
    EXPECT_EQ(test::read_file(dir / "program.exe"), "new program");
}

#ifndef _WIN32
// An explicit mode must be applied exactly. Without one, the file takes the default mode, checked
// under a fixed umask.
TEST(DurableFile, TakesTheModeAskedForOrTheUsualOne) {
    const fs::path dir = test::fresh_dir("wombly_durable", "mode");
    const auto mode_of = [](const fs::path& file) {
        // Zero-initialised so that a failed stat yields mode 0, which makes the comparison fail
        // rather than read garbage.
        struct stat info {};
        ::stat(file.c_str(), &info);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        return info.st_mode & 07777;
    };
    using fs::perms;
    ASSERT_FALSE(platform::write_file_durably(dir / "user.key", bytes_of("k"),
                                              {.mode = perms::owner_read | perms::owner_write}));
    EXPECT_EQ(mode_of(dir / "user.key"), 0600u);
    ASSERT_FALSE(platform::write_file_durably(dir / "new.exe", bytes_of("p"), {.mode = perms(0755)}));
    EXPECT_EQ(mode_of(dir / "new.exe"), 0755u);

    // Fixing the umask at 022 makes the default predictable: 0644 is expected. The old umask is
    // put back right after the write, so later tests are not affected.
    const mode_t umask_was = ::umask(022);
    ASSERT_FALSE(platform::write_file_durably(dir / "settings.json", bytes_of("{}")));
    ::umask(umask_was);
    EXPECT_EQ(mode_of(dir / "settings.json"), 0644u);
}
#endif

// A save or an update killed midway leaves its temporary file; a later start
// removes those of a writer that is gone, once they are old enough that no
// slow writer can still be at them, and nothing else.
TEST(DurableFile, LeftoversOfAGoneWriterOlderThanTenMinutesAreRemoved) {
    using namespace std::chrono_literals;
    // One folder stands for the settings folder and one for the program folder. This lets the test
    // check a leftover named for one target but lying in the other folder.
    const fs::path config = test::fresh_dir("wombly_durable", "leftover_config");
    const fs::path program = test::fresh_dir("wombly_durable", "leftover_program");
    // The callback below reports GONE as not running and LIVE as running; the sweep asks the
    // callback instead of the system.
    const uint64_t GONE = 4000001, LIVE = 4000002;
    // Builds the suffix the sweep looks for: ".tmp-", the writer's process id, a count and a
    // random part, joined by "-". The seven- and nine-character cases below show that the random
    // part must be exactly eight characters.
    const auto tmp = [](uint64_t process, int count, const char* random) {
        return ".tmp-" + std::to_string(process) + "-" + std::to_string(count) + "-" + random;
    };
    const struct {
        fs::path file;
        std::chrono::minutes age;
        bool removed;
    } cases[] = {
        {config / ("settings.json" + tmp(GONE, 0, "0badf00d")), 11min, true},
        {config / ("settings.json.bak" + tmp(GONE, 7, "ABCDEF01")), 60min, true},
        {program / ("new.exe" + tmp(GONE, 0, "12345678")), 24h, true},
        {config / ("settings.json" + tmp(LIVE, 0, "0badf00d")), 60min, false},  // its writer runs
        {config / ("settings.json" + tmp(GONE, 1, "0badf00d")), 9min, false},   // young
        {config / ("other.json" + tmp(GONE, 0, "0badf00d")), 60min, false},     // not a file written so
        {program / ("settings.json" + tmp(GONE, 0, "0badf00d")), 60min, false}, // not beside the settings
        {config / ("settings.json" + tmp(GONE, 0, "0badf00")), 60min, false},   // not the whole name
        {config / ("settings.json" + tmp(GONE, 0, "0badf00dd")), 60min, false},
        {config / ("settings.json.tmp-" + std::to_string(GONE)), 60min, false},
        {config / ("settings.json" + tmp(GONE, 0, "0badf00d") + ".txt"), 60min, false},
        {config / "settings.json", 60min, false},
    };
    // Each file is created and then back-dated by its age, so its age is read from the
    // modification time.
    for (const auto& c : cases) {
        std::ofstream(c.file, std::ios::binary) << "left";
        fs::last_write_time(c.file, fs::file_time_type::clock::now() - c.age);
    }
    // Only these three targets are swept. A leftover is removed only if its name is one target's
    // file name plus a complete suffix, it lies in that target's own folder, it is older than ten
    // minutes, and its writer is reported as gone.
    platform::remove_durable_leftovers({config / "settings.json", config / "settings.json.bak", program / "new.exe"},
                                       {.process_running = [&](uint64_t process) { return process == LIVE; }});
    // Each file must exist exactly when its case says it is kept, settings.json itself included.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file.filename();

    // The names the writes really take are those the sweep looks for.
    const fs::path made = platform::temporary_file_beside(config / "settings.json");
    EXPECT_EQ(made.parent_path(), config);
    EXPECT_EQ(platform::leftover_writer(platform::path_to_utf8(made.filename()), "settings.json"),
              platform::current_process_id());
}

// process_running must be true for this process and for process 1. It must be false for a child
// that has exited and been reaped, for 0, and for the id 2^40.
TEST(Platform, TellsARunningProcessFromAGoneOne) {
    EXPECT_TRUE(platform::process_running(platform::current_process_id()));
#ifndef _WIN32
    EXPECT_TRUE(platform::process_running(1));  // the first process always runs
    // The child leaves at once through _exit, so it runs none of the exit handlers it inherited
    // from the test runner.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // waitpid reaps the child, so its id no longer names any process, not even a zombie, when it
    // is checked below.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(platform::process_running(static_cast<uint64_t>(child)));
#endif
    EXPECT_FALSE(platform::process_running(0));
    EXPECT_FALSE(platform::process_running(uint64_t(1) << 40));
}

#ifdef _WIN32
namespace {

// Writes only half the bytes asked for but returns WriteFile's own result, so the call reports
// success on a short write.
int write_half(void* file, const void* data, unsigned long size, unsigned long* written) {
    return WriteFile(file, data, size / 2, written, nullptr);
}
// Reports success with zero bytes written and clears the last error, so only the byte count
// reveals the failure.
int write_nothing(void*, const void*, unsigned long, unsigned long* written) {
    *written = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

// A write the system reports as done with fewer bytes than asked, none
// included, leaves the temporary file short: it must not replace the file.
TEST(DurableFile, AWriteOfFewerBytesThanAskedIsAnError) {
    // Each fake is installed, the write is tried over "old", and the fake is removed before the
    // checks. Later writes then use the real call again.
    for (platform::WriteCall call : {write_half, write_nothing}) {
        const fs::path dir = test::fresh_dir("wombly_durable", "short");
        std::ofstream(dir / "settings.json", std::ios::binary) << "old";
        platform::replace_write_call_for_tests(call);
        const std::error_code error = platform::write_file_durably(dir / "settings.json", bytes_of("the new settings"));
        platform::replace_write_call_for_tests(nullptr);
        // The short write must come back as io_error, the old content must stay, and no temporary
        // file may remain.
        EXPECT_EQ(error, std::errc::io_error) << error.message();
        EXPECT_EQ(test::read_file(dir / "settings.json"), "old");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
    }
}
#endif
