// The Windows side of the platform layer, against the real system calls:
// data protection for the current user, wide environment and paths, the
// executable's own path, file times and thread names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_access_time.hpp"
#include "platform/platform.hpp"
#include "platform/socket.hpp"
#include "platform/windows_api.hpp"
#include "support/deadline.hpp"
#include "support/test_files.hpp"

using namespace wombly;
namespace fs = std::filesystem;

namespace {

// Copies the characters of s one byte each into the Bytes type the sealing calls take.
platform::Bytes bytes(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

const std::string NON_ASCII = "Zo\xC3\xAB \xE5\xBC\xA0\xE4\xBC\x9F \xF0\x9F\x98\x80";  // "Zoë 张伟 😀"

}  // namespace

// The same round trip as with the key file on Linux. Sealed bytes must differ from the input, even
// when the input is empty, and unsealing must give the input back.
TEST(WindowsProtection, RoundTripsThroughTheDataProtectionApi) {
    // An empty path tells callers there is no key file of the program's own to manage.
    EXPECT_TRUE(platform::user_key_file().empty());  // the system keeps the key
    for (std::string_view plain : {std::string_view(""), std::string_view("oauth-token-0123456789abcdef"),
                                   std::string_view("\0\xFF\x01", 3)}) {
        auto a = platform::protect_for_user(bytes(plain));
        auto b = platform::protect_for_user(bytes(plain));
        ASSERT_TRUE(std::holds_alternative<platform::Bytes>(a)) << std::get<std::string>(a);
        ASSERT_TRUE(std::holds_alternative<platform::Bytes>(b));
        EXPECT_NE(std::get<platform::Bytes>(a), bytes(plain));
        EXPECT_NE(std::get<platform::Bytes>(a), std::get<platform::Bytes>(b));  // salted every time
        auto back = platform::unprotect_for_user(std::get<platform::Bytes>(a));
        ASSERT_TRUE(std::holds_alternative<platform::Bytes>(back)) << std::get<std::string>(back);
        EXPECT_EQ(std::get<platform::Bytes>(back), bytes(plain));
    }
}

// A blob one byte short, an empty blob and text that was never sealed must each come back as an
// error string.
TEST(WindowsProtection, DamagedBlobsAreRefused) {
    const auto sealed = std::get<platform::Bytes>(platform::protect_for_user(bytes("secret token")));
    platform::Bytes cut(sealed.begin(), sealed.end() - 1);
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user(cut)));
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user({})));
    EXPECT_TRUE(std::holds_alternative<std::string>(platform::unprotect_for_user(bytes("not protected at all"))));
}

TEST(WindowsEnvironment, WideValuesComeBackAsUtf8) {
    // The UTF-8 text is widened through path_from_utf8 and set with the wide API, so env_var must
    // convert the wide value back to the same UTF-8 bytes.
    const std::wstring value = platform::path_from_utf8(NON_ASCII).wstring();
    ASSERT_TRUE(SetEnvironmentVariableW(L"WOMBLY_TEST_VAR", value.c_str()));
    EXPECT_EQ(platform::env_var("WOMBLY_TEST_VAR"), NON_ASCII);
    // An empty value must read as present but empty; passing nullptr deletes the variable, which
    // then reads as nullopt.
    ASSERT_TRUE(SetEnvironmentVariableW(L"WOMBLY_TEST_VAR", L""));
    EXPECT_EQ(platform::env_var("WOMBLY_TEST_VAR"), std::string());
    ASSERT_TRUE(SetEnvironmentVariableW(L"WOMBLY_TEST_VAR", nullptr));
    EXPECT_EQ(platform::env_var("WOMBLY_TEST_VAR"), std::nullopt);
    EXPECT_EQ(platform::service_url("WOMBLY_TEST_VAR", "https://builtin.example"), "https://builtin.example");
}

TEST(WindowsPaths, Utf8ConversionsKeepEveryLetter) {
    const fs::path p = platform::path_from_utf8(NON_ASCII);
    // The last letter lies outside the Basic Multilingual Plane, so the wide string holds it as a
    // surrogate pair. The way back to UTF-8 must join the pair into one letter again.
    EXPECT_EQ(p.wstring(), L"Zo\u00EB \u5F20\u4F1F \U0001F600");
    EXPECT_EQ(platform::path_to_utf8(p), NON_ASCII);

    // A file under that name is made and found through the wide API.
    const fs::path dir = test::fresh_dir("wombly_windows", "paths") / p;
    fs::create_directories(dir);
    test::write_file(dir / "f.txt", "x");
    EXPECT_NE(GetFileAttributesW((dir / "f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsPaths, ExecutablePathIsThisProgram) {
    const fs::path exe = platform::executable_path();
    // The path is printed through path_to_utf8 so a non-ASCII folder shows as its letters when the
    // check fails.
    EXPECT_TRUE(exe.is_absolute()) << platform::path_to_utf8(exe);
    EXPECT_EQ(exe.extension(), ".exe");
    EXPECT_TRUE(fs::is_regular_file(exe));
}

TEST(WindowsFiles, LastAccessTimeIsRecentForANewFile) {
    // The file name is non-ASCII as well, so the access-time lookup must open the file through its
    // wide path.
    const fs::path file = test::fresh_dir("wombly_windows", "atime") / platform::path_from_utf8(NON_ASCII + ".bin");
    test::write_file(file, "data");
    const auto at = platform::file_last_access_time(file);
    ASSERT_TRUE(at);
    const auto age = std::chrono::system_clock::now() - *at;
    // abs accepts a time slightly ahead of or behind now; only a loose one-day bound is required.
    EXPECT_LT(std::chrono::abs(age), std::chrono::hours(24));
    // A missing file must give an empty result rather than some time.
    EXPECT_FALSE(platform::file_last_access_time(file.parent_path() / "missing"));
}

TEST(WindowsThreads, NameIsGivenToTheSystem) {
    // On Windows the name is passed whole; no 15-byte cut applies.
    EXPECT_EQ(platform::thread_name_for_system("a long thread name past fifteen bytes"),
              "a long thread name past fifteen bytes");
    platform::set_current_thread_name("wombly " + NON_ASCII);
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // GetThreadDescription is looked up at run time because not every Windows version has it.
    // Without it the name cannot be read back, so the test is skipped.
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!get) GTEST_SKIP() << "this system keeps no thread names";
    PWSTR name = nullptr;
    ASSERT_TRUE(SUCCEEDED(get(GetCurrentThread(), &name)));
    EXPECT_EQ(std::wstring(name), platform::path_from_utf8("wombly " + NON_ASCII).wstring());
    // The system allocates the returned description, and the caller frees it with LocalFree.
    LocalFree(name);
}

TEST(WindowsTime, LocalOffsetIsAPlausibleZone) {
    const int32_t offset = platform::local_utc_offset_seconds(std::chrono::system_clock::now());
    // Offsets must lie within fourteen hours of UTC either way.
    EXPECT_LE(std::abs(offset), 14 * 3600);
    EXPECT_EQ(offset % 900, 0);  // zones move in quarter hours
}

TEST(WindowsSockets, ErrorTextAlwaysNamesTheCode) {
    // The system may have no text for a code (Wine has none for most socket
    // errors); the message must still read well and name it.
    for (int code : {WSAEADDRINUSE, WSAECONNREFUSED, 0x7FFF}) {
        // Each text must contain "os error N", must not start with a space, and must have no space
        // right after an opening parenthesis. So a code with no system text still leaves no stray
        // gaps.
        const std::string text = platform::socket_error_text(code);
        EXPECT_NE(text.find("os error " + std::to_string(code)), std::string::npos) << text;
        EXPECT_NE(text.front(), ' ') << text;
        EXPECT_EQ(text.find("( "), std::string::npos) << text;
    }
}

// A file another program holds without sharing it, as a virus scanner or a
// backup tool does for a moment, is tried again, and is never taken for a
// missing one.
TEST(WindowsFiles, AFileHeldWithoutSharingIsReadOnceLetGo) {
    const test::ScratchDir scratch("wombly-held-");
    const fs::path file = scratch.path / "settings.json";
    { std::ofstream(file, std::ios::binary) << "held"; }
    // A share mode of 0 lets no other handle open the file while holder stays open.
    HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    // A zero retry time makes read_file give up at once. The held file must then be CannotRead
    // with a reason, never Missing.
    const auto refused = platform::read_file(file, std::chrono::milliseconds(0));
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused).kind, platform::FileReadError::Kind::CannotRead);
    EXPECT_FALSE(std::get<1>(refused).text.empty());

    // Let go while the read is still trying: it gets the bytes.
    std::thread let_go([&] {
        // The holder is closed after 100 ms, while the read below keeps retrying until
        // WAIT_DEADLINE.
        Sleep(100);
        CloseHandle(holder);
    });
    const auto read = platform::read_file(file, test::WAIT_DEADLINE);
    let_go.join();
    ASSERT_EQ(read.index(), 0u);
    EXPECT_EQ(std::get<0>(read), "held");

    // A folder and an absent file must keep their own kinds here, just as on Linux.
    fs::create_directory(scratch.path / "folder");
    const auto folder = platform::read_file(scratch.path / "folder");
    ASSERT_EQ(folder.index(), 1u);
    EXPECT_EQ(std::get<1>(folder).kind, platform::FileReadError::Kind::NotARegularFile);
    const auto missing = platform::read_file(scratch.path / "absent");
    ASSERT_EQ(missing.index(), 1u);
    EXPECT_EQ(std::get<1>(missing).kind, platform::FileReadError::Kind::Missing);
}
