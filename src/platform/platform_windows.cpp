/*
 * Carries out the platform layer on Windows through Win32 calls, taking UTF-8 in and giving UTF-8
 * out by way of widen and narrow. System failures become English text through last_error_text,
 * which read_file and start_process put into their results. Programs start from a command line
 * quoted argument by argument and are not waited for, while URLs and folders go to the shell.
 * Protection is left to the system's per-user data protection, so no key file exists here.
 */
#ifdef _WIN32

#include "platform/windows_api.hpp"
#include <bcrypt.h>
#include <dpapi.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.hpp"

// Linked from the program's own build on Windows.
#ifdef _MSC_VER
#pragma comment(lib, "bcrypt.lib")
#pragma comment(lib, "crypt32.lib")
#pragma comment(lib, "winmm.lib")
#pragma comment(lib, "shell32.lib")
#endif

namespace wombly::platform {

namespace {

// Asks for the UTF-16 length first, then converts into a string of exactly that size; empty input
// or a failed conversion gives an empty string.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The same measure-then-convert in two calls, towards UTF-8.
std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// One argument quoted so the C runtime's command-line parser (the rules of
// CommandLineToArgvW) gives it back unchanged: backslashes are literal except
// before a quote, where each one must be doubled.
void append_quoted_argument(std::wstring& line, const std::wstring& arg) {
    // An argument with no space, tab, newline, vertical tab or quote goes in bare. An empty one is
    // quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows how to write them. Before a
        // quote, n of them become 2n + 1, the last escaping the quote; before anything else they
        // stay n. So a"b is written as "a\"b".
        if (ch == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += ch;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string last_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // FormatMessageW allocates the buffer itself; it is freed with LocalFree whether or not text
    // came back.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // Trailing line breaks, full stops and spaces are cut so the text fits inside a longer
    // message. When nothing is left, the code is given instead, as in "system error 5".
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "system error " + std::to_string(code);
    return narrow(text);
}

bool shell_open(const std::wstring& target) {
    const HINSTANCE rc = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW signals success with a value above 32; smaller values are error codes.
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

}  // namespace

void return_free_memory() {}

std::optional<std::string> env_var(const char* name) {
    const std::wstring wide_name = widen(name);
    // With the last error cleared first, a 0 result means a missing variable only when
    // ERROR_ENVVAR_NOT_FOUND was set; any other 0 is taken for an empty value.
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // `needed` counts the terminating null. When the text fits, the second call returns its length
    // without the null and the string is cut to that; otherwise it is cut to needed - 1.
    std::wstring value(needed, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    value.resize(got < needed ? got : needed - 1);
    return narrow(value);
}

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the path was cut off, so the buffer doubles
        // (260, then 520, and so on) and the call is repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> start_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const std::wstring application = program.wstring();
    std::wstring command_line;
    // The program itself is quoted in as the first argument, since the child reads its own name
    // from the command line.
    append_quoted_argument(command_line, application);
    for (const std::string& arg : args) {
        command_line += L' ';
        append_quoted_argument(command_line, widen(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets its own buffer.
    std::vector<wchar_t> line_buffer(command_line.begin(), command_line.end());
    line_buffer.push_back(L'\0');
    // The application name is given, so the program is not searched for. Handles are not
    // inherited, and both returned handles are closed at once, so the process is never waited for.
    if (!CreateProcessW(application.c_str(), line_buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return last_error_text(GetLastError());
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return std::nullopt;
}

uint64_t current_process_id() { return GetCurrentProcessId(); }

bool process_running(uint64_t id) {
    // 0 and ids wider than 32 bits are answered false without asking the system.
    if (id == 0 || id > 0xFFFFFFFFu) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // access denied: it exists
    // A wait with zero timeout answers without blocking: WAIT_TIMEOUT means not yet signalled, so
    // still running, while an ended process is signalled and counts as not running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

int32_t local_utc_offset_seconds(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (localtime_s(&local, &t) != 0) return 0;
    // _mkgmtime reads the local broken-down time as if it were UTC, so the difference is the
    // offset: at 12:00 UTC with a local 14:00 it gives 7200.
    const std::time_t as_if_utc = _mkgmtime(&local);
    if (as_if_utc == static_cast<std::time_t>(-1)) return 0;
    return static_cast<int32_t>(as_if_utc - t);
}

// The name is passed on uncut here.
std::string thread_name_for_system(std::string_view name) { return std::string(name); }

int64_t current_thread_cpu_ns() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    // The high and low halves of each FILETIME join into one 64-bit count, and kernel and user
    // time are added.
    const auto ticks = [](const FILETIME& t) { return (int64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) * 100;  // FILETIME counts 100 ns
}

void set_current_thread_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up so older
    // systems still start.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Where kernel32 or the function cannot be found, the thread simply stays unnamed.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set) return;
    const std::wstring wide = widen(name);
    (void)set(GetCurrentThread(), wide.c_str());
}

std::optional<Bytes> random_bytes(std::size_t count) {
    Bytes out(count);
    // A count of 0 returns the empty vector without calling BCryptGenRandom.
    if (count == 0) return out;
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // NTSTATUS values below zero are failures.
    if (status < 0) return std::nullopt;
    return out;
}

bool open_url(std::string_view url) {
    if (!url_may_be_opened(url)) return false;
    return shell_open(widen(url));
}

bool open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
    const auto absolute = std::filesystem::absolute(folder, ec);
    if (ec) return false;
    // The folder must exist, and the shell gets it as an absolute path.
    return shell_open(absolute.wstring());
}

void play_notification_sound() {
    // SND_ALIAS plays the sound the user set for this event; SND_NODEFAULT keeps silence when none
    // is set rather than the default sound, and SND_ASYNC returns at once.
    PlaySoundW(L"Notification.IM", nullptr, SND_ALIAS | SND_NODEFAULT | SND_ASYNC);
}

std::variant<std::string, FileReadError> read_file(const std::filesystem::path& file,
                                                   std::chrono::milliseconds sharing_wait) {
    auto failure = [](DWORD error) {
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return FileReadError{missing ? FileReadError::Kind::Missing : FileReadError::Kind::CannotRead,
                             last_error_text(error)};
    };
    // Only sharing and lock violations are retried, every 50 ms, until `sharing_wait` has passed,
    // which is about 20 tries with the default second. Any other error fails at once.
    const auto give_up_at = std::chrono::steady_clock::now() + sharing_wait;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The share flags let other programs keep reading, writing and deleting the file while it is
    // read here.
    while (true) {
        // Backup semantics opens a folder too, so one in the file's place is
        // told as such rather than as access denied.
        handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (!held || std::chrono::steady_clock::now() >= give_up_at) return failure(error);
        Sleep(50);
    }
    // Closes the handle on every return below.
    struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{handle};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return failure(GetLastError());
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder, or a handle that is not a disk file such as a pipe or a device, is refused before
    // any read.
    if (folder || GetFileType(handle) != FILE_TYPE_DISK) return FileReadError::not_a_regular_file(folder);
    std::string bytes;
    char buffer[64 * 1024];
    // Reads 64 KiB at a time until ReadFile gives 0 bytes at the end of the file; a failed read
    // drops what was read so far.
    while (true) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) return failure(GetLastError());
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

std::filesystem::path user_key_file() { return {}; }

std::variant<Bytes, std::string> protect_for_user(const Bytes& plain) {
    // Empty data still needs a real buffer: a null one is refused as invalid
    // even when no byte is read from it.
    BYTE no_data = 0;
    DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.empty() ? &no_data : const_cast<BYTE*>(plain.data())};
    DATA_BLOB out{0, nullptr};
    // The description is stored with the data; CRYPTPROTECT_UI_FORBIDDEN makes the call fail
    // rather than show a prompt.
    if (!CryptProtectData(&in, L"WomblyJabberloom", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::string("CryptProtectData failed");
    }
    // The system's buffer is copied out, then freed with LocalFree.
    Bytes result(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return result;
}

std::variant<Bytes, std::string> unprotect_for_user(const Bytes& protected_bytes) {
    DATA_BLOB in{static_cast<DWORD>(protected_bytes.size()), const_cast<BYTE*>(protected_bytes.data())};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::string("CryptUnprotectData failed");
    }
    Bytes result(out.pbData, out.pbData + out.cbData);
    // The system's copy of the plain text is wiped before it is freed, so only `result` still
    // holds it.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

}  // namespace wombly::platform

#endif  // _WIN32
